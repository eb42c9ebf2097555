/*
 * Keeps one armed play with a due time and, once that has passed, decides whether its silence
 * means the play is over. Check works on a copy of the armed play, so that the DVR can be asked
 * without the lock, and writes the outcome back through Update. Look walks the record data span by
 * span and channel by channel with a cursor; the cursor is stored with the armed play, so a later
 * Check can go on where an unanswered query stopped.
 */
#include "DIRALibrary/src/DIRA_Pravik/PravikSilentPlay.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "DIRALibrary/src/DIRA_Pravik/PravikTables.h"
#include "basekit/logging/Log.h"

namespace Pravik {

namespace {

// As many as Play::channels has bits.
constexpr int kPlaybackChannels = 32;
constexpr int64_t kUsPerMs = 1000;
// Nothing is recorded before January 1970.
constexpr int kFirstMonth = 1970 * 12;

// A month as a count of months since year 0.
int MonthOf(const _DIRA_SYSTEMTIME& t) { return t.wYear * 12 + t.wMonth - 1; }

}  // namespace

void PravikSilentPlay::Arm(const Play& play, int64_t nowUs) {
    const int64_t limitUs = int64_t{PravikTiming::Current().silentPlayLimitMs} * kUsPerMs;
    LocalMutex lock(m_mutex);
    // Replaces whatever was armed before; the zero check start makes the first query begin with a
    // fresh cursor.
    m_armed = Armed{play, nowUs + limitUs, 0, 0, {}};
}

void PravikSilentPlay::Disarm() {
    LocalMutex lock(m_mutex);
    m_armed.reset();
}

std::optional<int64_t> PravikSilentPlay::DueUs() {
    LocalMutex lock(m_mutex);
    if (!m_armed) {
        return std::nullopt;
    }
    return m_armed->dueUs;
}

void PravikSilentPlay::Update(uint64_t generation, const std::optional<Armed>& next) {
    LocalMutex lock(m_mutex);
    // The play may have been disarmed or replaced while the DVR was asked; writing back then would
    // revive the old one or overwrite the new.
    if (m_armed && m_armed->play.generation == generation) {
        m_armed = next;
    }
}

std::optional<uint64_t> PravikSilentPlay::Check(PravikClient& client, const TIME_ZONE_INFORMATION& tz,
                                                const std::function<Standing(uint64_t generation)>& stand) {
    const int64_t now = Deadline::NowUs();
    std::optional<Armed> armed;
    {
        LocalMutex lock(m_mutex);
        if (!m_armed || now < m_armed->dueUs) {
            return std::nullopt;
        }
        armed = m_armed;
    }
    const uint64_t generation = armed->play.generation;
    const PravikLimits limits = PravikTiming::Current();
    const int64_t limitUs = int64_t{limits.silentPlayLimitMs} * kUsPerMs;
    const Standing standing = stand(generation);
    if (!standing.inForce) {
        Update(generation, std::nullopt);
        return std::nullopt;
    }
    // With a limit of 4 s, a last picture at 10 s and now at 12 s, the check moves to 14 s.
    if (standing.lastPictureUs + limitUs > now) {
        // Pictures came meanwhile: silent for the limit from the last one.
        armed->dueUs = standing.lastPictureUs + limitUs;
        armed->checkSinceUs = 0;
        Update(generation, armed);
        return std::nullopt;
    }
    // However the record data answers, a play silent this long is ended.
    const int64_t mostUs = standing.lastPictureUs + int64_t{limits.silentPlayMostMs} * kUsPerMs;
    // Counted from the last picture, so checks that find a recording and start over do not extend
    // it.
    if (now >= mostUs) {
        debugTrace("PravikSilentPlay: no picture for %u ms whatever the record data says; reported stopped",
                   limits.silentPlayMostMs);
        Update(generation, std::nullopt);
        return generation;
    }
    // A retry from the same second keeps its start and cursor, so the bound below runs from the
    // check's first query, not from the latest one.
    if (armed->checkSinceUs == 0 || armed->from != standing.from) {
        armed->checkSinceUs = now;
        armed->from = standing.from;
        armed->cursor = Cursor{};
    }
    const Deadline bound = Deadline::After(armed->checkSinceUs, limits.silentPlayCheckMs);
    // The cursor is advanced in place in the copy, which is how the retry stored below knows where
    // to go on.
    switch (Look(client, tz, *armed, armed->cursor, bound, [&] { return stand(generation).inForce; })) {
        case Found::Nothing:
            Update(generation, std::nullopt);
            return generation;
        case Found::Recorded:
            // The DVR has more to send: its silence is checked again later,
            // and at the latest once it has lasted the most a play is given.
            armed->dueUs = std::min(Deadline::NowUs() + limitUs, mostUs);
            armed->checkSinceUs = 0;
            Update(generation, armed);
            return std::nullopt;
        case Found::Ended:
            Update(generation, std::nullopt);
            return std::nullopt;
        case Found::NoAnswer:
            break;
    }
    if (bound.Passed()) {
        debugTrace("PravikSilentPlay: the record data told nothing within %u ms; the silent play is reported stopped",
                   bound.LimitMs());
        Update(generation, std::nullopt);
        return generation;
    }
    // The retry falls no later than the end of the check's time: with 400 ms left it comes after
    // 400 ms, not after kRetryMs.
    const int64_t boundEndUs = armed->checkSinceUs + int64_t{limits.silentPlayCheckMs} * kUsPerMs;
    armed->dueUs = std::min(Deadline::NowUs() + int64_t{kRetryMs} * kUsPerMs, boundEndUs);
    Update(generation, armed);
    return std::nullopt;
}

PravikSilentPlay::Found PravikSilentPlay::Look(PravikClient& client, const TIME_ZONE_INFORMATION& tz,
                                               const Armed& armed, Cursor& cursor, const Deadline& deadline,
                                               const std::function<bool()>& inForce) {
    const bool forward = armed.play.forward;
    const _DIRA_SYSTEMTIME at = secondsToLocalTime(static_cast<uint64_t>(std::max<int64_t>(armed.from, 0)), tz);
    _DIRA_SYSTEMTIME midnight = at;
    midnight.wHour = midnight.wMinute = midnight.wSecond = midnight.wMilliseconds = 0;
    // Seconds from local midnight, the index into the day's table: 01:00:05 gives 3605 on a day
    // without a clock change.
    const int64_t intoDay = std::max<int64_t>(armed.from, 0) - static_cast<int64_t>(localTimeToSeconds(midnight, tz));
    // Going forward, no further than the present month.
    const std::time_t nowSeconds = std::max<std::time_t>(std::time(nullptr), 0);
    const int present = MonthOf(secondsToLocalTime(static_cast<uint64_t>(nowSeconds), tz));
    // From November 2023 with the present in February 2024 this gives 3, so spans 0 to 4 are
    // asked. A start in the present month, or after it, gives 0 and leaves just the day and the
    // rest of its month.
    const int months = forward ? std::clamp(present - MonthOf(at), 0, kMonths) : kMonths;
    std::vector<uint8_t> table(PravikClientContext::kRecordTableSize);
    // The channel is reset only when the span moves on, not on entry, so a resumed check starts at
    // the channel that got no answer.
    for (; cursor.span < 2 + months; ++cursor.span, cursor.channel = 0) {
        for (; cursor.channel < kPlaybackChannels; ++cursor.channel) {
            if ((armed.play.channels & (uint32_t{1} << cursor.channel)) == 0) {
                continue;
            }
            // Asked again before each query, as a play may end during the one before.
            if (!inForce()) {
                return Found::Ended;
            }
            bool recorded = false;
            int result = PravikOk;
            if (cursor.span == 0) {
                // The time's own day, second by second from it on its way.
                int length = 0;
                result = client.getRecordTable(cursor.channel, at.wYear, at.wMonth, at.wDay, tz, table.data(), &length,
                                               deadline);
                // The starting second counts both ways: at 3605, forward reads from 3605 to the
                // table's length, backward from 0 to 3605 inclusive, hence the + 1.
                const int64_t first = forward ? std::max<int64_t>(intoDay, 0) : 0;
                const int64_t end = forward ? length : std::min<int64_t>(intoDay + 1, length);
                for (int64_t s = first; result == PravikOk && s < end && !recorded; ++s) {
                    recorded = table[size_t(s)] != 0;
                }
            } else {
                // The rest of its month day by day, then whole months.
                const int month = MonthOf(at) + (cursor.span == 1 ? 0 : (forward ? 1 : -1) * (cursor.span - 1));
                if (month < kFirstMonth) {
                    continue;
                }
                uint32_t days = 0;
                result = client.getRecordDays(cursor.channel, month / 12, month % 12 + 1, tz, &days, deadline);
                if (cursor.span == 1) {
                    // Bit n is day n + 1: the days after the time's, or before it.
                    const uint32_t upTo = at.wDay >= 32 ? ~0u : (uint32_t{1} << at.wDay) - 1;
                    days &= forward ? ~upTo : upTo >> 1;
                }
                recorded = result == PravikOk && days != 0;
            }
            if (result != PravikOk) {
                // The cursor still points at this channel, so the retry repeats this very query.
                return Found::NoAnswer;
            }
            // One channel with a recording is enough; the others are not asked.
            if (recorded) {
                return Found::Recorded;
            }
        }
    }
    // Reached once every chosen channel has answered for each span without a recording, or at once
    // when no channel is chosen.
    return Found::Nothing;
}

}  // namespace Pravik
