// The simulated VeltroH DVR's default answer to each request kind: the
// login of its dialect first, then one handler a request id, each strict
// about the body and recording what it decoded.

#include "simulators/veltroh/VeltroHPeer.h"
#include "simulators/veltroh/VeltroHPeerConnection.h"
#include "simulators/veltroh/VeltroHWire.h"

#include <algorithm>

namespace peer {

// Decodes a request, checks it and prepares the default answer. The two login ids are handled
// first; other requests need the connection's loggedIn flag, which a successful login sets. A
// Decision carries the request, the body reader and the answer through one handler, whose reads
// must follow the order of the fields in the body. Handlers record decoded values in the request
// and report bad input through refuse. Changes to streams are mostly left in the answer's effect,
// to be run after the handler has returned.
VeltroHPeer::Answer VeltroHPeer::decideDefault(Connection& c, VeltroHRequest& r) {
    Decision d(*this, c, r);
    if (r.id == vh::kLogin || r.id == vh::kJpegLogin) {
        return answerLogin(d);
    }
    if (!c.loggedIn) {
        return d.refuse("request before a successful login", vh::kNotPermitted);
    }
    switch (r.id) {
        case vh::kBypass:
            return answerBypass(d);
        case vh::kDVRInfo:
            return answerDvrInfo(d);
        case vh::kHwInfo:
        case vh::kOSInfo:
        case vh::kProtoVersion:
        case vh::kKeepAlive:
            return answerInfo(d);
        case vh::kControlPTZ:
            return answerPtz(d);
        case vh::kSetPreset:
            return answerSetPreset(d);
        case vh::kGotoPreset:
            return answerGotoPreset(d);
        case vh::kControlRelay:
            return answerRelay(d);
        case vh::kOpenVODChannel:
            return answerOpenChannel(d);
        case vh::kPauseVODChannel:
            return answerPause(d);
        case vh::kCloseSite:
        case vh::kNextVODFile:
            return answerCloseOrNextFile(d);
        case vh::kMonthlyRecord:
        case vh::kDailyRecord:
            return answerRecordTable(d);
        case vh::kOpenVODIPlayChannel:
            return answerIFramePlay(d);
        default:
            return d.refuse("unknown request id", vh::kUnknownPid);
    }
}

// The dialect fixes both the login id and the credential form: Model6 sends Base64 over cipher
// blocks, the others plain text. Both branches end with a plain user and password, so the
// comparison below is shared.
VeltroHPeer::Answer VeltroHPeer::answerLogin(Decision& d) {
    VeltroHRequest& r = d.r;
    Connection& c = d.c;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const bool model6 = m_config.dialect == VeltroHDialect::Model6;
    const bool model3 = m_config.dialect == VeltroHDialect::Model3;
    // Model3 accepts only kJpegLogin, and the other dialects only kLogin.
    if ((r.id == vh::kLogin && model3) || (r.id == vh::kJpegLogin && !model3)) {
        return d.refuse("login form this DVR does not speak", vh::kUnknownPid);
    }
    std::string user, password;
    if (model6) {
        // Declarators are initialised from left to right, so the user is read before the password.
        const std::string userText = in.str(), passwordText = in.str();
        r.oemCode = in.u8();
        if (!d.checkEnd()) return d.refuse("malformed login body", vh::kInvalidParam);
        auto userBytes = base64Decode(userText), passwordBytes = base64Decode(passwordText);
        if (!userBytes || !passwordBytes) return d.refuse("credentials are not Base64", vh::kInvalidParam);
        auto u = decryptCredential(m_config.credentialKey, *userBytes);
        auto p = decryptCredential(m_config.credentialKey, *passwordBytes);
        if (!u || !p) return d.refuse("credentials are not whole cipher blocks", vh::kInvalidParam);
        user = *u;
        password = *p;
        r.credentialForm = "aria-base64";
    } else {
        user = in.str();
        password = in.str();
        r.oemCode = in.u8();
        if (!d.checkEnd()) return d.refuse("malformed login body", vh::kInvalidParam);
        r.credentialForm = "plain";
    }
    // Recorded before the verdict, so a refused login also shows which user was tried.
    r.text = user;
    r.fields = {r.oemCode};
    // The user is compared first: when both are wrong the answer is kNotRegisteredUser. Wrong
    // credentials set a result without calling refuse, so they are not recorded as a fault.
    if (user != m_config.user) {
        a.result = vh::kNotRegisteredUser;
    } else if (password != m_config.password) {
        a.result = vh::kWrongPassword;
    } else {
        r.credentialsAccepted = true;
        // This opens the check in decideDefault for later requests on the same connection.
        c.loggedIn = true;
        a.body = model3 ? jpegLoginAnswerBody() : loginAnswerBody();
        return a;
    }
    // A refused login answers with its code and no body, as the DVR does.
    if (m_config.closeOnLoginRefusal) c.open = false;
    return a;
}

VeltroHPeer::Answer VeltroHPeer::answerBypass(Decision& d) {
    VeltroHRequest& r = d.r;
    Answer& a = d.a;
    // The empty test must come first, because back() on an empty vector is undefined.
    if (r.body.empty() || r.body.back() != 0) return d.refuse("bypass text without its zero byte", vh::kInvalidParam);
    r.text.assign(r.body.begin(), r.body.end() - 1);
    // Only the last byte may be zero. A body of 'A', 0, 'B', 0 passes the check above and is
    // refused here.
    if (r.text.find('\0') != std::string::npos) return d.refuse("bypass text holds a zero byte", vh::kInvalidParam);
    // Comes before the lookup, so a configured answer for a text that isKnownBypass rejects is not
    // reached.
    if (!vhwire::isKnownBypass(r.text)) return d.refuse("unknown bypass text \"" + r.text + "\"", vh::kInvalidParam);
    const std::string text = bypassAnswer(r.text);
    // The answer goes out without a closing zero byte, unlike the request.
    a.body.assign(text.begin(), text.end());
    return a;
}

// The user name comes in one of three forms: plain for VeltroT, otherwise enciphered or doubled as
// expectsEncipheredDvrInfo decides. A name other than the configured one is refused as a fault,
// which differs from a login.
VeltroHPeer::Answer VeltroHPeer::answerDvrInfo(Decision& d) {
    VeltroHRequest& r = d.r;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const bool veltroT = m_config.dialect == VeltroHDialect::VeltroT;
    std::string user;
    if (veltroT) {
        user = in.str();
        r.credentialForm = "plain";
    } else if (expectsEncipheredDvrInfo()) {
        auto bytes = base64Decode(in.str());
        if (!in.ok || !bytes) return d.refuse("user name is not Base64", vh::kInvalidParam);
        auto u = decryptCredential(m_config.credentialKey, *bytes);
        if (!u) return d.refuse("user name is not whole cipher blocks", vh::kInvalidParam);
        user = *u;
        r.credentialForm = "aria-base64";
    } else {
        auto bytes = in.prefixed();
        std::vector<uint8_t> expected;
        // Each byte is doubled modulo 256: 65 becomes 130, and 200 becomes 144. Since 65 and 193
        // both give 130, doubling cannot be undone, and so the comparison is made on the doubled
        // form.
        for (unsigned char ch : m_config.user) expected.push_back(static_cast<uint8_t>(ch * 2u));
        // On a mismatch this text stands in for the name, which then goes into r.text and fails
        // the user check below.
        user = bytes == expected ? m_config.user : std::string("(doubled bytes that match no user)");
        r.credentialForm = "doubled";
    }
    if (!d.checkEnd()) return d.refuse("malformed DVR information request", vh::kInvalidParam);
    r.text = user;
    if (user != m_config.user) return d.refuse("DVR information asked for another user", vh::kNotRegisteredUser);
    a.body = dvrInfoAnswerBody();
    return a;
}

VeltroHPeer::Answer VeltroHPeer::answerInfo(Decision& d) {
    VeltroHRequest& r = d.r;
    Answer& a = d.a;
    // The four ids handled here take no body. kKeepAlive gets an empty success answer, the others
    // a fixed body.
    if (!r.body.empty()) return d.refuse("body where none belongs", vh::kInvalidParam);
    if (r.id == vh::kHwInfo) a.body = {1, 0};
    if (r.id == vh::kOSInfo) a.body = {1, 0, 0, 0};
    if (r.id == vh::kProtoVersion) a.body = {1, 0, 0, 0};
    return a;
}

VeltroHPeer::Answer VeltroHPeer::answerPtz(Decision& d) {
    VeltroHRequest& r = d.r;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const uint8_t channel = in.u8(), code = in.u8();
    if (!d.checkEnd()) return d.refuse("malformed PTZ request", vh::kInvalidParam);
    // Recorded before the range check, so a request for a missing channel still shows its values.
    r.fields = {channel, code};
    if (channel >= m_config.channels.size()) return d.refuse("PTZ on a channel the DVR lacks", vh::kInvalidParam);
    return a;
}

VeltroHPeer::Answer VeltroHPeer::answerSetPreset(Decision& d) {
    VeltroHRequest& r = d.r;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const uint8_t channel = in.u8(), preset = in.u8();
    const uint16_t value = in.u16();
    // The value must be 0xFFFF; the fields are recorded only when this holds.
    if (!d.checkEnd() || value != 0xFFFF) return d.refuse("malformed preset request", vh::kInvalidParam);
    r.fields = {channel, preset, value};
    return a;
}

VeltroHPeer::Answer VeltroHPeer::answerGotoPreset(Decision& d) {
    VeltroHRequest& r = d.r;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const bool veltroT = m_config.dialect == VeltroHDialect::VeltroT;
    const uint8_t channel = in.u8(), preset = in.u8(), flag = in.u8();
    if (!d.checkEnd()) return d.refuse("malformed preset request", vh::kInvalidParam);
    // Only VeltroT may send another flag; its value is recorded in the fields.
    if (!veltroT && flag != 0) return d.refuse("preset flag not 0", vh::kInvalidParam);
    r.fields = {channel, preset, flag};
    return a;
}

VeltroHPeer::Answer VeltroHPeer::answerRelay(Decision& d) {
    VeltroHRequest& r = d.r;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const uint8_t relay = in.u8(), on = in.u8();
    if (!d.checkEnd() || on > 1) return d.refuse("malformed relay request", vh::kInvalidParam);
    r.fields = {relay, on};
    // Relays count from 0: with a relayCount of 4, 0 to 3 pass, and with 0 none does.
    if (relay >= m_config.relayCount) return d.refuse("relay the DVR lacks", vh::kInvalidParam);
    return a;
}

VeltroHPeer::Answer VeltroHPeer::answerOpenChannel(Decision& d) {
    VeltroHRequest& r = d.r;
    Connection& c = d.c;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const std::string tag = in.str();
    const uint8_t kind = in.u8(), channel = in.u8();
    const uint32_t date = in.u32(), time = in.u32();
    const uint8_t flag = in.u8(), direction = in.u8();
    if (!d.checkEnd() || tag != "Trelis") return d.refuse("malformed channel request", vh::kInvalidParam);
    // Kind 11 opens a recording, while 0 and 10 open live video. Direction 2 means backward.
    if ((kind != 0 && kind != 10 && kind != 11) || flag != 0 || (direction != 0 && direction != 2)) {
        return d.refuse("channel request with values outside the protocol", vh::kInvalidParam);
    }
    r.fields = {kind, channel, date, time, flag, direction};
    if (channel >= m_config.channels.size()) {
        return d.refuse("channel " + std::to_string(channel) + " the DVR does not have", vh::kBeyondChannel);
    }
    // A live channel has no position to start from, so date, time and direction must be 0.
    if (kind != 11 && (date != 0 || time != 0 || direction != 0)) {
        return d.refuse("live channel request with a time", vh::kInvalidParam);
    }
    a.body = {channel};
    // The values are copied because the Decision is gone when the effect runs. The connection is
    // held by reference and must still exist then.
    a.effect = [this, &c, channel, kind, date, time, direction] {
        openStream(c, channel, kind != 11, date, time, direction == 2);
    };
    return a;
}

VeltroHPeer::Answer VeltroHPeer::answerPause(Decision& d) {
    VeltroHRequest& r = d.r;
    Connection& c = d.c;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const uint8_t channel = in.u8(), resume = in.u8();
    if (!d.checkEnd() || resume > 1) return d.refuse("malformed pause request", vh::kInvalidParam);
    r.fields = {channel, resume};
    a.body = {channel};
    a.effect = [this, &c, channel, resume] {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& st : m_streams) {
            // Channel 255 stands for every stream of this connection. A resume of 0 pauses and 1
            // continues; a channel with no stream changes nothing.
            if (st->connection == c.index && (channel == 255 || st->channel == channel)) st->paused = resume == 0;
        }
        m_changed.notify_all();
    };
    return a;
}

