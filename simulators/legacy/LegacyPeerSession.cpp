// One connection of the simulated Legacy DVR on its serving thread: the
// client speaks first with its sync, the DVR answers with its own, checks
// the login digest, then answers request after request by port.

#include "simulators/WireBytes.h"
#include "simulators/legacy/LegacyPeer.h"
#include "simulators/legacy/LegacyPeerConnection.h"
#include "simulators/legacy/LegacyWire.h"

#include <utility>

extern "C" {
#include <libavutil/md5.h>
}

namespace legacypeer {

// Carries a connection from the client's sync to its end. Each phase is built on readRequest,
// which hands over one whole frame and, while waiting for it, also sends stream and flood data and
// whatever the outbox holds. A phase that returns false ends the session. A refused login does
// not, so serveRequests reads on until the client leaves; a full-channel refusal skips the login
// phase altogether. The recorded requests, the outbox and the login flag are guarded by _mutex.
void LegacyPeer::serve(Connection* c) {
    if (c->script.fault == Fault::SilentAfterAccept) {
        Request ignored;
        while (readRequest(c, ignored)) {
        }
        return;
    }
    if (!takeSync(c)) {
        return;
    }
    answerSync(c);
    if (c->script.refusal != Refusal::ChannelFull && !takeLogin(c)) {
        return;
    }
    serveRequests(c);
}

// Swaps the outbox out under the lock and sends after releasing it, so a slow socket does not hold
// up threads that need _mutex. Bytes queued before a close request still go out first, then the
// false result makes readRequest end the connection.
bool LegacyPeer::runCommands(Connection* c) {
    std::deque<std::string> out;
    bool closeNow = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        out.swap(c->outbox);
        closeNow = c->closeRequested;
    }
    for (const std::string& bytes : out) {
        send(c, bytes);
    }
    return !closeNow;
}

bool LegacyPeer::readRequest(Connection* c, Request& request) {
    for (;;) {
        // The header is 8 bytes: magic, type, then body size. With a size of 12 the frame is
        // complete at 20 buffered bytes; until then the loop goes on receiving. Frames that
        // arrived together come out one per call, without waiting.
        if (c->input.size() >= 8) {
            const uint16_t magic = wire::getBE<uint16_t>(c->input, 0);
            const uint32_t size = wire::getBE<uint32_t>(c->input, 4);
            // The size is judged before its body has arrived, so a bad header ends the connection
            // rather than making it buffer whatever length was announced.
            if (magic != kMagic || size > kMaxPayload || size % 4 != 0) {
                violation("bad frame header from the client");
                return false;
            }
            if (c->input.size() >= 8 + size) {
                request.type = wire::getBE<uint16_t>(c->input, 2);
                request.payload = c->input.substr(8, size);
                c->input.erase(0, 8 + size);
                std::lock_guard<std::mutex> lock(_mutex);
                c->requests.push_back(request);
                _changed.notify_all();
                return true;
            }
        }
        // A play's stream, or the flood, goes on whenever the client has
        // made room for it.
        // A paced stream waits, besides, until its next frame is due.
        const bool flooding = c->flooding && !_floodStopped.load();
        const int dueInMs = c->streaming ? streamDueInMs(c) : 0;
        const bool streamDue = c->streaming && dueInMs == 0;
        // Room to write is asked for when there is something to send, as an idle socket is
        // writable nearly all the time and would keep the loop spinning. A paced frame not yet due
        // sets the timeout instead; it is sent on a later turn, since streamDue was settled before
        // the wait.
        const int ready = _server.await(*c, streamDue || flooding, dueInMs > 0 ? dueInMs : -1);
        if (ready == 0) {
            return false;
        }
        if (flooding && (ready & simulators::LoopbackServer::kWritable) != 0) {
            send(c, floodRound(c));
        }
        if (streamDue && (ready & simulators::LoopbackServer::kWritable) != 0) {
            streamNext(c);
        }
        if ((ready & simulators::LoopbackServer::kWoken) != 0 && !runCommands(c)) {
            return false;
        }
        if ((ready & simulators::LoopbackServer::kReadable) != 0 && !simulators::LoopbackServer::receive(*c)) {
            return false;
        }
    }
}

