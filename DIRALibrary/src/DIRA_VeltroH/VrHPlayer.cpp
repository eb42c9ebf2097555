// Search and playback of a VeltroH site: play, step, pause and stop, the
// pacing and flow control of recorded frames (over VrHPlayback), the search
// frame buffering, and the recording calendars.

#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/ListenerCall.h"
#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"
#include "DIRALibrary/src/DIRA_VeltroH/VeltroHLimits.h"
#include "basekit/thread/Deadline.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "mediakit/codec/KeyFrame.h"

namespace VrH {

namespace {

int SecondsOfDay(const _DIRA_SYSTEMTIME& t) { return t.wHour * 3600 + t.wMinute * 60 + t.wSecond; }

int64_t MillisecondsOf(const _DIRA_SYSTEMTIME& t) {
    return static_cast<int64_t>(SystemTimeToSeconds(t)) * 1000 + t.wMilliseconds;
}

}  // namespace

CVeltroHPlayer::CVeltroHPlayer(CVeltroHSession& search, const CVeltroHSite& site, IPlaybackListener* const& listener,
                               const int32_t& listenerId)
    : m_session(search), m_site(site), m_listener(listener), m_listenerId(listenerId) {
    std::memset(&m_stSearchTime, 0, sizeof(m_stSearchTime));
    std::memset(&m_stJumpTime, 0, sizeof(m_stJumpTime));
}

void CVeltroHPlayer::ReportPause(int reason) {
    if (m_listener == nullptr) return;
    // A listener that throws loses this report alone: the delivery thread,
    // which tells the end of the recordings, goes on for the next play.
    CallListener("pause report", [&] { m_listener->pauseReasonReceived(reason); });
}

CVeltroHPlayer::~CVeltroHPlayer() { StopDelivery(); }

void CVeltroHPlayer::WakePacing() {
    m_pacer.Pause();
    // A reader waiting for room looks at whether its session is ending.
    m_searchFrameBuffering.WakeWaiter();
}

bool CVeltroHPlayer::CreateBuffering() {
    if (!m_searchFrameBuffering.Create(VeltroHBuffers::Current().searchFrameBytes)) return false;
    return StartDelivery(true);
}

bool CVeltroHPlayer::StartDelivery(bool afterStop) {
    {
        LocalMutex lock(m_deliveryMutex);
        if (m_deliveryRunning || (!afterStop && m_deliveryStop)) return true;
    }
    // A run stopped from its own thread ends before the next starts.
    m_deliveryThread.join();
    LocalMutex lock(m_deliveryMutex);
    if (m_deliveryRunning || (!afterStop && m_deliveryStop)) return true;
    m_deliveryStop = false;
    m_deliveryDue = false;
    try {
        m_deliveryThread.start();
    } catch (Exception& e) {
        debugTrace("%s - %s", "StartDelivery", e.message());
        return false;
    }
    m_deliveryRunning = true;
    return true;
}

void CVeltroHPlayer::DestroyBuffering() {
    StopDelivery();
    m_searchFrameBuffering.Destroy();
}

void CVeltroHPlayer::StopDelivery() {
    bool running = false;
    {
        LocalMutex lock(m_deliveryMutex);
        running = std::exchange(m_deliveryRunning, false);
        if (running) {
            m_deliveryStop = true;
            m_deliveryWake.signal();
        }
    }
    if (running) {
        // A frame waiting to be due is dropped at once.
        m_pacer.Pause();
    }
    // Stopped from its own thread (a close from a picture's report), the
    // thread goes on to the end of its pass and is joined by the next stop,
    // the destructor's at the latest, or the next start.
    m_deliveryThread.join();
}

void CVeltroHPlayer::WakeDelivery() {
    LocalMutex lock(m_deliveryMutex);
    m_deliveryDue = true;
    m_deliveryWake.signal();
}

bool CVeltroHPlayer::DeliveryStopping() {
    LocalMutex lock(m_deliveryMutex);
    return m_deliveryStop;
}

void CVeltroHPlayer::DeliveryLoop() {
    // However the loop ends, the next CreateBuffering finds it not running
    // and starts another.
    struct Ended {
        CVeltroHPlayer& player;
        ~Ended() {
            LocalMutex lock(player.m_deliveryMutex);
            player.m_deliveryRunning = false;
        }
    } ended{*this};
    // The loop hands frames to the listener throughout; a throw that still
    // escapes it ends this delivery only, never the process.
    CallListener("the rest of the delivery", [this] { DeliverUntilStopped(); });
}

void CVeltroHPlayer::DeliverUntilStopped() {
    for (;;) {
        {
            LocalMutex lock(m_deliveryMutex);
            while (!m_deliveryStop && !m_deliveryDue) m_deliveryWake.wait();
            if (m_deliveryStop) return;
            m_deliveryDue = false;
        }
        DeliverBufferedFrames();
        if (m_endOfRecording.load() != 0) {
            // What the last channel's end released is shown before the end is told.
            DeliverBufferedFrames();
            ReportEndOfRecording();
        }
    }
}

bool CVeltroHPlayer::isJumpMinute(_DIRA_SYSTEMTIME time) {
    LocalMutex lock(m_searchTimeMutex);
    return time.wHour == m_stJumpTime.wHour && time.wMinute == m_stJumpTime.wMinute;
}

bool CVeltroHPlayer::isNearJumpTime(_DIRA_SYSTEMTIME time) {
    LocalMutex lock(m_searchTimeMutex);
    return SecondsOfDay(m_stJumpTime) - SecondsOfDay(time) <= 30;
}

void CVeltroHPlayer::BalanceVODLoad() {
    // Both threads balance: the reader as counts grow, the delivery as they
    // fall. A pause overtaken by the resume decided after it would leave the
    // channel paused at the DVR with nothing buffered.
    LocalMutex order(m_balanceMutex);
    const auto requests = m_playback.Balance([this](unsigned c) { return m_searchFrameBuffering.Count(c); });
    for (const auto& [channel, resume] : requests) {
        const uint32_t bit = 1u << channel;
        m_flowHeld = resume ? m_flowHeld & ~bit : m_flowHeld | bit;
    }
    SendVODPauses();
}

uint32_t CVeltroHPlayer::SendVODPauses() {
    // A stream is held while the flow control or the user's pause wants it
    // held: the flow control resumes no stream the user paused, and the
    // user's play resumes none the flow control holds.
    const uint32_t held = m_flowHeld | (m_userPaused.load() && !m_resuming ? m_dwPlayChannels.load() : 0u);
    const uint32_t changed = held ^ m_vodPaused;
    uint32_t sent = 0;
    for (unsigned c = 0; c < kMaxChannels; ++c) {
        const uint32_t bit = 1u << c;
        if ((changed & bit) == 0) continue;
        VrH::ReqPauseVODChannel request;
        request.byChannel = static_cast<uint8_t>(c);
        request.bResume = (held & bit) == 0;
        {
            // Counted before the send: the answer may come before Send returns.
            LocalMutex answers(m_pauseAnswerMutex);
            ++m_vodRequests[c];
        }
        if (m_session.Send(&request)) {
            sent |= bit;
        } else {
            LocalMutex answers(m_pauseAnswerMutex);
            --m_vodRequests[c];
        }
    }
    m_vodPaused = held;
    return sent;
}

void CVeltroHPlayer::AwaitVODAnswers(uint32_t sent) {
    LocalMutex answers(m_pauseAnswerMutex);
    m_pauseAnswersAwaited = 0;
    for (unsigned c = 0; c < kMaxChannels; ++c) {
        if ((sent & (1u << c)) != 0 && m_vodAnswers[c] < m_vodRequests[c]) m_pauseAnswersAwaited |= 1u << c;
    }
}

void CVeltroHPlayer::ForgetVODPauses() {
    LocalMutex order(m_balanceMutex);
    m_userPaused = false;
    m_resuming = false;
    m_flowHeld = 0;
    m_vodPaused = 0;
}

bool CVeltroHPlayer::HoldVODStreams() {
    const uint32_t channels = m_dwPlayChannels.load();
    const int mode = m_playback.Mode();
    if (channels == 0 || (mode != 1 && mode != 2) || m_dwChannelsWithFiles.load() == 0) return false;
    if (m_userPaused.load()) return true;
    {
        LocalMutex order(m_balanceMutex);
        m_userPaused = true;
        // A stream the flow control paused before stays held: its answer
        // may come behind the frames the DVR sent before it, which the
        // paused delivery does not make room for.
        AwaitVODAnswers(SendVODPauses());
    }
    // Set before the pacer's pause: the frame the delivery waits for is put
    // back, not dropped. The picture being shown is waited for by the caller.
    m_pacer.Pause();
    return true;
}

bool CVeltroHPlayer::GoOn(const PlaySpeed& speed, uint32_t mask) {
    const uint32_t channels = m_dwPlayChannels.load();
    const VrH::sSearchMetaInfo info = m_playback.SearchMetaInfo();
    if (channels == 0 || channels != mask || info.nMode != VrH::PlayMode(speed, false) || !(info.speed == speed) ||
        m_dwChannelsWithFiles.load() == 0 || m_positionSet.load() || m_playSession != m_sessionCount.load()) {
        return false;
    }
    // Asked again while it plays: it goes on as it is.
    if (!m_userPaused.load()) return true;
    // A DVR that does not say it held every stream is asked afresh.
    if (!DvrAnsweredEvery()) return false;
    // The held streams are resumed, the delivery still paused: a DVR that
    // refuses the resume, or does not answer it in time, keeps them held, and
    // the play is opened afresh at the picture shown, nothing shown between.
    {
        LocalMutex order(m_balanceMutex);
        m_resuming = true;
        AwaitVODAnswers(SendVODPauses());
    }
    // A new connection meanwhile has none of the streams.
    if (!DvrAnsweredEvery() || m_playSession != m_sessionCount.load()) {
        debugTrace("VeltroH - the DVR did not resume the held streams: the play is opened afresh");
        return false;
    }
    debugTrace("VELTRO H - PLAY ON");
    {
        // A channel the DVR sent behind the others catches up at once, up
        // to the picture shown: the pace starts after it, as a play's from
        // its start.
        LocalMutex play(m_playMutex);
        LocalMutex lock(m_searchTimeMutex);
        PlayFrom(MillisecondsOf(m_stSearchTime), speed.forward());
    }
    CResumePoint::Start(m_pacer, speed, true);
    {
        LocalMutex order(m_balanceMutex);
        m_userPaused = false;
        m_resuming = false;
        SendVODPauses();
    }
    WakeDelivery();
    return true;
}

void CVeltroHPlayer::PlayFrom(int64_t ms, bool forward) {
    m_playStart.Play(forward, 0);
    m_playStart.GoOnFrom(CResumePoint::Place{ms * 1000, 0});
}

bool CVeltroHPlayer::DvrAnsweredEvery() {
    const Deadline bound(kPauseAnswerWaitMs);
    LocalMutex answers(m_pauseAnswerMutex);
    while (m_pauseAnswersAwaited != 0 && !m_pauseRefused) {
        if (!bound.Wait(m_pauseAnswerMutex, m_pauseAnswered)) break;
    }
    return m_pauseAnswersAwaited == 0 && !m_pauseRefused;
}

bool CVeltroHPlayer::HeldForTest() {
    if (!m_userPaused.load()) return false;
    LocalMutex answers(m_pauseAnswerMutex);
    return m_pauseAnswersAwaited == 0 && !m_pauseRefused;
}

void CVeltroHPlayer::OnVODPauseAnswered(std::optional<uint8_t> channel, bool refused) {
    LocalMutex answers(m_pauseAnswerMutex);
    // A refusal that names no channel answers none: the wait ends on the
    // refusal alone.
    if (refused) m_pauseRefused = true;
    if (channel && *channel == VrH::ReqPauseVODChannel::kEveryChannel) {
        m_pauseAnswersAwaited = 0;
        std::copy(std::begin(m_vodRequests), std::end(m_vodRequests), std::begin(m_vodAnswers));
    } else if (channel && *channel < kMaxChannels) {
        // The DVR answers in order: the channel's last request is answered
        // once as many answers as requests have come.
        uint32_t& answered = m_vodAnswers[*channel];
        if (answered < m_vodRequests[*channel]) ++answered;
        if (answered >= m_vodRequests[*channel]) m_pauseAnswersAwaited &= ~(1u << *channel);
    }
    m_pauseAnswered.broadcast();
}

bool CVeltroHPlayer::KeepForResume(CSearchFrameBuffering::sSequentialSearchFrame& frame, uint64_t serial) {
    LocalMutex play(m_playMutex);
    // A play or stop since the frame was taken has emptied, or will empty,
    // the buffering: the frame is its no more.
    if (!m_userPaused.load() || m_playSerial.load() != serial) return false;
    m_searchFrameBuffering.Restore(frame);
    return true;
}

bool CVeltroHPlayer::OpenVODChannel(unsigned char channel, SYSTEMTIME time, unsigned char direction) {
    VrH::ReqOpenVODChannel request;
    request.byStreamKind = VrH::ReqOpenVODChannel::kPlayback;
    request.byChannel = channel;
    request.dwDate = (time.wYear % 10000u) * 10000u + (time.wMonth % 100u) * 100u + (time.wDay % 100u);
    request.dwTime = (time.wHour % 100u) * 10000u + (time.wMinute % 100u) * 100u + (time.wSecond % 100u);
    request.bFlag = false;
    request.byDirection = direction;
    return m_session.Send(&request);
}

void CVeltroHPlayer::StartVODSearch(const PlaySpeed& speed, bool step) {
    if (m_session.State() != 2) {
        ReportPause(PauseCauseSessionNotReady);
        return;
    }
    // A delivery that ended on its own (nothing stopped it) is started again.
    (void)StartDelivery(false);
    const bool forward = speed.forward();
    const uint8_t direction = forward ? VrH::ReqOpenVODChannel::kForward : VrH::ReqOpenVODChannel::kBackward;
    SYSTEMTIME t;
    // A pause or another play from another thread goes before or after this
    // one as a whole, never between its steps.
    uint32_t mask = 0;
    uint32_t withFiles = 0;
    uint64_t serial = 0;
    {
        LocalMutex control(m_controlMutex);
        mask = m_dwSearchChannelMask.load();
        // The play in force asked for again, or after the user's pause: the
        // DVR's streams go on where they are, nothing sent again.
        if (!step && GoOn(speed, mask)) return;
        serial = m_playSerial.fetch_add(1) + 1;
        m_positionSet = false;
        m_playSession = m_sessionCount.load();
        // A camera the DVR does not have sends nothing (the view's layout may
        // hold more tiles than the DVR has cameras): it holds no end back.
        const unsigned cameras = m_site.ChannelCount();
        withFiles = cameras == 0 || cameras >= kMaxChannels ? mask : mask & ((1u << cameras) - 1);
        m_dwChannelsWithFiles = withFiles;
        // A play asked for again (another speed or direction, or other channels
        // as the view's page changed) closes every channel of the play before:
        // the DVR would stream the channels left out on, and the streams of the
        // others have sent far ahead of the picture. Their frames still on the
        // way are dropped until the closes are answered.
        uint32_t before = 0;
        {
            LocalMutex play(m_playMutex);
            // The position is read in the same step as the pacer's new play: a
            // picture of the play before is either in it or never shown, so the
            // new play goes on from the last picture on screen.
            {
                LocalMutex lock(m_searchTimeMutex);
                std::memcpy(&t, &m_stSearchTime, sizeof(t));
                PlayFrom(MillisecondsOf(m_stSearchTime), forward);
            }
            // The DVR is asked in whole seconds. Backward from inside a
            // second, the second after it is asked: from the second itself
            // the DVR would go on before the frames of it still to be shown.
            // Those after the picture come at once, as before the play's
            // start.
            const uint64_t seconds = SystemTimeToSeconds(t);
            if (!forward && t.wMilliseconds != 0 && seconds != 0) {
                t = SecondsToSystemTime(seconds + 1);
            }
            before = m_dwPlayChannels.exchange(mask);
            for (unsigned n = 0; n < kMaxChannels; ++n) {
                if ((before & (1u << n)) == 0) continue;
                // Counted before the send: the answer may come before Send returns.
                m_replayCloseAwaited[n].fetch_add(1);
                m_closeAwaited[n].fetch_add(1);
            }
            m_playback.Start(speed, step, mask);
            // Emptied before the pacer's new play: a frame the delivery thread
            // took before is of the play before, and is dropped. Only a play
            // forward hands the earliest frame out first; steps take the latest.
            m_searchFrameBuffering.Clear(forward && !step);
            CResumePoint::Start(m_pacer, speed, false);
        }
        // The new streams start unpaused.
        ForgetVODPauses();
        for (unsigned n = 0; n < kMaxChannels; ++n) {
            if ((before & (1u << n)) == 0) continue;
            VrH::ReqCloseSite close(static_cast<uint8_t>(n));
            if (!m_session.Send(&close)) {
                (void)TakeAwaited(m_replayCloseAwaited[n]);
                (void)TakeAwaited(m_closeAwaited[n]);
                debugTrace("%s - %s", "StartVODSearch", "Packet sending error!!");
            }
        }
        for (unsigned n = 0; n < kMaxChannels; ++n) {
            if ((mask & (1u << n)) == 0) continue;
            {
                // Before the send: the answer may come before Send returns.
                LocalMutex lock(m_openMutex);
                if (m_opensAwaited.size() >= kMaxOpensAwaited) m_opensAwaited.pop_front();
                m_opensAwaited.push_back(static_cast<uint8_t>(n));
            }
            (void)OpenVODChannel(static_cast<unsigned char>(n), t, direction);
        }
    }
    // A picture of the play before being shown when the pacer moved on is
    // waited for: none comes after the new play has returned.
    m_pacer.AwaitHandedOn();
    // A play of such cameras alone has ended at once: no channel's end
    // would ever tell it.
    if (mask != 0 && withFiles == 0) {
        m_endOfRecording = serial + 1;
        WakeDelivery();
    }
}

bool CVeltroHPlayer::TakeAwaited(std::atomic<uint32_t>& count) {
    uint32_t n = count.load();
    while (n != 0 && !count.compare_exchange_weak(n, n - 1)) {
    }
    return n != 0;
}

bool CVeltroHPlayer::IsSuperseded(unsigned channel) const {
    return channel < kMaxChannels && m_closeAwaited[channel].load() != 0;
}

void CVeltroHPlayer::OnSearchSessionStarted() {
    {
        LocalMutex play(m_playMutex);
        m_admission.Reset();
    }
    // The streams of a play on the connection before are gone: a play asked
    // for next opens its channels afresh.
    m_sessionCount.fetch_add(1);
    ForgetVODPauses();
    {
        LocalMutex answers(m_pauseAnswerMutex);
        m_pauseAnswersAwaited = 0;
        m_pauseRefused = false;
        std::fill(std::begin(m_vodRequests), std::end(m_vodRequests), 0u);
        std::fill(std::begin(m_vodAnswers), std::end(m_vodAnswers), 0u);
        m_pauseAnswered.broadcast();
    }
    for (unsigned n = 0; n < kMaxChannels; ++n) {
        m_closeAwaited[n] = 0;
        m_replayCloseAwaited[n] = 0;
    }
    LocalMutex lock(m_openMutex);
    m_opensAwaited.clear();
}

void CVeltroHPlayer::StopSearchAll() {
    bool sent = false;
    {
        LocalMutex control(m_controlMutex);
        sent = CloseVODChannels();
    }
    StoppedAll(sent);
}

bool CVeltroHPlayer::CloseVODChannels() {
    m_bVODAccept = false;
    m_playSerial.fetch_add(1);
    m_dwChannelsWithFiles = 0;
    m_dwPlayChannels = 0;
    ForgetVODPauses();
    bool sent = true;
    const unsigned n = m_site.LoginChannelCount();
    for (unsigned c = 0; c < n; ++c) {
        VrH::ReqCloseSite close(static_cast<uint8_t>(c));
        if (c < kMaxChannels) m_closeAwaited[c].fetch_add(1);
        if (!m_session.Send(&close)) {
            if (c < kMaxChannels) (void)TakeAwaited(m_closeAwaited[c]);
            sent = false;
            debugTrace("%s - %s", "StopSearchAll", "Packet sending error!!");
            // The session thread then closes down and reports the loss.
            m_session.Connection().Shutdown(false);
            break;
        }
    }
    m_playback.Stop();
    WakePacing();
    return sent;
}

void CVeltroHPlayer::StoppedAll(bool sent) {
    if (!sent) {
        ReportPause(PauseCauseSessionNotReady);
    }
    // The pause is told once the play's last picture has been shown: none
    // comes after it.
    m_pacer.AwaitHandedOn();
    debugTrace("VELTRO H - STOP SEARCH");
    consolePrint("StopSearchAll - PauseCauseUserRequest\n");
    ReportPause(PauseCauseUserRequest);
}

bool CVeltroHPlayer::StopSearch(unsigned channel) {
    m_bVODAccept = false;
    VrH::ReqCloseSite close(static_cast<uint8_t>(channel));
    if (!m_session.Send(&close)) {
        debugTrace("%s - %s", "StopSearch", "Packet sending error!!");
        m_session.Connection().Shutdown(false);
    }
    debugTrace("VELTRO H - STOP SEARCH [%d]", static_cast<int>(channel));
    return false;
}

eDIRAReturn CVeltroHPlayer::StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time) {
    if (m_session.State() != 2) {
        ReportPause(PauseCauseSessionNotReady);
        return DIRA_FAIL;
    }
    debugTrace("VELTRO H - JUMP SEARCH [%d:%d:%d]", time.wHour, time.wMinute, time.wSecond);
    // The pause a jump reports holds for a play in force too: its channels
    // are closed as a pause closes them, which tells the pause, and the
    // position is the jump's, where the next play starts: no play from
    // another thread comes in between. Without a play in force nothing is
    // sent.
    bool playing = false;
    bool sent = true;
    {
        LocalMutex control(m_controlMutex);
        m_dwSearchChannelMask = channels.Word(0);
        playing = m_dwPlayChannels.load() != 0;
        if (playing) {
            sent = CloseVODChannels();
        }
        // The play's pictures set no position once its channels are closed.
        LocalMutex lock(m_searchTimeMutex);
        m_stSearchTime = time;
        m_stJumpTime = time;
    }
    if (playing) {
        StoppedAll(sent);
    } else {
        ReportPause(PauseCauseUserRequest);
    }
    return DIRA_OK;
}