VeltroHPeer::Answer VeltroHPeer::answerCloseOrNextFile(Decision& d) {
    VeltroHRequest& r = d.r;
    Connection& c = d.c;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const uint8_t channel = in.u8();
    if (!d.checkEnd()) return d.refuse("malformed channel request", vh::kInvalidParam);
    r.fields = {channel};
    a.body = {channel};
    // This case is settled at once and not in the effect, because the answer's result depends on
    // whether a file is left.
    if (r.id == vh::kNextVODFile && m_config.streaming.recordingEnd == VeltroHRecordingEnd::RefusedNextFile) {
        // At the end of the recording the request itself is refused;
        // the stream then sends nothing more.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& st : m_streams) {
            // Only a stream that has finished its file and waits for the next one can reach the
            // end here.
            if (st->connection != c.index || st->channel != channel || !st->waitingNextFile) continue;
            if (hasNextFile(*st)) continue;
            st->ended = true;
            a.result = vh::kVodNoFile;
        }
        // Returning before an effect is attached leaves the ended stream at its last file. If a
        // file is left, the normal next-file effect below is used.
        if (a.result != vh::kSuccess) return a;
    }
    if (r.id == vh::kCloseSite) {
        a.effect = [this, &c, channel] {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::erase_if(m_streams, [&](const std::shared_ptr<Stream>& st) {
                const bool closing = st->connection == c.index && st->channel == channel;
                // Removal only drops the list's pointer. A sender that still holds the stream
                // learns from this flag that nothing more may go out.
                if (closing) st->closed = true;
                return closing;
            });
            m_changed.notify_all();
        };
    } else {
        a.effect = [this, &c, channel] {
            // The next recording file, or the end of the recording.
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& st : m_streams) {
                // A stream that is not waiting is left alone, so a repeated request does not skip
                // a file.
                if (st->connection != c.index || st->channel != channel || !st->waitingNextFile) continue;
                st->waitingNextFile = false;
                st->file += 1;
                // The frame index and the header flag belong to a single file and start again with
                // the new one; the stream's total in sent goes on.
                st->index = 0;
                st->headerSent = false;
                // When placeFile finds no place for the new file, the recording has ended.
                st->ended = !placeFile(*st);
                // Due at once, so that the new file does not wait for a time set earlier.
                st->due = std::chrono::steady_clock::now();
            }
            m_changed.notify_all();
        };
    }
    return a;
}