// 1. The client speaks first, with its sync.
bool LegacyPeer::takeSync(Connection* c) {
    Request request;
    if (!readRequest(c, request)) {
        return false;
    }
    const std::string& p = request.payload;
    bool good = request.type == 1 && p.size() >= 8 && p.compare(0, 4, "VEVO") == 0 && p[4] == 1;
    // Each option is an id byte, a 16-bit length and its body: one of length 4 at offset 8 is
    // followed by the next at 15. A length that runs past the payload makes the sync bad; one or
    // two bytes left at the end are let through.
    for (size_t at = 8; good && at + 3 <= p.size();) {
        const uint8_t id = static_cast<uint8_t>(p[at]);
        const size_t length = wire::getBE<uint16_t>(p, at + 1);
        if (id == 0 && length == 0) {
            break;  // padding
        }
        good = at + 3 + length <= p.size();
        at += 3 + length;
    }
    if (!good) {
        violation("first frame is not a well-formed sync");
        return false;
    }
    return !stalls(c, request);
}

// 2. Its own sync, or what the script says instead.
void LegacyPeer::answerSync(Connection* c) {
    const bool broken = sendBrokenSync(c);
    if (c->script.refusal == Refusal::ChannelFull) {
        send(c, frame(8, ""));
    } else if (!broken) {
        send(c, frame(1, syncBody(c)));
    }
}

std::string LegacyPeer::syncBody(Connection* c) {
    const Script& script = c->script;
    std::string body = script.refusal == Refusal::WrongDescriptor ? std::string("VEVX") : std::string("VEVO");
    // The explicit length keeps the zero byte, at which a plain C string would end. The options
    // then start at offset 8, where takeSync looks for them in the client's sync too.
    body += std::string("\x01\x00\x01\x01", 4);
    body += option(1, std::string{1, static_cast<char>(c->listener + 1), 0, static_cast<char>(0xFF)});
    if (script.refusal != Refusal::BadProduct) {
        body += option(2, std::string(1, 2) + be32(script.productCode) + wireString("SimDVR") + wireString("1.0"));
    }
    if (script.refusal != Refusal::NoKey) {
        // The four key bytes that takeLogin appends to the password before hashing; leaving the
        // option out is how the NoKey refusal shows.
        body += option(4, std::string(reinterpret_cast<const char*>(script.key), 4));
    }
    if (script.newAliveCheck) {
        body += option(13, "");
    }
    body += option(16, be32(7) + wireString("SimOEM"));
    if (c->listener == 0 && script.remoteAudio[0] != 0) {
        const auto& a = script.remoteAudio;
        body += option(17, be16(1) + be32(a[0]) + be32(a[1]) + be32(a[2]) + be16(static_cast<uint16_t>(a[3] >> 16)) +
                               be16(static_cast<uint16_t>(a[3])));
    }
    if (c->listener == 0 && script.remoteSystem.size() == 5) {
        body += option(5, std::string(6, '\0') + u8s(1) +
                              std::string(script.remoteSystem.begin(), script.remoteSystem.end()) + wireString(""));
    }
    if (c->listener == 0 && !script.liveQueries.empty()) {
        std::string types = be32(static_cast<uint32_t>(script.liveQueries.size()));
        for (uint32_t type : script.liveQueries) {
            types += be32(type);
        }
        body += option(19, types);
    }
    if (!script.diskTexts.empty()) {
        std::string texts = u8s(static_cast<int>(script.diskTexts.size()));
        for (const std::string& text : script.diskTexts) {
            texts += wireString(text);
        }
        body += option(28, texts);
    }
    body += script.extraSyncOptions;
    return body;
}