eDIRAReturn CVeltroHPlayer::SetSearchChannel(const ChannelSelection& channels) {
    if (m_session.State() != 2) {
        ReportPause(PauseCauseSessionNotReady);
        return DIRA_FAIL;
    }
    m_dwSearchChannelMask = channels.Word(0);
    return DIRA_OK;
}

eDIRAReturn CVeltroHPlayer::SetSearchTime(_DIRA_SYSTEMTIME time) {
    if (m_session.State() != 2) {
        ReportPause(PauseCauseSessionNotReady);
        return DIRA_FAIL;
    }
    {
        LocalMutex control(m_controlMutex);
        m_positionSet = true;
        LocalMutex lock(m_searchTimeMutex);
        m_stSearchTime = time;
    }
    ReportPause(PauseCauseUserRequest);
    return DIRA_OK;
}

void CVeltroHPlayer::SearchPause() {
    if (m_playback.Mode() == 0) {
        ReportPause(PauseCauseSessionNotReady);
        return;
    }
    // A play is paused at the DVR, its streams held where they are; a step,
    // or a play that has ended, is closed. Either is one step for a play
    // from another thread.
    bool sent = true;
    {
        LocalMutex control(m_controlMutex);
        if (!HoldVODStreams()) {
            sent = CloseVODChannels();
        }
    }
    StoppedAll(sent);
}

