// The recorded side of the Pravik back-end: search, playback control and
// record data (the calendar and a day's minutes).

#include <algorithm>
#include <climits>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"
#include "DIRALibrary/src/DIRA_Pravik/MDSIPravik.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikTables.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/MonotonicClock.h"

using namespace Pravik;

namespace {

// The DVR's playback channel lists carry channels 0 to 31, one word.
constexpr int kPlaybackWords = 1;

// After a jump (seconds): a DVR starts the new play at the jump's time, or
// at a key frame this close to it; frames of one play follow each other in
// its direction by less than kJumpFollowSeconds (more is a gap in the
// recording, or another play).
constexpr int64_t kJumpLeadSeconds = 2;
constexpr int64_t kJumpFollowSeconds = 10;
// A new play that carries on just where the frames before it were looks like
// them: its frames are taken once this much wall time has passed since it was
// asked for, while the ones of the play before have long been dropped unpaced.
constexpr int64_t kJumpWaitUs = 5000000;

int64_t PacingNowUs() { return MonotonicClock::Process(MonotonicClock::Reach::Pacing).NowUs(); }

// The pause reason of a play that found no recordings its way, as the other
// families report it.
constexpr int kPauseStopped = 3;
// The months a silent play's record check looks ahead of its own at most.
constexpr int kSilentCheckMonths = 120;

}  // namespace

// ---- search ----

void CMDSIPravik::ReportPause() {
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->pauseReasonReceived(PauseCauseUserRequest);
    }
}

eDIRAReturn CMDSIPravik::SetPlaybackWords(const ChannelSelection& channels) {
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client || !m_bSearchOpen.load()) {
        return DIRA_FAIL;
    }
    for (int i = 0; i < kPlaybackWords; ++i) {
        client->setPlaybackChannels(i, channels.Word(static_cast<size_t>(i)));
    }
    m_playbackWord.store(channels.Word(0));
    return DIRA_OK;
}

void CMDSIPravik::Seek(_DIRA_SYSTEMTIME time, const char* trace) {
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client) {
        return;
    }
    const uint64_t seconds = localTimeToSeconds(time, TimeZone());
    const SYSTEMTIME utc = SecondsToSystemTime(seconds);
    debugTrace(trace, utc.wHour, utc.wMinute, utc.wSecond);
    m_resumeFromShown.store(false);
    m_playing.store(false);
    // The frames on their way are judged by the jump before the play moves
    // on: a frame paced before that is stale, and the one being shown then is
    // waited for, so that no picture of the play before comes after the jump.
    AwaitJump(static_cast<int64_t>(seconds));
    m_pacer.Jump();
    m_pacer.AwaitHandedOn();
    // Nothing is shown of the position jumped to yet.
    m_lastShownSeconds.store(-1);
    m_seekSeconds.store(static_cast<int64_t>(seconds));
    client->seek(static_cast<int64_t>(seconds));
}

void CMDSIPravik::AwaitJump(int64_t seconds, std::optional<bool> forward) {
    LocalMutex lock(m_jumpMutex);
    if (!m_jump.awaiting) {
        m_jump.streamForward = m_playForward;
    }
    m_jump.awaiting = true;
    m_jump.target = seconds;
    m_jump.forward = forward.value_or(m_playForward);
    m_jump.sinceUs = PacingNowUs();
    m_jump.playAsked = false;
    m_jump.movedOn = false;
}

bool CMDSIPravik::OfThePlayAsked(int64_t seconds) {
    LocalMutex lock(m_jumpMutex);
    const int64_t last = m_jump.last;
    m_jump.last = seconds;
    if (!m_jump.awaiting) {
        return true;
    }
    // The new play sends nothing further behind the jump's time.
    const int64_t fromJump = m_jump.forward ? seconds - m_jump.target : m_jump.target - seconds;
    if (fromJump < -kJumpLeadSeconds) {
        return false;
    }
    // A frame that goes on from the last one received, in the direction of
    // the play before, is of that play unless it lies at the jump; when the
    // new play turns back, one at or past the jump's time the way the play
    // before went is that play's too (a play turned where the picture stood:
    // the new play's frames of that second go with them).
    const int64_t step = m_jump.streamForward ? seconds - last : last - seconds;
    const bool continues = last >= 0 && step >= 0 && step < kJumpFollowSeconds;
    const bool turnedPast = continues && fromJump <= 0 && m_jump.forward != m_jump.streamForward;
    const bool taken = (fromJump <= kJumpLeadSeconds && !turnedPast) || !continues ||
                       PacingNowUs() - m_jump.sinceUs >= kJumpWaitUs;
    if (taken) {
        m_jump.awaiting = false;
        m_jump.movedOn = fromJump > kJumpLeadSeconds;
    }
    return taken;
}

