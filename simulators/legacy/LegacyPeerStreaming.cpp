// What the simulated Legacy DVR sends unasked, whenever the client has made
// room for it: a play's next frame of the continuous recording, and the
// flood, which ignores pause and flow control.

#include "simulators/WireBytes.h"
#include "simulators/legacy/LegacyPeer.h"
#include "simulators/legacy/LegacyPeerConnection.h"
#include "simulators/legacy/LegacyWire.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

namespace legacypeer {

// Builds pictures from counters kept on the connection and sends them from inside readRequest, on
// the connection's own thread, when the socket can take more. A play steps `shown` one instant at
// a time, forward or backward, and streamNext switches streaming off at either end without moving
// it. A flood takes over from a play: floodInstead discards the play's answers and fixes the start
// time once, then floodRound counts up from there. _streamedPictures counts instants, not
// channels.
void LegacyPeer::streamNext(Connection* c) {
    const Script& script = c->script;
    const auto& recording = script.continuous;
    const int64_t next = c->shown + (c->streamBackward ? -1 : 1);
    if (next < 0 || next >= recording.frames()) {
        c->streaming = false;
    } else {
        send(c, continuousFrames(script, c->streamMask, next));
        c->shown = next;
        c->placedOutside = false;
        _streamedPictures.fetch_add(1);
    }
}

int LegacyPeer::streamDueInMs(const Connection* c) const {
    const Script::Continuous& recording = c->script.continuous;
    if (!recording.pacedSending) {
        return 0;
    }
    const int64_t next = c->shown + (c->streamBackward ? -1 : 1);
    // At either end the result is 0, so that readRequest calls streamNext without delay and the
    // stream is switched off there.
    if (next < 0 || next >= recording.frames()) {
        return 0;
    }
    const int64_t recordedUs = std::abs(recording.offsetUs(next) - recording.offsetUs(c->streamFirst));
    // Due times are counted from the stream's beginning, not from the last frame, so delays do not
    // add up. With a combined speed of 4, a frame one recorded second away from streamFirst is due
    // 250 ms after streamBegun.
    const auto due = c->streamBegun +
                     std::chrono::microseconds(recordedUs / (Script::Continuous::kPacedSpeedUp * c->streamFactor));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
    // A late frame must come out as exactly 0: readRequest would take a negative value as neither
    // due nor a timeout, and the stream would stand still.
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
}

std::string LegacyPeer::continuousFrames(const Script& script, uint32_t mask, int64_t k, bool display) {
    const Script::Continuous& recording = script.continuous;
    const int64_t second = recording.secondOf(k);
    // Milliseconds: at 25 pictures a second, k = 30 lies 5 pictures into its second and adds 200.
    const uint64_t stamp = static_cast<uint64_t>(second) * 1000 +
                           static_cast<uint64_t>(k % recording.perSecond) * 1000 / recording.perSecond;
    const std::tm tm = civilOf(second);
    std::vector<int> channels;
    for (int ch = 0; ch < 32; ++ch) {
        if ((mask & recording.channels & (1u << ch)) != 0) {
            channels.push_back(ch);
        }
    }
    if (recording.seed) {
        // The instant's order of channels, the same whichever way it is played.
        uint64_t order = (uint64_t{*recording.seed} << 32) ^ static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull;
        // A shuffle from the end down, driven by nothing but the seed and k. The draw uses the
        // upper bits because the low bits of such a generator repeat quickly.
        for (size_t i = channels.size(); i > 1; --i) {
            order = order * 6364136223846793005ull + 1442695040888963407ull;
            std::swap(channels[i - 1], channels[(order >> 33) % i]);
        }
    }
    std::string out;
    for (const int ch : channels) {
        const std::string position = be32(1) + be32(static_cast<uint32_t>(k)) + be32(static_cast<uint32_t>(ch));
        const std::string media = script.videoPayload
                                      ? script.videoPayload(ch, static_cast<int>(k))
                                      : std::string(static_cast<size_t>(8 + k % 8), static_cast<char>(ch));
        out += frame(0x205,
                     u8s(display ? 0xFF : 0) + position +
                         mediaFrame(0, recording.syncIndex(k), 0, 1u << ch, media,
                                    script.codecOptions ? codecOptionList("HiSi", "3531", "h264") : std::string(),
                                    static_cast<uint64_t>(k),
                                    headerDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                                   tm.tm_sec),
                                    stamp));
    }
    return out;
}

// The flood is the answer to a play or to live pictures, and whatever is
// asked afterwards does not end it.
void LegacyPeer::floodInstead(Connection* c, const Request& request, std::vector<std::string>& answers) {
    const Script& script = c->script;
    const bool play = c->listener == 1 && request.type == 0x206 && request.payload.size() >= 12 &&
                      wire::getBE<uint32_t>(request.payload, 0) == 1;
    const bool live = c->listener == 0 && request.type == 0x103;
    if ((play || live) && !c->flooding) {
        c->flooding = true;
        if (script.continuous.perSecond > 0) {
            // A play already shown up to picture 60 at 25 a second starts the flood 2 seconds into
            // the recording; a negative `shown` counts as 0.
            c->floodBase = script.continuous.from +
                           std::max<int64_t>(c->shown, 0) / static_cast<int64_t>(script.continuous.perSecond);
        } else if (play && wire::getBE<uint16_t>(request.payload, 4) >= 1970) {
            c->floodBase = wireSeconds(request.payload, 4);
        } else {
            c->floodBase = 1709251200;  // 2024-03-01 00:00:00
        }
    }
    if (play || live) {
        answers.clear();
    }
    // Done for every request that gets here, so a stream the request may just have started does
    // not run beside the flood.
    c->streaming = false;
}

std::string LegacyPeer::floodRound(Connection* c) {
    const Script& script = c->script;
    const uint32_t n = c->floodNext++;
    // A rate of 0 is taken as 1, which keeps the divisions below defined. At 25 a second, round 60
    // lies 2 seconds on, with a stamp 2400 ms after the base.
    const unsigned perSecond = std::max(script.floodPerSecond, 1u);
    const int64_t second = c->floodBase + n / perSecond;
    const uint64_t stamp = static_cast<uint64_t>(c->floodBase) * 1000 + static_cast<uint64_t>(n) * 1000 / perSecond;
    const std::tm tm = civilOf(second);
    const std::string when = headerDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                            tm.tm_sec);
    const auto syncIndex = static_cast<uint16_t>(n % std::max(script.floodKeyInterval, 1u));
    std::string out;
    // The bound of 32 keeps the shift in 1u << ch defined, and the frame counter below is capped
    // the same way.
    for (unsigned ch = 0; ch < script.floodChannels && ch < 32; ++ch) {
        const std::string media = script.videoPayload ? script.videoPayload(static_cast<int>(ch), static_cast<int>(n))
                                                      : std::string(script.floodFrameBytes, static_cast<char>(ch));
        const std::string body = mediaFrame(0, syncIndex, 0, 1u << ch, media, codecOptionList("HiSi", "3531", "h264"),
                                            n, when, stamp);
        if (c->listener == 0) {
            out += frame(0x101, body);
        } else {
            out += frame(0x205, u8s(0xFF) + be32(1) + be32(n) + be32(ch) + body);
        }
    }
    _floodFramesSent.fetch_add(std::min(script.floodChannels, 32u));
    return out;
}

}  // namespace legacypeer