void CVeltroHPlayer::Play(const PlaySpeed& speed) { StartVODSearch(speed, false); }

// Steps show frames at the recording's pace.
void CVeltroHPlayer::StepForward() {
    m_bStepForward = true;
    StartVODSearch(PlaySpeed::Forward(), true);
}

void CVeltroHPlayer::StepBackward() { StartVODSearch(PlaySpeed::Backward(), true); }

void CVeltroHPlayer::StopSearch() {
    if (m_session.State() != 2) {
        return;
    }
    m_session.Connection().stopRequest = true;
    VrH::ReqPauseVODChannel pause;
    pause.byChannel = VrH::ReqPauseVODChannel::kEveryChannel;
    pause.bResume = false;
    (void)m_session.Send(&pause);
    WakePacing();
    // The session ends without waiting for the DVR to send anything more:
    // its reader is woken at once.
    m_session.Connection().WakeReader();
}

// ---- recorded streams and live H.264 / MPEG-4 frames ---------------------------------

void CVeltroHPlayer::OnRecordedFrame(const VrH::sSSFFrame& frame, unsigned channel) {
    if (channel >= kMaxChannels) return;
    const int length = static_cast<int>(std::min<size_t>(frame.length, 0x7fffffff));
    const uint64_t bytes = CSearchFrameBuffering::FrameBytes(length);
    // A data unit marks no key frame: its payload tells.
    const bool key = isVideoKeyFrame(frame.codec, frame.data, frame.length);
    const uint32_t holdMs = VeltroHTiming::Current().keepAliveTimeoutMs / kHoldShareOfKeepAliveTimeout;
    bool counted = false;
    for (;;) {
        uint32_t waitMs = 0;
        {
            LocalMutex play(m_playMutex);
            // A channel the play has left streams on until the DVR has read its
            // close; what it still sends is neither paced nor shown.
            if ((m_dwPlayChannels.load() & (1u << channel)) == 0) {
                return;
            }
            // Nor is what a replaced stream of a play asked for again still sends.
            if (IsSuperseded(channel)) {
                return;
            }
            // Above 16X only every n-th frame is used; the delivery thread paces it.
            HeldBytes& held = m_searchFrameBuffering.heldBytes();
            if (!counted) {
                counted = true;
                if (!m_playback.CheckFrame_WetherUseOrNot_WithDelay(channel)) {
                    KeepPassedOver(frame, channel, length, key, bytes, held);
                    break;
                }
            }
            const auto decision = m_admission.Decide(channel, key, bytes, held, holdMs, &waitMs);
            if (decision == CFrameAdmission::eDecision::Buffer) {
                int pushed = 0;
                try {
                    pushed = m_searchFrameBuffering.Push(frame.codec, channel, frame.time, frame.data, length);
                } catch (Exception& e) {
                    debugTrace("%s - %s", "OnPacket", e.message());
                }
                if (pushed <= 0) {
                    // Not buffered, full or failed: the frames after it need
                    // it, so the channel goes on at its next key frame.
                    m_admission.Dropped(channel);
                    FrameDropped(channel);
                } else {
                    held.stopDropping();
                }
                break;
            }
            // While the buffering is full the delivery must not wait for a
            // successor that cannot come in.
            if (decision == CFrameAdmission::eDecision::Wait || m_admission.Dropping()) {
                m_searchFrameBuffering.MarkFull();
            }
            if (decision == CFrameAdmission::eDecision::Drop) {
                FrameDropped(channel);
                break;
            }
        }
        // The delivery takes frames under the play mutex: the wait is without it.
        WakeDelivery();
        if (!m_searchFrameBuffering.WaitForRoom(length, waitMs, [this] { return ReaderStopping(); }) &&
            ReaderStopping()) {
            LocalMutex play(m_playMutex);
            m_admission.Dropped(channel);
            FrameDropped(channel);
            break;
        }
    }
    WakeDelivery();
    // I-frame play is asked once per channel after each play start and each
    // new recording file, with the first data unit's time stamp.
    const VrH::eIFramePlayRequest iplay = m_playback.TakeIFramePlay(channel, frame.dwTimeStamp);
    if (iplay != VrH::eIFramePlayRequest::None) {
        VrH::ReqOpenVODIPlayChannel request;
        request.byChannel = static_cast<uint8_t>(channel);
        request.dwTimeStamp = frame.dwTimeStamp;
        request.bForward = iplay == VrH::eIFramePlayRequest::Forward;
        (void)m_session.Send(&request);
    }
    BalanceVODLoad();
}

