// The simulated Legacy DVR's live and setup ports: the camera table sent
// after login, then one answer a request kind (live pictures and audio, PTZ,
// relays, queries; the setup port's OSD and input).

#include "simulators/WireBytes.h"
#include "simulators/legacy/LegacyPeer.h"
#include "simulators/legacy/LegacyPeerConnection.h"
#include "simulators/legacy/LegacyWire.h"

namespace legacypeer {

// The port decides what a new connection hears first. The live port sends one 0x102 camera table,
// the setup port answers a 0x301 request the client never made, and the playback port gets an
// empty list.
std::vector<std::string> LegacyPeer::greeting(Connection* c) {
    const Script& script = c->script;
    std::vector<std::string> out;
    if (c->listener == 0) {
        // The camera table, unasked: titles, status, covert, PTZ, audio,
        // colours, both PTZ parameters and the model names.
        const int n = script.cameraCount;
        // The table is laid out by column, not by camera: the count, then one block of n entries
        // for each property. Each camera adds 80 bytes over the nine blocks, so four cameras make
        // a body of 2 + 4 * 80 = 322 bytes. A changed order or width shifts everything a client
        // reads after it.
        std::string body = u8s(1) + u8s(n);
        for (int i = 0; i < n; ++i) {
            body += fixedText("CAM " + std::to_string(i + 1), 32);
        }
        for (int i = 0; i < n; ++i) {
            body += u8s(i == 0 ? 0xFF : 1);
        }
        for (int i = 0; i < n; ++i) {
            body += u8s(0);
        }
        for (int i = 0; i < n; ++i) {
            // Cameras alternate, starting with the first, so that a test sees both values once
            // there are two cameras.
            body += u8s(i % 2 == 0 ? 0xFF : 0);
        }
        for (int i = 0; i < n; ++i) {
            body += u8s(0xFF);
        }
        for (int i = 0; i < n; ++i) {
            // The braced form keeps the fourth, zero byte, which a plain string literal would
            // drop.
            body += std::string{static_cast<char>(128), static_cast<char>(128), static_cast<char>(128), 0};
        }
        for (int i = 0; i < n; ++i) {
            body += be32(static_cast<uint32_t>(i));
        }
        for (int i = 0; i < n; ++i) {
            body += be32(9600);
        }
        for (int i = 0; i < n; ++i) {
            body += fixedText("PELCO-D", 32);
        }
        out.push_back(frame(0x102, body));
    } else if (c->listener == 2) {
        out = answerSetup(c, Request{0x301, std::string()});
    }
    return out;
}

// An unknown type is reported as a violation and gets no answer; the connection itself is left as
// it is.
std::vector<std::string> LegacyPeer::answerLive(Connection* c, const Request& r) {
    switch (r.type) {
        case 0x103:
        case 0x10B:
            return answerLiveMedia(c, r);
        case 0x104:
            return answerPtz(r.payload);
        case 0x107:
            return answerRelay(r.payload);
        case 0x111:
            return answerQuery(c, r.payload);
        default:
            violation("unexpected live message " + std::to_string(r.type));
            return {};
    }
}

// Video (0x103) or audio (0x10B) of the masked channels.
std::vector<std::string> LegacyPeer::answerLiveMedia(Connection* c, const Request& r) {
    const Script& script = c->script;
    const std::string& p = r.payload;
    std::vector<std::string> out;
    // The size is checked before the mask is read from the payload's four bytes.
    if (p.size() != 4) {
        violation("channel mask of the wrong size");
        return out;
    }
    const uint32_t mask = wire::getBE<uint32_t>(p, 0);
    const bool video = r.type == 0x103;
    const int rounds = video ? script.framesPerChannel : 1;
    // Rounds are the outer loop, so channels interleave as in a live stream: mask 0x5 with two
    // rounds gives channels 0, 2, 0, 2. Audio gets a single round whatever framesPerChannel says.
    for (int round = 0; round < rounds; ++round) {
        for (int ch = 0; ch < 32; ++ch) {
            // Mask bits beyond the script's cameras are skipped without a violation, so a client
            // may ask for all 32 channels.
            if ((mask & (1u << ch)) == 0 || ch >= script.cameraCount) {
                continue;
            }
            // Without a scripted picture, and for audio in any case, the filler differs in both
            // length and content: channel 3 sends 19 bytes of value 3, so a mixed-up channel
            // shows.
            std::string media = video && script.videoPayload
                                    ? script.videoPayload(ch, round)
                                    : std::string(static_cast<size_t>(16 + ch), static_cast<char>(ch));
            std::string options = !script.codecOptions ? std::string()
                                  : video              ? codecOptionList("HiSi", "3531", script.videoCodec.c_str())
                                                       : codecOptionList("HiSi", "3531", "g711", "pcmu");
            // The layouts rework the media chosen above. This one puts three little-endian words
            // before it and sends no codec options, even when the script asks for them.
            if (video && script.layout == Script::Layout::CountPrefixed) {
                media = le32(2) + le32(0xAAAAAAAA) + le32(0xBBBBBBBB) + media;
                options.clear();
            } else if (video && script.layout == Script::Layout::Hr320) {
                // 64 bytes: 16 words in bytes 5-6, D1 in byte 11.
                media = std::string("\0\0\0\x01\x19\0\x10", 7) + std::string(4, '\0') + u8s(0x01) +
                        std::string(8, '\0') + std::string(44, static_cast<char>(ch));
                // This layout replaces any scripted picture and sets its options even when
                // codecOptions is off.
                options = codecOptionList("IVNE", "I320", script.videoCodec.c_str());
            }
            // The round serves as frame number and as the second of the header's time: round 3 is
            // stamped 12:00:03. The channel travels as a single mask bit, not as an index.
            out.push_back(
                frame(0x101, mediaFrame(video ? 0 : 1, static_cast<uint16_t>(round), 7, 1u << ch, media, options,
                                        static_cast<uint64_t>(round), headerDateTime(2024, 3, 1, 12, 0, round), 0)));
        }
    }
    return out;
}

// An accepted movement has no answer, so an empty result does not mean an error. A preset command
// gets the same two names whatever its action, since no presets are kept.
std::vector<std::string> LegacyPeer::answerPtz(const std::string& p) {
    std::vector<std::string> out;
    // An empty payload becomes kind 0, which matches neither form below and ends as a violation.
    const int kind = p.empty() ? 0 : static_cast<uint8_t>(p[0]);
    // Function 255: no movement, as a stop sent before any move carries.
    const uint8_t function = p.size() >= 5 ? static_cast<uint8_t>(p[2]) : 0;
    if (kind == 1 && p.size() >= 5 && (inRange(function, 0, 13) || function == 255) &&
        inRange(static_cast<uint8_t>(p[3]), 1, 2)) {
        return out;
    }
    // A preset command carries its 16-byte name with actions 0 and 1 only.
    if (kind == 3 && p.size() >= 4 && p.size() == (static_cast<uint8_t>(p[2]) <= 1 ? 20u : 4u)) {
        // The camera's presets.
        out.push_back(frame(
            0x104, u8s(4) + u8s(static_cast<uint8_t>(p[1])) + u8s(2) + fixedText("HOME", 16) + fixedText("GATE", 16)));
        return out;
    }
    violation("malformed PTZ command");
    return out;
}

// No relay state is kept: the answer repeats the first 37 bytes of the command, and any bytes
// after them are accepted but ignored.
std::vector<std::string> LegacyPeer::answerRelay(const std::string& p) {
    std::vector<std::string> out;
    if (p.size() < 37 || p[0] != 1) {
        violation("malformed relay command");
        return out;
    }
    // The relay's new state.
    out.push_back(frame(0x107, p.substr(0, 37)));
    return out;
}

std::vector<std::string> LegacyPeer::answerQuery(Connection* c, const std::string& p) {
    const Script& script = c->script;
    std::vector<std::string> out;
    if (p.size() != 24) {
        violation("query of the wrong size");
        return out;
    }
    // This comes after the size check, so a malformed query is still reported when the script
    // keeps queries unanswered.
    if (!script.answerQueries) {
        return out;
    }
    const uint32_t type = wire::getBE<uint32_t>(p, 0);
    // The asked interval, bytes 4 to 19, goes back unchanged in every answer; the query's last
    // four bytes are not read.
    const std::string interval = p.substr(4, 16);
    std::string body;
    switch (type) {
        case 0:
            // The 2 after the 0x3 counts the entries that follow, each two numbers and a time; it
            // must change along with them.
            body = be32(0) + be32(0) + interval + be32(0x3) + be32(2) + be32(1) + be32(2) +
                   wireDateTime(2024, 3, 1, 9, 0, 0) + be32(3) + be32(4) + wireDateTime(2024, 3, 1, 10, 0, 0);
            break;
        case 1:
            body = be32(0) + be32(1) + interval + be32(0) + be32(0) + wireDateTime(2024, 3, 1, 0, 0, 0) +
                   wireDateTime(2024, 4, 2, 23, 59, 59);
            break;
        case 2:
            body = be32(0) + be32(2) + interval + be32(0) + be32(0) + be64(1000) + be64(250);
            break;
        case 3:
            body = be32(0) + be32(3) + interval + be32(0) + be32(0) + be32(540) + u8s(0xFF) + u8s(3) + u8s(2) + u8s(0) +
                   std::string{0, 2, 0, 0} + u8s(10) + u8s(1) + u8s(0) + std::string{0, 3, 0, 0};
            break;
        case 4:
            body = be32(0) + be32(4) + interval + be32(0) + be32(0) + wireDateTime(2024, 3, 1, 4, 0, 0);
            break;
        default:
            // An unknown type is no violation: the answer leads with 1 instead of 0 and ends after
            // the interval.
            body = be32(1) + be32(type) + interval;
            break;
    }
    out.push_back(frame(0x112, body));
    return out;
}

// Also called by greeting with an empty 0x301, so a change to that case alters what each new setup
// connection receives.
std::vector<std::string> LegacyPeer::answerSetup(Connection* c, const Request& r) {
    const Script& script = c->script;
    const std::string& p = r.payload;
    std::vector<std::string> out;
    switch (r.type) {
        case 0x301:
            if (!p.empty()) {
                violation("setup-info request with a body");
                break;
            }
            out.push_back(
                frame(0x307, be32(0) + be32(0) + be32(script.osdWidth) + be32(script.osdHeight) + be32(1) + be32(1)));
            // The picture's byte count comes right before its bytes, and the size repeats the one
            // in the 0x307 message.
            out.push_back(frame(0x305, be32(script.osdWidth) + be32(script.osdHeight) + wireString("OSD") +
                                           be32(static_cast<uint32_t>(script.osdPicture.size())) + script.osdPicture));
            {
                std::string titles = u8s(1) + u8s(0) + u8s(0) + u8s(0);
                // Always 16 titles, whatever cameraCount is, unlike the live port's table.
                for (int i = 0; i < 16; ++i) {
                    titles += fixedText("CAM " + std::to_string(i + 1), 32);
                }
                out.push_back(frame(0x30E, titles));
            }
            break;
        case 0x306: {
            // Pointer input: kind 1 or 2, 8 bytes each; the DVR knows no
            // other kind.
            const int kind = p.empty() ? 0 : static_cast<uint8_t>(p[0]);
            // Pointer input is only checked, never answered. An empty payload counts as kind 0 and
            // is reported.
            if ((kind != 1 && kind != 2) || p.size() != 8) {
                violation("network input of kind " + std::to_string(kind) + " with " + std::to_string(p.size()) +
                          " bytes");
            }
            break;
        }
        default:
            violation("unexpected setup message " + std::to_string(r.type));
            break;
    }
    return out;
}

}  // namespace legacypeer