eDIRAReturn CMDSIPravik::StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int) {
    const eDIRAReturn result = SetPlaybackWords(channels);
    if (result != DIRA_OK) {
        return result;
    }
    Seek(time, "Set search channel and time [%d:%d:%d]\n");
    ReportPause();
    return DIRA_OK;
}

eDIRAReturn CMDSIPravik::SetSearchChannel(eDIRAStreamType, const ChannelSelection& channels) {
    // A play going on goes on with these channels: no pause to report.
    return SetPlaybackWords(channels);
}

eDIRAReturn CMDSIPravik::SetSearchTime(_DIRA_SYSTEMTIME time) {
    if (!SharedClient()) {
        return DIRA_FAIL;
    }
    Seek(time, "Set search time [%d:%d:%d]\n");
    ReportPause();
    return DIRA_OK;
}

void CMDSIPravik::PlayForward(DiraPlaySpeed speed) {
    debugTrace("Play forward : %d", static_cast<int>(std::min<unsigned>(speed.Value(), INT_MAX)));
    if (std::shared_ptr<PravikClient> client = SharedClient()) {
        Play(*client, PlaySpeed(true, speed.Bounded()));
    }
}

void CMDSIPravik::PlayBackward(DiraPlaySpeed speed) {
    if (std::shared_ptr<PravikClient> client = SharedClient()) {
        Play(*client, PlaySpeed(false, speed.Bounded()));
    }
}

// After a pause, or during a play when the new one turns back, the play
// seeks back to the last frame shown first (the DVR has streamed ahead of
// it, and the frames of the play before still on their way are dropped as
// after a jump): the call waits for two answers then, each within the answer
// limit and both within two of them from the call's start. A play that turns
// stops the play before first, and the picture of it being shown, if any,
// reaches the listener before the position is read. The pacer goes first:
// the DVR's first frames may come before its answer. The pacer paces at the
// speed's factor as every family does; the DVR's Speed is made from its play
// value, where 0 and 1 differ. Any play returns once the picture of the play
// before being shown has reached the listener.
void CMDSIPravik::Play(PravikClient& client, const PlaySpeed& speed) {
    bool turns = false;
    {
        LocalMutex lock(m_jumpMutex);
        turns = m_playForward != speed.forward();
    }
    const bool playing = m_playing.exchange(false);
    const bool fromShown = m_resumeFromShown.exchange(false) || (playing && turns);
    if (fromShown) {
        m_pacer.Pause();
        m_pacer.AwaitHandedOn();
    }
    const int64_t shown = m_lastShownSeconds.load();
    const bool resume = fromShown && shown >= 0;
    const Deadline call((resume ? 2 : 1) * PravikTiming::Current().answerLimitMs);
    if (resume) {
        AwaitJump(shown, speed.forward());
        m_pacer.Jump();
        client.seek(shown, call);
    }
    {
        LocalMutex lock(m_jumpMutex);
        // A jump the DVR took on to a recording after its time (its seek goes
        // forward to the nearest one) while the play before went on there:
        // the first play after it the other way starts at the jump's time, so
        // the frames from over there, on their way or sent from there, are
        // not its own.
        if (!m_jump.playAsked && m_jump.movedOn && m_jump.forward != speed.forward()) {
            m_jump.awaiting = true;
            m_jump.streamForward = m_jump.forward;
        }
        m_jump.playAsked = true;
        m_playForward = speed.forward();
        m_jump.forward = speed.forward();
        m_jump.sinceUs = PacingNowUs();
    }
    m_pacer.Play(speed);
    const uint64_t generation = m_pacer.Generation();
    client.play(speed.forward(), PlaySpeedField(speed), call);
    m_pacer.AwaitHandedOn();
    m_playing.store(true);
    // A forward play from a jump past the last recording: the DVR's seek
    // stays there, and its stream never starts.
    const int64_t from = m_seekSeconds.load();
    const uint32_t channels = m_playbackWord.load();
    LocalMutex lock(m_reportMutex);
    m_silentPlay.reset();
    if (speed.forward() && from >= 0 && channels != 0 && m_lastShownSeconds.load() < 0) {
        const int64_t dueUs = MonotonicClock::Process().NowUs() +
                              int64_t{PravikTiming::Current().silentPlayLimitMs} * 1000;
        m_silentPlay = SilentPlay{generation, dueUs, from, channels};
        m_reportCondition.signal();
    }
}