void CVeltroHPlayer::KeepPassedOver(const VrH::sSSFFrame& frame, unsigned channel, int length, bool key, uint64_t bytes,
                                    const HeldBytes& held) {
    // Shown only if the stream ends on it, so that a play ends on the
    // recording's last picture; kept only where it takes nothing from the
    // frames the play shows: room now, and no wait for a key frame.
    if (m_admission.Dropping() || (m_admission.WaitsForKey(channel) && !key) || !held.fits(bytes)) return;
    try {
        (void)m_searchFrameBuffering.Push(frame.codec, channel, frame.time, frame.data, length, true);
    } catch (Exception& e) {
        debugTrace("%s - %s", "KeepPassedOver", e.message());
    }
}

void CVeltroHPlayer::FrameDropped(unsigned channel) {
    m_searchFrameBuffering.ReleaseLast(channel);
    HeldBytes& held = m_searchFrameBuffering.heldBytes();
    if (held.startDropping()) {
        debugTrace(
            "VeltroH - the DVR outruns the playback: recorded frames are dropped up to each channel's next "
            "key frame [held:%llu, bound:%llu]",
            static_cast<unsigned long long>(held.held()), static_cast<unsigned long long>(held.bound()));
    }
}

bool CVeltroHPlayer::ReaderStopping() {
    CVeltroHConnection& connection = m_session.Connection();
    return connection.stopRequest.load() || connection.Closing();
}

