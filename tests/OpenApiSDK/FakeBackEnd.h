#pragma once

// A scriptable back-end served by a factory that the tests register for a
// spare model id. Each test sets a script before connecting; the back-end
// then reports connection results inside its Open or from its own thread,
// answers record-day, record-minute, event and pause requests from its
// thread, and lets a test drop sessions or emit frames, relays, audio and
// setup pictures as if they came from a DVR. Every operation it is asked for
// is logged with its numeric arguments (a channel selection as its four words).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "tests/support/Recorder.h"

namespace fake {

// Served by no back-end of the system.
constexpr eDIRAModelID kFakeModel = static_cast<eDIRAModelID>(20);
constexpr eDIRAModelID kUnservedModel = static_cast<eDIRAModelID>(99);

// Registers the factory once per process.
void RegisterFactory();

class FakeBackEnd;

enum class Report { InsideCall, FromThread, Never };

struct RecordedFrame {
    unsigned channel = 0;
    eDIRACodecID codec = DIRA_CODEC_JPEG;
    _DIRA_SYSTEMTIME time{};
    std::vector<uint8_t> bytes;
};

struct Script {
    Report connectReport = Report::InsideCall;
    bool connectOk = true;
    Report sessionReport = Report::FromThread;
    bool liveOk = true;
    bool searchOk = true;
    bool setupOk = true;
    // Close reports the sessions it ends (by request) and the main session.
    bool reportOnClose = true;

    sDIRAConnectionInfo info{};
    // Runs inside QueryConnectionInfo (the client asks inside its connect
    // report), on the asking thread.
    std::function<void(FakeBackEnd&)> duringSiteQuery;
    // Runs inside StartSearch (a jump), on the calling thread.
    std::function<void(FakeBackEnd&)> duringJump;

    uint32_t dayMask = 0;
    uint8_t minuteChannels = 0;
    std::vector<uint8_t> minuteTable;           // minuteChannels x 1440
    std::vector<RecordedFrame> recordedFrames;  // emitted by a play forward
    int pauseReason = PauseCauseUserRequest;    // reported by SearchPause
    std::vector<DIRA_EventListElement> events;
    std::vector<_DIRA_SYSTEMTIME> eventDates;
};

struct Call {
    std::string op;
    std::vector<int64_t> args;
};

// What the test sees of the back-ends the factory makes: the log of calls,
// creation and destruction counts, and the live back-end (if any).
class Harness {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWait{5000};

    // Starts a fresh harness that the factory will use from now on.
    static std::shared_ptr<Harness> start(Script script);

    Script script();

    std::vector<Call> calls();
    std::vector<Call> calls(const std::string& op);
    size_t count(const std::string& op);
    bool waitForCall(const std::string& op, size_t n = 1, std::chrono::milliseconds timeout = kWait);
    void clearCalls();

    int created() const { return _created.load(); }
    int destroyed() const { return static_cast<int>(_destroyingThreads.size()); }
    bool waitDestroyed(int n, std::chrono::milliseconds timeout = kWait);
    // Names of the threads that deleted back-ends.
    std::vector<std::string> destroyingThreads();
    // True once a back-end was deleted on its own thread.
    bool destroyedOnOwnThread() const { return _destroyedOnOwnThread.load(); }

    // Runs fn on the current back-end's own thread; false when there is none.
    bool post(std::function<void(FakeBackEnd&)> fn);
    // Runs fn on the calling thread with the current back-end; false when
    // there is none.
    bool with(const std::function<void(FakeBackEnd&)>& fn);
    // Waits until everything posted so far has run.
    bool drain(std::chrono::milliseconds timeout = kWait);

    // ---- internal, used by the back-end ----
    void log(std::string op, std::vector<int64_t> args);
    void attach(FakeBackEnd* backEnd);
    void detach(FakeBackEnd* backEnd, bool onOwnThread, std::string threadName);

private:
    std::recursive_mutex _mutex;  // the script and the current back-end
    Script _script;
    test_support::Recorder<Call> _calls;
    std::atomic<int> _created{0};
    std::atomic<bool> _destroyedOnOwnThread{false};
    test_support::Recorder<std::string> _destroyingThreads;  // one for each back-end destroyed
    FakeBackEnd* _current = nullptr;
};

class FakeBackEnd : public CMDSISuperClass {
public:
    FakeBackEnd(std::shared_ptr<Harness> harness, Script script);
    ~FakeBackEnd() override;

    // Runs fn on this back-end's own thread.
    void post(std::function<void()> fn);
    bool isOwnThread() const;

    // Reports, as a DVR would cause them.
    void reportMainConnect(bool ok) { m_pListener->mainSessionConnectResult(m_nListenerID, ok); }
    void dropMain() { m_pListener->mainSessionDisconnected(m_nListenerID, false); }
    void dropLive() {
        _live = false;
        m_pListener->liveSessionDisconnected(m_nListenerID, false);
    }
    void dropSearch() {
        _search = false;
        m_pListener->searchSessionDisconnected(m_nListenerID, false);
    }
    ILiveListener* live() const { return m_pLiveListener; }
    IPlaybackListener* playback() const { return m_pPlaybackListener; }
    ISetupListener* setup() const { return m_pSetupListener; }
    IMDSIListener* session() const { return m_pListener; }
    unsigned long listenerId() const { return static_cast<unsigned long>(m_nListenerID); }

    eDIRAReturn Open(const sDIRAOpenParam& param) override;
    void Close() override;
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override;
    eDIRAReturn OpenSession(unsigned sessionType, unsigned option) override;
    eDIRAReturn CloseSession(unsigned sessionType) override;
    eDIRAReturn StartLive(eDIRAStreamType type, const ChannelSelection& channels, int option) override;
    void StopLive() override;
    eDIRAReturn ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) override;
    eDIRAReturn ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) override;
    eDIRAReturn ControlRelay(unsigned relay, bool on) override;
    eDIRAReturn ControlZoom(unsigned channel, bool zoomIn, float speed) override;
    eDIRAReturn StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int mode) override;
    eDIRAReturn SetSearchChannel(eDIRAStreamType type, const ChannelSelection& channels) override;
    eDIRAReturn SetSearchTime(_DIRA_SYSTEMTIME time) override;
    void SetSearchSpeed(int speed) override;
    eDIRAReturn RequestRecordDay(unsigned year, unsigned month) override;
    eDIRAReturn RequestRecordMinute(unsigned year, unsigned month, unsigned day) override;
    eDIRAReturn RequestEventCalendar() override;
    // Logged as "PlayForward" or "PlayBackward" with the play value; a play
    // forward emits the scripted recorded frames.
    void PlayForward(DiraPlaySpeed speed) override;
    void PlayBackward(DiraPlaySpeed speed) override;
    void SearchPause() override;
    void StepForward() override;
    void StepBackward() override;
    void RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes, unsigned maxCount) override;
    void RequestEventListContinue(unsigned value, bool flag) override;
    void JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) override;
    void RequestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME day) override;
    void StopSearch() override;
    void SetupClicked(unsigned x, unsigned y) override;
    void ExitSetupSession() override;

    const sDIRAOpenParam& openParam() const { return _param; }

private:
    class Worker;

    void report(Report when, std::function<void()> fn);
    void stopWorker();

    std::shared_ptr<Harness> _harness;
    Script _script;
    sDIRAOpenParam _param;
    std::atomic<bool> _main{false};
    std::atomic<bool> _live{false};
    std::atomic<bool> _search{false};
    std::atomic<bool> _setup{false};
    std::unique_ptr<Worker> _worker;
};

}  // namespace fake