void CMDSIPravik::CheckSilentPlay() {
    std::optional<SilentPlay> play;
    {
        LocalMutex lock(m_reportMutex);
        if (!m_silentPlay || MonotonicClock::Process().NowUs() < m_silentPlay->dueUs) {
            return;
        }
        play = std::exchange(m_silentPlay, std::nullopt);
    }
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client || m_pacer.Generation() != play->generation || m_lastShownSeconds.load() >= 0) {
        return;
    }
    const Deadline deadline(PravikTiming::Current().recordQueryLimitMs);
    if (RecordedFrom(*client, play->seconds, play->channels, deadline).value_or(true)) {
        return;
    }
    // Reported under the play's own hand-on mark: a pause, jump, play or
    // close that comes meanwhile returns after the report, and one that came
    // before stops it.
    const CPlaybackPacer::HandingOn handing(m_pacer, play->generation);
    if (handing && m_lastShownSeconds.load() < 0 && m_pPlaybackListener != nullptr) {
        debugTrace("CMDSIPravik: nothing recorded after the play's time; reported stopped");
        m_pPlaybackListener->pauseReasonReceived(kPauseStopped);
    }
}

// The rest of the time's day second by second, the rest of its month day by
// day, then month after month up to the present one: the first recording
// found answers.
std::optional<bool> CMDSIPravik::RecordedFrom(PravikClient& client, int64_t seconds, uint32_t channels,
                                              const Deadline& deadline) {
    const TIME_ZONE_INFORMATION tz = TimeZone();
    const _DIRA_SYSTEMTIME at = secondsToLocalTime(static_cast<uint64_t>(seconds), tz);
    _DIRA_SYSTEMTIME midnight = at;
    midnight.wHour = midnight.wMinute = midnight.wSecond = midnight.wMilliseconds = 0;
    const int64_t dayStart = static_cast<int64_t>(localTimeToSeconds(midnight, tz));
    const std::time_t nowSeconds = std::time(nullptr);
    const _DIRA_SYSTEMTIME now = secondsToLocalTime(static_cast<uint64_t>(std::max<std::time_t>(nowSeconds, 0)), tz);
    const int askedMonth = at.wYear * 12 + at.wMonth - 1;
    const int lastMonth = std::max(askedMonth,
                                   std::min(now.wYear * 12 + now.wMonth - 1, askedMonth + kSilentCheckMonths));
    std::vector<uint8_t> table(PravikClientContext::kRecordTableSize);
    for (int channel = 0; channel < 32; ++channel) {
        if ((channels & (uint32_t{1} << channel)) == 0) {
            continue;
        }
        int length = 0;
        if (client.getRecordTable(channel, at.wYear, at.wMonth, at.wDay, tz, table.data(), &length, deadline) !=
            PravikOk) {
            return std::nullopt;
        }
        for (int64_t s = std::max<int64_t>(seconds - dayStart, 0); s < length; ++s) {
            if (table[size_t(s)] != 0) {
                return true;
            }
        }
        for (int month = askedMonth; month <= lastMonth; ++month) {
            uint32_t days = 0;
            if (client.getRecordDays(channel, month / 12, month % 12 + 1, tz, &days, deadline) != PravikOk) {
                return std::nullopt;
            }
            // The time's own month counts from the day after it.
            if (month == askedMonth) {
                days &= at.wDay >= 32 ? 0u : ~((uint32_t{1} << at.wDay) - 1);
            }
            if (days != 0) {
                return true;
            }
        }
    }
    return false;
}

// Frames the DVR sent before it took the pause are not shown, and the pause
// returns, and is reported, once the picture being shown when it came has
// reached the listener.
void CMDSIPravik::SearchPause() {
    m_playing.store(false);
    m_resumeFromShown.store(true);
    m_pacer.Pause();
    if (std::shared_ptr<PravikClient> client = SharedClient()) {
        client->pause();
    }
    m_pacer.AwaitHandedOn();
    ReportPause();
}