void CVeltroHPlayer::DeliverBufferedFrames() {
    const auto id = static_cast<unsigned long>(m_listenerId);
    CSearchFrameBuffering::sSequentialSearchFrame f;
    // A play the user paused shows nothing until it goes on.
    while (!DeliveryStopping() && !m_userPaused.load()) {
        uint64_t play = 0;
        uint64_t serial = 0;
        bool beforeStart = false;
        {
            // The frame and the play it belongs to, taken together.
            LocalMutex lock(m_playMutex);
            if (!m_searchFrameBuffering.Pop(f)) break;
            play = m_pacer.Generation();
            serial = m_playSerial.load();
            beforeStart = m_playStart.RunUp(f.channel, 0, MillisecondsOf(f.time) * 1000);
        }
        const int64_t ms = MillisecondsOf(f.time);
        bool endDelivery = false;
        // The frames the DVR sends from its key frame up to the play's start
        // are shown at once and paced not at all: the pace starts at the
        // picture the play started at, from the frame that reaches it. The
        // wait holds no lock; a play, pause or stop since the frame was taken
        // drops it.
        bool show = CResumePoint::Due(m_pacer, f.channel, ms * 1000, play, beforeStart) && m_bVODAccept.load() &&
                    m_listener != nullptr;
        std::optional<CPlaybackPacer::HandingOn> handing;
        if (show) {
            // The position first: whoever the picture reaches finds it there.
            // Set only while the frame's play is still the play: a play asked
            // for during the wait starts from a position that holds it.
            // A jump or a pause after this waits for the picture to be shown.
            LocalMutex lock(m_playMutex);
            handing.emplace(m_pacer, play);
            show = static_cast<bool>(*handing);
            // The position only moves on: the frames before the start leave
            // it at the start.
            if (show && !beforeStart) {
                LocalMutex position(m_searchTimeMutex);
                m_stSearchTime = f.time;
            }
        }
        if (!show && KeepForResume(f, serial)) {
            continue;
        }
        if (show) {
            // The delivery goes on, and the frame is released below.
            CallListener("recorded picture", [&] {
                m_listener->videoFrameReceived(id, static_cast<eDIRACodecID>(f.type), f.channel, f.time, f.data,
                                               static_cast<unsigned>(f.length), false, 0, 0);
            });
            handing.reset();
            if (m_bStepForward.load() && isJumpMinute(f.time)) {
                m_bStepForward = false;
                StopSearchAll();
                endDelivery = true;
            } else if (m_bStepForward.load() && !isNearJumpTime(f.time)) {
                (void)StopSearch(f.channel);
                m_bVODAccept = true;
                endDelivery = true;
            }
        }
        m_searchFrameBuffering.Release(f);
        // The channel's count fell: it may be resumed.
        BalanceVODLoad();
        if (endDelivery) {
            return;
        }
    }
}

