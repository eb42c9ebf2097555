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
#include "DIRALibrary/src/DIRAFramework/ListenerCall.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/MonotonicClock.h"
#include "mediakit/codec/KeyFrame.h"

using namespace Pravik;

namespace {

// The DVR's playback channel lists carry channels 0 to 31, one word.
constexpr int kPlaybackWords = 1;

int64_t PacingNowUs() { return MonotonicClock::Process(MonotonicClock::Reach::Pacing).NowUs(); }

// The pause reason of a play that found no recordings its way, as the other
// families report it.
constexpr int kPauseStopped = 3;

}  // namespace

// ---- search ----

void CMDSIPravik::ReportPause() {
    if (m_pPlaybackListener != nullptr) {
        CallListener("pause", [&] { m_pPlaybackListener->pauseReasonReceived(PauseCauseUserRequest); });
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
    const PravikTimedLock::Hold control(m_controlLock, Deadline(2 * PravikTiming::Current().answerLimitMs));
    m_resumeFromShown.store(false);
    m_playing.store(false);
    m_silentPlay.Disarm();
    // The frames on their way are judged by the jump before the play moves
    // on: a frame paced before that is stale, and the one being shown then is
    // waited for, so that no picture of the play before comes after the jump.
    m_watch.Jump(static_cast<int64_t>(seconds), std::nullopt, PacingNowUs(), Deadline::NowUs());
    m_pacer.Jump();
    m_pacer.AwaitHandedOn();
    m_seekSeconds.store(static_cast<int64_t>(seconds));
    client->seek(static_cast<int64_t>(seconds));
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
// seeks back to the last picture shown first (the DVR has streamed ahead of
// it, and the frames of the play before still on their way are dropped as
// after a jump): the DVR lands on a key frame at or before it, and the
// frames from there up to each channel's last picture are handed on at once,
// the rest paced from there. One that goes on the same way during a play
// does so too where the recording has groups of pictures (the new play's
// first frame, a key frame, is told from the frames on their way); where it
// has none it takes the frames on their way, which go on from the picture
// shown. The call waits for two answers then, each within the answer limit
// and both within two of them from the call's start. A play that stops the
// one before waits for the picture of it being shown, if any, to reach the
// listener before the position is read. The pacer goes first: the DVR's
// first frames may come before its answer. The pacer paces at the speed's
// factor as every family does; the DVR's Speed is made from its play value,
// where 0 and 1 differ. Any play returns once the picture of the play before
// being shown has reached the listener. A silent play is watched from there.
void CMDSIPravik::Play(PravikClient& client, const PlaySpeed& speed) {
    const uint32_t answerMs = PravikTiming::Current().answerLimitMs;
    const PravikTimedLock::Hold control(m_controlLock, Deadline(2 * answerMs));
    const bool playing = m_playing.exchange(false);
    const bool fromShown = m_resumeFromShown.exchange(false) ||
                           (playing && (m_watch.Forward() != speed.forward() || m_watch.Grouped()));
    if (fromShown) {
        m_pacer.Pause();
        m_pacer.AwaitHandedOn();
    }
    const std::optional<int64_t> back = fromShown ? m_watch.Resume(speed.forward(), PacingNowUs(), Deadline::NowUs())
                                                  : std::nullopt;
    const Deadline call((back ? 2 : 1) * answerMs);
    if (back) {
        m_pacer.Jump();
        client.seek(*back, call);
    }
    m_watch.Play(speed.forward(), PacingNowUs(), Deadline::NowUs());
    // The DVR's stream starts afresh at the seek: so does the pace.
    CResumePoint::Start(m_pacer, speed, false);
    const uint64_t generation = m_pacer.Generation();
    const int64_t askedUs = Deadline::NowUs();
    m_lastPictureUs.store(askedUs);
    client.play(speed.forward(), PlaySpeedField(speed), call);
    m_pacer.AwaitHandedOn();
    m_playing.store(true);
    if (m_playbackWord.load() != 0 && (m_seekSeconds.load() >= 0 || back)) {
        m_silentPlay.Arm({generation, speed.forward(), m_playbackWord.load()}, askedUs);
        m_reporter.Wake();
    }
}

std::optional<int64_t> CMDSIPravik::SilentPlayDueUs() { return m_silentPlay.DueUs(); }

void CMDSIPravik::CheckSilentPlay() {
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client) {
        m_silentPlay.Disarm();
        return;
    }
    // Where the play stands: from its last picture on its way, or from its
    // jump's time when it has shown none since.
    const std::optional<uint64_t> stopped = m_silentPlay.Check(*client, TimeZone(), [this](uint64_t generation) {
        PravikSilentPlay::Standing standing;
        standing.inForce = m_pacer.Generation() == generation;
        standing.lastPictureUs = m_lastPictureUs.load();
        const std::optional<int64_t> shown = m_watch.LastShown();
        standing.from = shown ? *shown + (m_watch.Forward() ? 1 : -1) : m_seekSeconds.load();
        return standing;
    });
    if (!stopped) {
        return;
    }
    // The play reported stopped is ended as a pause ends it, so that no
    // picture of it follows the report (a DVR whose record data could not
    // tell may still come back to it); a later play goes on from the
    // picture shown. A play, jump or pause asked meanwhile has ended it
    // already, and nothing is reported of it.
    uint64_t ended = 0;
    {
        const PravikTimedLock::Hold control(m_controlLock, Deadline(2 * PravikTiming::Current().answerLimitMs));
        if (!control.held() || m_pacer.Generation() != *stopped) {
            return;
        }
        m_playing.store(false);
        m_resumeFromShown.store(true);
        m_silentPlay.Disarm();
        m_pacer.Pause();
        client->pause();
        m_pacer.AwaitHandedOn();
        ended = m_pacer.Generation();
    }
    // Reported under the ended play's own hand-on mark: a pause, jump, play
    // or close that comes meanwhile returns after the report, and one that
    // came before stops it.
    const CPlaybackPacer::HandingOn handing(m_pacer, ended);
    if (handing && m_pPlaybackListener != nullptr) {
        debugTrace("CMDSIPravik: nothing recorded the play's way; reported stopped");
        CallListener("stopped", [&] { m_pPlaybackListener->pauseReasonReceived(kPauseStopped); });
    }
}

// Frames the DVR sent before it took the pause are not shown, and the pause
// returns, and is reported, once the picture being shown when it came has
// reached the listener.
void CMDSIPravik::SearchPause() {
    {
        const PravikTimedLock::Hold control(m_controlLock, Deadline(2 * PravikTiming::Current().answerLimitMs));
        m_playing.store(false);
        m_resumeFromShown.store(true);
        m_silentPlay.Disarm();
        m_pacer.Pause();
        if (std::shared_ptr<PravikClient> client = SharedClient()) {
            client->pause();
        }
        m_pacer.AwaitHandedOn();
    }
    ReportPause();
}

void CMDSIPravik::onSearchFrameDropped(int, uint8_t channel) {
    if (channel < kMaxStreamChannels) {
        m_searchKeyWanted.fetch_or(uint64_t{1} << channel);
    }
}

// A frame is judged by the play watch before the key gate (a key frame of
// the play before opens no channel): of the play before, it is dropped; shown
// before the play started, it is handed on at once; else paced.
void CMDSIPravik::onRecvSearchFrame(int, LPPravikStreamFrame frame) {
    // However the frame goes, the watch learns when the reading was done
    // with it: a stream that has gone quiet ends the play before.
    struct Handled {
        PravikPlayWatch& watch;
        ~Handled() { watch.Handled(Deadline::NowUs()); }
    } const handled{m_watch};
    const eDIRACodecID codec = frameKindOf(frame->frameType());
    if (codec == DIRA_CODEC_NONE || frame->channel() >= kMaxStreamChannels || m_pPlaybackListener == nullptr) {
        return;
    }
    // Read before the frame is judged: a jump after this either finds the
    // frame stale or waits until it has been shown.
    const uint64_t paced = m_pacer.Generation();
    const uint8_t channel = frame->channel();
    const uint32_t size = static_cast<uint32_t>(frame->payloadLength());
    const PravikPlayWatch::Judged judged = m_watch.Judge(channel, frame->time(),
                                                         isVideoKeyFrame(codec, frame->payload(), size), PacingNowUs());
    if (judged.verdict == PravikPlayWatch::Verdict::Drop ||
        !PassesKeyGate(m_searchKeyWanted, channel, codec, frame->payload(), size)) {
        return;
    }
    constexpr int64_t kMicroseconds = 1000000;
    const int64_t timeUs = static_cast<int64_t>(frame->time()) * kMicroseconds;
    if (!CResumePoint::Due(m_pacer, channel, timeUs, paced, judged.verdict == PravikPlayWatch::Verdict::AtOnce)) {
        return;
    }
    const CPlaybackPacer::HandingOn handing(m_pacer, paced);
    if (!handing) {
        return;
    }
    if (judged.verdict == PravikPlayWatch::Verdict::Paced) {
        m_watch.Shown(channel, frame->time(), judged);
    }
    m_lastPictureUs.store(Deadline::NowUs());
    const _DIRA_SYSTEMTIME time = secondsToLocalTime(frame->time(), TimeZone());
    CallListener("recorded picture", [&] {
        m_pPlaybackListener->videoFrameReceived(m_nListenerID, codec, channel, time, frame->payload(), size, false, 0,
                                                0);
    });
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
        CallListener("record days", [&] {
            m_pPlaybackListener->recordDayReceived(m_nListenerID, static_cast<uint16_t>(year),
                                                   static_cast<uint8_t>(month), days);
        });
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
        CallListener("record minutes", [&] {
            m_pPlaybackListener->recordMinuteReceived(m_nListenerID, static_cast<uint16_t>(year),
                                                      static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                                                      static_cast<uint8_t>(kMaxStreamChannels), minutes.data(), 0);
        });
    }
    ReportPause();
    return DIRA_OK;
}