VeltroHPeer::Answer VeltroHPeer::answerRecordTable(Decision& d) {
    VeltroHRequest& r = d.r;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const uint32_t date = in.u32(), mask = in.u32();
    if (!d.checkEnd()) return d.refuse("malformed record table request", vh::kInvalidParam);
    r.fields = {date, mask};
    if (mask != 0xFFFFFFFFu) return d.refuse("record table request for a channel subset", vh::kInvalidParam);
    // The date is decimal, year, month, day: 20240315 gives month 3 and day 15. A monthly request
    // has day 00, as in 20240300, and that whole number is the key into monthDayMasks.
    const uint32_t month = (date / 100) % 100, day = date % 100;
    if (month < 1 || month > 12) return d.refuse("record table request with no valid month", vh::kInvalidParam);
    if (r.id == vh::kMonthlyRecord) {
        if (day != 0) return d.refuse("monthly request with a day", vh::kInvalidParam);
        auto it = m_config.monthDayMasks.find(date);
        vhwire::BodyWriter w;
        // A month without an entry is answered with an empty mask and not refused.
        w.u32(it == m_config.monthDayMasks.end() ? 0 : it->second);
        a.body = w.b;
    } else {
        // Only the range is checked, not the calendar: day 31 of a shorter month passes and gets a
        // zero count unless a table is configured for it.
        if (day < 1 || day > 31) return d.refuse("daily request with no valid day", vh::kInvalidParam);
        a.body = dailyAnswerBody(date);
    }
    return a;
}

// Switches the recorded streams of one channel to unpaced I-frame play. The stamp and direction
// are checked and recorded in the fields; the effect needs only the channel.
VeltroHPeer::Answer VeltroHPeer::answerIFramePlay(Decision& d) {
    VeltroHRequest& r = d.r;
    vhwire::BodyReader& in = d.in;
    Answer& a = d.a;
    const uint8_t channel = in.u8();
    const uint32_t stamp = in.u32();
    const uint8_t forward = in.u8();
    if (!d.checkEnd() || forward > 1) return d.refuse("malformed I-frame play request", vh::kInvalidParam);
    r.fields = {channel, stamp, forward};
    Connection& c = d.c;
    a.effect = [this, &c, channel] {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& st : m_streams) {
            // A live stream on the same channel is passed over, as this play mode belongs to
            // recordings.
            if (st->connection == c.index && st->channel == channel && !st->live) {
                st->iFramePlay = true;
                // Without this the stream would first sit out the wait set for its next paced
                // frame.
                st->due = std::chrono::steady_clock::now();
            }
        }
        m_changed.notify_all();
    };
    return a;
}

}  // namespace peer