// 3. The login request: user, 16-byte digest, "md5".
bool LegacyPeer::takeLogin(Connection* c) {
    const Script& script = c->script;
    Request request;
    if (!readRequest(c, request) || stalls(c, request)) {
        return false;
    }
    const std::string& p = request.payload;
    size_t at = 0;
    std::string user;
    std::string method;
    // readString moves `at` past the user, to the digest's length byte. For the user "admin" that
    // is offset 8, with the digest at 9 to 24 and the method at 25. The size test has to come
    // before p[at] is read.
    bool good = request.type == 2 && readString(p, at, user) && at + 17 <= p.size() && p[at] == 16;
    std::string digest = good ? p.substr(at + 1, 16) : std::string();
    at += 17;
    good = good && readString(p, at, method) && method == "md5";
    if (!good) {
        violation("malformed login request");
        return false;
    }
    // Hashing a different password makes the client's digest fail, so this refusal takes the same
    // path as a real mismatch.
    const std::string& known = script.refusal == Refusal::WrongPassword ? std::string("9999") : script.password;
    std::string secret = known + std::string(reinterpret_cast<const char*>(script.key), 4);
    uint8_t expected[16];
    av_md5_sum(expected, reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
    const bool ok = user == script.user && digest == std::string(reinterpret_cast<char*>(expected), 16);
    send(c, frame(3, std::string(1, ok ? 1 : 2) + be32(0xFFFFFFFF) + be32(0x0000FFFF)));
    if (ok) {
        {
            // Set once the login answer has been sent and before the greeting, so a thread that
            // sees loggedIn knows the answer came first.
            std::lock_guard<std::mutex> lock(_mutex);
            c->loggedIn = true;
            _changed.notify_all();
        }
        for (const std::string& bytes : greeting(c)) {
            send(c, bytes);
        }
    }
    return true;
}

// 4. Logged in (or refused and waiting for the client to go): answer
// keep-alives and record everything.
void LegacyPeer::serveRequests(Connection* c) {
    const Script& script = c->script;
    // Answers held back until the next port request. Keep-alives and other types below 0x100 leave
    // the loop body before the flush and do not release them, and whatever is still held when the
    // connection ends is dropped.
    std::vector<std::string> crossing;
    Request request;
    while (readRequest(c, request)) {
        if (stalls(c, request)) {
            break;
        }
        if (request.type == 7 && !request.payload.empty() && request.payload[0] == 0) {
            send(c, frame(7, std::string(1, static_cast<char>(0xFF))));
            continue;
        }
        if (request.type < 0x100) {
            continue;  // common messages: alive replies, unknown-type answers
        }
        bool loggedIn = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            loggedIn = c->loggedIn;
        }
        if (!loggedIn) {
            // A refused client may only go; the setup port takes nothing
            // before its login.
            if (c->listener == 2) {
                violation("setup message " + std::to_string(request.type) + " without a login");
            }
            continue;
        }
        std::vector<std::string> answers = answer(c, request);
        // An answer held back goes out once the next request has arrived,
        // ahead of that request's own answers.
        for (const std::string& bytes : crossing) {
            send(c, bytes);
        }
        crossing.clear();
        if (script.flood) {
            floodInstead(c, request, answers);
        }
        // An answer sent twice goes out again after the next request.
        std::vector<std::string> again = std::exchange(c->answerAgain, {});
        const bool jump = request.type == 0x206 && request.payload.size() >= 4 &&
                          wire::getBE<uint32_t>(request.payload, 0) == 3;
        if ((jump && script.jumpAnswerCrossesNextRequest) ||
            (request.type == 0x207 && script.pauseAnswerCrossesNextRequest)) {
            // After a jump, the wire thus sees the next request arrive, then the jump's answers,
            // then their repeats, and last that request's own answers.
            crossing = std::move(answers);
            crossing.insert(crossing.end(), again.begin(), again.end());
            continue;
        }
        for (const std::string& bytes : answers) {
            send(c, bytes);
        }
        crossing = std::move(again);
    }
}

std::vector<std::string> LegacyPeer::answer(Connection* c, const Request& request) {
    return c->listener == 0   ? answerLive(c, request)
           : c->listener == 1 ? answerPlayback(c, request)
                              : answerSetup(c, request);
}

}  // namespace legacypeer