void CMDSIPravik::onSearchFrameDropped(int, uint8_t channel) {
    if (channel < kMaxStreamChannels) {
        m_searchKeyWanted.fetch_or(uint64_t{1} << channel);
    }
}

void CMDSIPravik::onRecvSearchFrame(int, LPPravikStreamFrame frame) {
    const eDIRACodecID codec = frameKindOf(frame->frameType());
    if (codec == DIRA_CODEC_NONE || frame->channel() >= kMaxStreamChannels || m_pPlaybackListener == nullptr) {
        return;
    }
    // Read before the frame is judged: a jump after this either finds the
    // frame stale or waits until it has been shown.
    const uint64_t paced = m_pacer.Generation();
    // Before the key gate: a key frame of the play before opens no channel.
    if (!OfThePlayAsked(static_cast<int64_t>(frame->time()))) {
        return;
    }
    if (!PassesKeyGate(m_searchKeyWanted, frame->channel(), codec, frame->payload(),
                       static_cast<uint32_t>(frame->payloadLength()))) {
        return;
    }
    constexpr int64_t kMicroseconds = 1000000;
    if (!m_pacer.WaitUntilDue(frame->channel(), static_cast<int64_t>(frame->time()) * kMicroseconds, paced)) {
        return;
    }
    const CPlaybackPacer::HandingOn handing(m_pacer, paced);
    if (!handing) {
        return;
    }
    m_lastShownSeconds.store(static_cast<int64_t>(frame->time()));
    const _DIRA_SYSTEMTIME time = secondsToLocalTime(frame->time(), TimeZone());
    m_pPlaybackListener->videoFrameReceived(m_nListenerID, codec, frame->channel(), time, frame->payload(),
                                            static_cast<unsigned>(frame->payloadLength()), false, 0, 0);
}

// ---- record data ----

eDIRAReturn CMDSIPravik::RequestRecordDay(unsigned year, unsigned month) {
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client || year > 9999 || month < 1 || month > 12) {
        return DIRA_FAIL;
    }
    const Deadline deadline(PravikTiming::Current().recordQueryLimitMs);
    const TIME_ZONE_INFORMATION tz = TimeZone();
    const int channels = std::min(CameraCount(), static_cast<int>(kMaxStreamChannels));
    uint32_t days = 0;
    bool answered = false;
    for (int channel = 0; channel < channels && !deadline.Passed(); ++channel) {
        uint32_t mask = 0;
        if (client->getRecordDays(channel, static_cast<int>(year), static_cast<int>(month), tz, &mask, deadline) ==
            PravikOk) {
            days |= mask;
            answered = true;
        }
    }
    if (!answered) {
        return DIRA_FAIL;
    }
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordDayReceived(m_nListenerID, static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                                               days);
    }
    ReportPause();
    return DIRA_OK;
}

eDIRAReturn CMDSIPravik::RequestRecordMinute(unsigned year, unsigned month, unsigned day) {
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
        return DIRA_FAIL;
    }
    const Deadline deadline(PravikTiming::Current().recordQueryLimitMs);
    const TIME_ZONE_INFORMATION tz = TimeZone();
    const int channels = std::min(CameraCount(), static_cast<int>(kMaxStreamChannels));
    std::vector<uint8_t> minutes(size_t{kMaxStreamChannels} * DIRA_MINUTES_PER_DAY, 0);
    std::vector<uint8_t> seconds(PravikClientContext::kRecordTableSize);
    bool answered = false;
    for (int channel = 0; channel < channels && !deadline.Passed(); ++channel) {
        int length = 0;
        if (client->getRecordTable(channel, static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), tz,
                                   seconds.data(), &length, deadline) != PravikOk) {
            continue;
        }
        answered = true;
        // A minute counts as recorded when any of its seconds is.
        uint8_t* row = minutes.data() + size_t(channel) * DIRA_MINUTES_PER_DAY;
        const int usable = std::min<int>(length, DIRA_MINUTES_PER_DAY * 60);
        for (int s = 0; s < usable; ++s) {
            if (seconds[size_t(s)] != 0) {
                row[s / 60] = 1;
            }
        }
    }
    if (!answered) {
        return DIRA_FAIL;
    }
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordMinuteReceived(m_nListenerID, static_cast<uint16_t>(year),
                                                  static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                                                  static_cast<uint8_t>(kMaxStreamChannels), minutes.data(), 0);
    }
    ReportPause();
    return DIRA_OK;
}