void CVeltroHPlayer::OnVODChannelClosed(const VrH::AnsCloseVODChannel& answer) {
    if (answer.byChannel < kMaxChannels) {
        (void)TakeAwaited(m_closeAwaited[answer.byChannel]);
    }
    if (answer.byChannel < kMaxChannels && TakeAwaited(m_replayCloseAwaited[answer.byChannel])) {
        return;
    }
    if (!VrH::IsLastVODChannelClose(answer.byChannel, m_site.DVRChannelCount())) {
        return;
    }
    debugTrace("Answer Close VOD Channel [%d]", static_cast<int>(answer.byChannel));
    m_bVODAccept = true;
    // A play started since the stop has set the order of its frames: the
    // answer comes before any of them, and leaves their direction alone (a
    // direction read here and written back could undo that play's).
    m_searchFrameBuffering.Empty();
}

void CVeltroHPlayer::OnVODFileEnded(uint8_t channel) {
    // The end of a replaced stream's file: the new stream asks for itself.
    if (IsSuperseded(channel)) {
        return;
    }
    ReleaseLastFrame(channel);
    VrH::ReqNextVODFile next;
    next.byChannel = channel;
    if (!m_session.Send(&next)) {
        debugTrace("%s - %s", "OnFailed", "Sending NextVodFile packet failure!!");
        return;
    }
    // The first data unit of the next file asks for I-frame play again.
    m_playback.ClearIFramePlay(channel);
}

