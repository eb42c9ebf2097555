// The simulated Legacy DVR's playback port, one answer a request kind:
// calendars, time tables, event lists, play, pause and jump, from the
// script's calendar and frames or, when it holds one, from its continuous
// recording.

#include "simulators/WireBytes.h"
#include "simulators/legacy/LegacyPeer.h"
#include "simulators/legacy/LegacyPeerConnection.h"
#include "simulators/legacy/LegacyWire.h"

#include <algorithm>

namespace legacypeer {

namespace {

// The date the script's frames are recorded on: the calendar's first.
std::array<int, 3> firstRecordedDay(const Script& script) {
    return script.calendar.empty() ? std::array<int, 3>{2024, 3, 1} : script.calendar.front();
}

// The frame number of a time, within the continuous recording.
int64_t continuousFrameAt(const Script::Continuous& recording, int64_t seconds) {
    return std::clamp<int64_t>((seconds - recording.from) / recording.apart() * recording.perSecond, 0,
                               std::max<int64_t>(recording.frames() - 1, 0));
}

// Spreads a number over 64 bits (splitmix64): the draws of a seed.
uint64_t Mixed(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

int64_t Script::Continuous::keyAtOrBefore(int64_t k) const {
    if (keyEvery == 0) {
        return k;
    }
    int64_t s = k / perSecond;
    while (s > 0 && !keySecond(s)) {
        --s;
    }
    return s * perSecond;
}

uint16_t Script::Continuous::syncIndex(int64_t k) const {
    return static_cast<uint16_t>(std::min<int64_t>(k - keyAtOrBefore(k), 0xFFFF));
}

int64_t Script::Continuous::backwardFrom(int64_t k) const {
    if (keyEvery == 0) {
        return k;
    }
    int64_t s = k / perSecond;
    while (!keySecond(s) && (s + 1) * perSecond < frames()) {
        ++s;
    }
    return std::min<int64_t>(s * perSecond + perSecond - 1, frames() - 1);
}

uint32_t LegacyPeer::draw(Connection* c, uint32_t n) {
    const auto& seed = c->script.continuous.seed;
    if (!seed || n == 0) {
        return 0;
    }
    return static_cast<uint32_t>(Mixed((uint64_t{*seed} << 32) + c->listener + (c->drawn++ << 2)) % n);
}

void LegacyPeer::takeTime(Connection* c) {
    if (!c->script.continuous.seed) {
        return;
    }
    // Mostly at once, else a few milliseconds, now and then tens of them.
    const uint32_t kind = draw(c, 10);
    const uint32_t ms = kind < 6 ? 0 : kind < 9 ? 1 + draw(c, 5) : 10 + draw(c, 21);
    if (ms > 0) {
        hold(std::chrono::milliseconds(ms));
    }
}

std::vector<std::string> LegacyPeer::answerPlayback(Connection* c, const Request& r) {
    const Script& script = c->script;
    const std::string& p = r.payload;
    if (script.continuous.perSecond > 0 && (r.type == 0x201 || r.type == 0x202 || r.type == 0x206 || r.type == 0x207)) {
        return answerContinuous(c, r);
    }
    switch (r.type) {
        case 0x201:
            return answerCalendar(c, p);
        case 0x202:
            return answerTimeTable(c, p);
        case 0x203:
            return answerEventList(p);
        case 0x206:
            return answerPlay(c, p);
        case 0x207:
            return answerPause(c, p);
        case 0x20B:
            return answerJump(c, p);
        case 0x209:
            return answerEventCalendar(c, p);
        case 0x20A:
            if (p.size() != 8) {
                violation("event-list continuation of the wrong size");
            }
            return {};
        default:
            violation("unexpected playback message " + std::to_string(r.type));
            return {};
    }
}

std::vector<std::string> LegacyPeer::recordedFrames(const Script& script, uint32_t mask, int hour, int first, int count,
                                                    bool backward) {
    std::vector<std::string> out;
    const auto day = firstRecordedDay(script);
    uint32_t key = 0;
    for (int n = 0; n < count; ++n) {
        const int i = first + (backward ? count - 1 - n : n);
        const uint64_t t = static_cast<uint64_t>(i) * script.frameSpacingMs;
        const int minute = static_cast<int>(t / 60000 % 60);
        const int second = static_cast<int>(t / 1000 % 60);
        for (int ch = 0; ch < 32; ++ch) {
            if ((mask & (1u << ch)) == 0) {
                continue;
            }
            const std::string position = be32(1) + be32(static_cast<uint32_t>(i)) + be32(static_cast<uint32_t>(ch));
            const std::string media = script.videoPayload
                                          ? script.videoPayload(ch, i)
                                          : std::string(static_cast<size_t>(8 + i), static_cast<char>(ch));
            out.push_back(frame(
                0x205, u8s(0xFF) + position +
                           mediaFrame(0, static_cast<uint16_t>(i), key, 1u << ch, media,
                                      script.codecOptions ? codecOptionList("HiSi", "3531", "h264") : std::string(),
                                      static_cast<uint64_t>(i),
                                      headerDateTime(day[0], day[1], day[2], hour, minute, second), 1000 + t)));
        }
    }
    return out;
}

std::vector<std::string> LegacyPeer::answerCalendar(Connection* c, const std::string& p) {
    const Script& script = c->script;
    if (p.size() != 8 || p.compare(0, 4, p, 4, 4) > 0) {
        violation("calendar request of the wrong size or order");
        return {};
    }
    if (!script.answerCalendar) {
        return {};
    }
    std::string dates;
    for (const auto& d : script.calendar) {
        dates += be16(static_cast<uint16_t>(d[0])) + u8s(d[1]) + u8s(d[2]);
    }
    return {frame(0x201, be32(static_cast<uint32_t>(script.calendar.size())) + dates)};
}

std::vector<std::string> LegacyPeer::answerTimeTable(Connection* c, const std::string& p) {
    const Script& script = c->script;
    if (p.size() != 20) {
        violation("time-table request of the wrong size");
        return {};
    }
    if (!script.answerTimeTables) {
        return {};
    }
    const auto day = firstRecordedDay(script);
    std::string body = be32(static_cast<uint32_t>(script.slices.size()));
    for (const auto& s : script.slices) {
        body += be32(s[0]) + wireDateTime(day[0], day[1], day[2], static_cast<int>(s[1]), 0, 0) +
                wireDateTime(day[0], day[1], day[2], static_cast<int>(s[2]), 0, 0) + be32(s[3]);
    }
    return {frame(0x202, body)};
}

std::vector<std::string> LegacyPeer::answerEventList(const std::string& p) {
    if (p.size() != 28) {
        violation("event-list request of the wrong size");
        return {};
    }
    std::string body = u8s(0) + u8s(0xFF) + be32(1);
    body += u8s(2) + u8s(5) + be32(0x1) + wireDateTime(2024, 3, 1, 10, 30, 0) + be64(77) + be32(1) + be32(2) + be32(3);
    return {frame(0x203, body)};
}

std::vector<std::string> LegacyPeer::answerPlay(Connection* c, const std::string& p) {
    const Script& script = c->script;
    const auto play = playRequest(p);
    if (!play) {
        violation("malformed play request");
        return {};
    }
    const auto [type, backward, mask] = *play;
    const int hour = static_cast<uint8_t>(p[4 + 5]);
    c->playMask = mask;
    // A jump moves the position: the pictures there, then a pause.
    // Play and step go on after the last picture sent, or start at
    // the interval's beginning when nothing was sent yet.
    if (type == 3 || c->playHour < 0) {
        c->playHour = hour > 23 ? 0 : hour;
        c->nextFrame = 0;
    }
    const int count = type == 1 ? script.framesPerChannel : 1;
    std::vector<std::string> out = recordedFrames(script, c->playMask, c->playHour, c->nextFrame, count, backward);
    if (!backward) {
        c->nextFrame += count;
    }
    if (type == 3) {
        out.push_back(frame(0x207, be32(script.jumpPauseReason)));
    }
    return out;
}

std::vector<std::string> LegacyPeer::answerPause(Connection* c, const std::string& p) {
    if (p.size() != 12) {
        violation("pause request of the wrong size");
        return {};
    }
    return pauseAnswer(c);
}

std::vector<std::string> LegacyPeer::pauseAnswer(Connection* c) {
    const Script& script = c->script;
    // The answers' kinds follow each other in the script's order; counted
    // kind by kind, so that kEvery cannot wrap.
    unsigned n = c->pausesRead++;
    std::string answer = frame(0x207, be32(script.pauseReason));
    if (n < script.pauseAnswersDropped) {
        return {};
    }
    n -= script.pauseAnswersDropped;
    if (n < script.pauseAnswersLate) {
        if (script.lateAnswersInOrder) {
            holdLate(std::chrono::milliseconds(script.lateAnswerMs));
            return {answer};
        }
        sendLate(c, std::move(answer), std::chrono::milliseconds(script.lateAnswerMs));
        return {};
    }
    n -= script.pauseAnswersLate;
    if (n < script.pauseAnswersDoubled) {
        c->answerAgain.push_back(answer);
    }
    return {answer};
}

std::vector<std::string> LegacyPeer::answerJump(Connection* c, const std::string& p) {
    if (p.size() != 20 && p.size() != 24) {
        violation("jump of the wrong size");
        return {};
    }
    // A preview of the new position, one frame per channel; play and
    // step start at the position itself.
    std::vector<std::string> out = recordedFrames(
        c->script, p.size() == 24 ? wire::getBE<uint32_t>(p, 20) : c->playMask, std::max(c->playHour, 0), 0, 1);
    c->nextFrame = 0;
    return out;
}

std::vector<std::string> LegacyPeer::answerEventCalendar(Connection* c, const std::string& p) {
    const Script& script = c->script;
    if (p.size() != 12) {
        violation("event-calendar request of the wrong size");
        return {};
    }
    // The event calendar: the recording days.
    std::string dates;
    for (const auto& d : script.calendar) {
        dates += be16(static_cast<uint16_t>(d[0])) + u8s(d[1]) + u8s(d[2]);
    }
    return {frame(0x209, be32(static_cast<uint32_t>(script.calendar.size())) + dates)};
}

std::vector<std::string> LegacyPeer::answerContinuous(Connection* c, const Request& r) {
    if (r.type == 0x206 || r.type == 0x207) {
        takeTime(c);
    }
    switch (r.type) {
        case 0x201:
            return answerContinuousCalendar(c, r.payload);
        case 0x202:
            return answerContinuousTimeTable(c, r.payload);
        case 0x206:
            return answerContinuousPlay(c, r.payload);
        case 0x207:
            return answerContinuousPause(c, r.payload);
        default:
            return {};
    }
}

std::vector<std::string> LegacyPeer::answerContinuousCalendar(Connection* c, const std::string& p) {
    const Script::Continuous& recording = c->script.continuous;
    if (p.size() != 8 || p.compare(0, 4, p, 4, 4) > 0) {
        violation("calendar request of the wrong size or order");
        return {};
    }
    std::tm from{};
    from.tm_year = wire::getBE<uint16_t>(p, 0) - 1900;
    from.tm_mon = static_cast<uint8_t>(p[2]) - 1;
    from.tm_mday = static_cast<uint8_t>(p[3]);
    std::tm to{};
    to.tm_year = wire::getBE<uint16_t>(p, 4) - 1900;
    to.tm_mon = static_cast<uint8_t>(p[6]) - 1;
    to.tm_mday = static_cast<uint8_t>(p[7]);
    std::string dates;
    uint32_t count = 0;
    for (int64_t day = timegm(&from); day <= timegm(&to); day += 86400) {
        if (day < recording.to && day + 86400 > recording.from) {
            const std::tm d = civilOf(day);
            dates += be16(static_cast<uint16_t>(d.tm_year + 1900)) + u8s(d.tm_mon + 1) + u8s(d.tm_mday);
            ++count;
        }
    }
    return {frame(0x201, be32(count) + dates)};
}

std::vector<std::string> LegacyPeer::answerContinuousTimeTable(Connection* c, const std::string& p) {
    const Script::Continuous& recording = c->script.continuous;
    if (p.size() != 20) {
        violation("time-table request of the wrong size");
        return {};
    }
    if (!c->script.answerTimeTables) {
        return {};
    }
    // The section's whole span when it meets the asked interval: a
    // slice may run on past either end.
    const uint32_t mask = wire::getBE<uint32_t>(p, 16) & recording.channels;
    if (wireSeconds(p, 0) >= recording.to || wireSeconds(p, 8) < recording.from || mask == 0) {
        return {frame(0x202, be32(0))};
    }
    return {
        frame(0x202, be32(1) + be32(1) + wireDateTimeOf(recording.from) + wireDateTimeOf(recording.to) + be32(mask))};
}

std::vector<std::string> LegacyPeer::answerContinuousPlay(Connection* c, const std::string& p) {
    const Script& script = c->script;
    const Script::Continuous& recording = script.continuous;
    const auto play = playRequest(p);
    if (!play) {
        violation("malformed play request");
        return {};
    }
    const auto [type, backward, mask] = *play;
    std::vector<std::string> out;
    c->streaming = false;
    if (type == 3) {
        // The picture at the time, then a pause. The section's span holds
        // both its ends; a time the recording does not cover lies in no
        // section (0): the position moves before or past the recording, with
        // no picture.
        const uint32_t section = wire::getBE<uint32_t>(p, 28);
        const int64_t at = wireSeconds(p, 4);
        const bool inSection = at >= recording.from && at <= recording.to;
        const bool recorded = at >= recording.from && at < recording.to;
        if (section == 1 ? !inSection : (section != 0 || recorded)) {
            violation("jump to section " + std::to_string(section) + ", which the DVR does not have");
            return out;
        }
        c->placed = true;
        c->seekOnPlay = false;
        c->placedOutside = section != 1;
        if (section == 1) {
            c->shown = continuousFrameAt(recording, at);
            // Read from the key frame; the frames up to the time's are sent
            // unshown, unless the DVR decodes them unsent.
            if (draw(c, 2) == 0) {
                for (int64_t k = recording.keyAtOrBefore(c->shown); k < c->shown; ++k) {
                    out.push_back(continuousFrames(script, mask, k, false));
                }
            }
            out.push_back(continuousFrames(script, mask, c->shown));
        } else {
            c->shown = at < recording.from ? -1 : recording.frames();
        }
        out.push_back(frame(0x207, be32(script.jumpPauseReason)));
        return out;
    }
    const int64_t way = backward ? -1 : 1;
    if (c->shown < 0 && !c->placed) {
        // Nothing shown yet: from the start of the asked interval.
        c->shown = continuousFrameAt(recording, wireSeconds(p, 4)) - way;
    } else if (type == 1 && c->seekOnPlay) {
        // Back to the paused picture: from the key frame at or before it in
        // the play's direction, or, decoded unsent, from the frame after it.
        const int64_t paused = c->shown;
        if (draw(c, 2) == 0) {
            c->shown = (backward ? recording.backwardFrom(paused) : recording.keyAtOrBefore(paused)) - way;
        }
    }
    c->seekOnPlay = false;
    if (type == 2) {
        const int64_t next = c->shown + (backward ? -1 : 1);
        if (next >= 0 && next < recording.frames()) {
            out.push_back(continuousFrames(script, mask, next));
            c->shown = next;
            c->placedOutside = false;
        }
        return out;
    }
    const int64_t next = c->shown + way;
    if (c->placedOutside && (next < 0 || next >= recording.frames())) {
        // A jump put the position outside the recording, and nothing is
        // recorded the play's way: the play ends at once, with its pause.
        out.push_back(frame(0x207, be32(script.nothingRecordedPauseReason)));
        return out;
    }
    c->streaming = true;
    c->streamBackward = backward;
    c->streamMask = mask;
    c->streamBegun = std::chrono::steady_clock::now();
    c->streamFirst = next;
    c->streamFactor = std::clamp<int64_t>(wire::getBE<uint32_t>(p, 28), 1, 64);
    return out;
}

std::vector<std::string> LegacyPeer::answerContinuousPause(Connection* c, const std::string& p) {
    if (p.size() != 12) {
        violation("pause request of the wrong size");
        return {};
    }
    // The position is the picture the client showed last: a play
    // goes on from there, not from what was sent ahead of it.
    c->streaming = false;
    if (wire::getBE<uint32_t>(p, 0) == 1 &&
        static_cast<int64_t>(wire::getBE<uint32_t>(p, 4)) < c->script.continuous.frames()) {
        c->shown = wire::getBE<uint32_t>(p, 4);
        c->seekOnPlay = true;
        c->placedOutside = false;
    }
    return pauseAnswer(c);
}

}  // namespace legacypeer