void CVeltroHPlayer::ReleaseLastFrame(uint8_t channel) {
    // The channel's next frame comes after a request and its answer, behind
    // what the other channels have sent: its last frame is shown when due,
    // and the others are not held back waiting for the next file.
    m_searchFrameBuffering.ReleaseLast(channel);
    WakeDelivery();
}

void CVeltroHPlayer::OnVODOpenAnswered(std::optional<uint8_t> named, bool refused) {
    std::optional<uint8_t> channel = named;
    {
        LocalMutex lock(m_openMutex);
        if (named) {
            // The opens before it went unanswered (or their answers could not be read).
            const auto it = std::find(m_opensAwaited.begin(), m_opensAwaited.end(), *named);
            if (it != m_opensAwaited.end()) m_opensAwaited.erase(m_opensAwaited.begin(), it + 1);
        } else if (!m_opensAwaited.empty()) {
            channel = m_opensAwaited.front();
            m_opensAwaited.pop_front();
        }
    }
    if (!refused) return;
    if (!channel) {
        debugTrace("VeltroH - an open the DVR refused names no channel, and none was awaited");
        return;
    }
    // Nothing of the channel comes: its play has ended.
    OnVODStreamEnded(*channel);
}

void CVeltroHPlayer::OnVODStreamEnded(uint8_t channel) {
    if (channel >= 32 || IsSuperseded(channel)) return;
    const uint64_t play = m_playSerial.load();
    // Released before the end is marked: a delivery that sees the mark finds
    // the frame, also one the play would have passed over.
    m_searchFrameBuffering.EndStream(channel);
    const uint32_t bit = 1u << channel;
    const uint32_t before = m_dwChannelsWithFiles.fetch_and(~bit);
    // The last channel with recordings left: the play stops where the
    // recording ends instead of showing "playing" with nothing to show,
    // once the pictures still buffered have been shown.
    if ((before & bit) != 0 && (before & ~bit) == 0) {
        m_endOfRecording = play + 1;
    }
    WakeDelivery();
}

void CVeltroHPlayer::ReportEndOfRecording() {
    // Told once the play the user paused goes on and has shown the rest.
    if (m_userPaused.load()) return;
    const uint64_t end = m_endOfRecording.exchange(0);
    // A play or a stop since the end was found tells of itself.
    if (end == 0 || end - 1 != m_playSerial.load() || DeliveryStopping()) return;
    debugTrace("VELTRO H - END OF THE RECORDING");
    ReportPause(PauseCauseSessionNotReady);
}

namespace {

// Sends a calendar request for date; the date is remembered before the send,
// as the answer can arrive before Send returns, and restored when it fails.
eDIRAReturn SendCalendarRequest(CVeltroHSession& session, VrH::VrhPacket* request, std::atomic<uint32_t>& remembered,
                                uint32_t date, const char* operation) {
    const uint32_t previous = remembered.exchange(date);
    if (!session.Send(request)) {
        uint32_t expected = date;
        remembered.compare_exchange_strong(expected, previous);
        debugTrace("%s - %s", operation, "Packet sending error!!");
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

}  // namespace

eDIRAReturn CVeltroHPlayer::RequestRecordDay(unsigned year, unsigned month) {
    const uint32_t date = (year % 10000u) * 10000u + (month % 100u) * 100u;
    VrH::ReqMonthlyRecord request;
    request.dwMonth = date;
    request.dwChannelMask = 0xFFFFFFFFu;
    return SendCalendarRequest(m_session, &request, m_dwRecordDayDate, date, "RequestRecordDay");
}

eDIRAReturn CVeltroHPlayer::RequestRecordMinute(unsigned year, unsigned month, unsigned day) {
    const uint32_t date = (year % 10000u) * 10000u + (month % 100u) * 100u + (day % 100u);
    VrH::ReqDailyRecord request;
    request.dwDay = date;
    request.dwChannelMask = 0xFFFFFFFFu;
    return SendCalendarRequest(m_session, &request, m_dwRecordMinuteDate, date, "RequestRecordMinute");
}

void CVeltroHPlayer::OnRecordDays(const VrH::AnsMonthlyRecord& answer) {
    const uint32_t date = m_dwRecordDayDate.load();
    const uint16_t year = static_cast<uint16_t>((date / 10000u) % 10000u);
    const uint8_t month = static_cast<uint8_t>((date / 100u) % 100u);
    {
        LocalMutex lock(m_searchTimeMutex);
        m_stSearchTime.wYear = year;
        m_stSearchTime.wMonth = month;
    }
    if (m_listener != nullptr) {
        m_listener->recordDayReceived(static_cast<unsigned long>(m_listenerId), year, month, answer.dwDayMask);
    }
}

void CVeltroHPlayer::OnRecordMinutes(const VrH::AnsDailyRecord& answer) {
    const uint32_t date = m_dwRecordMinuteDate.load();
    const uint16_t year = static_cast<uint16_t>((date / 10000u) % 10000u);
    const uint8_t month = static_cast<uint8_t>((date / 100u) % 100u);
    const uint8_t day = static_cast<uint8_t>(date % 100u);
    {
        LocalMutex lock(m_searchTimeMutex);
        m_stSearchTime.wYear = year;
        m_stSearchTime.wMonth = month;
        m_stSearchTime.wDay = day;
    }
    consolePrint("Answer daily record cam count : %d\n", static_cast<int>(kMaxChannels));
    std::vector<uint8_t> table(kMaxChannels * DIRA_MINUTES_PER_DAY, 0);
    for (const auto& entry : answer.tables) {
        if (entry.byChannel >= kMaxChannels) {
            continue;
        }
        uint8_t* row = table.data() + size_t{entry.byChannel} * DIRA_MINUTES_PER_DAY;
        for (unsigned m = 0; m < DIRA_MINUTES_PER_DAY; ++m) {
            row[m] = entry.byMinutes[m] != 0 ? 1 : 0;
        }
    }
    if (m_listener != nullptr) {
        m_listener->recordMinuteReceived(static_cast<unsigned long>(m_listenerId), year, month, day,
                                         static_cast<uint8_t>(kMaxChannels), table.data(), 0);
    }
}

_DIRA_SYSTEMTIME CVeltroHPlayer::SearchTimeForTest() {
    LocalMutex lock(m_searchTimeMutex);
    return m_stSearchTime;
}

}  // namespace VrH
