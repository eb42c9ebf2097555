/*
 * Simulates a DVR back-end for tests. The factory builds a back-end from the current harness's
 * script, the client's calls on it are logged in that harness, and scripted answers go to the
 * client's listeners, either inside the call or as jobs on the back-end's own worker thread, which
 * runs them in the order posted. The back-end shares ownership of its harness, while the harness
 * holds a plain pointer back that attach sets and detach clears under a mutex. Harness::start has
 * to come before the client connects, because the script is copied when the back-end is made.
 */
#include "FakeBackEnd.h"

#include <pthread.h>

#include <algorithm>
#include <deque>

#include "DIRALibrary/src/DIRAFramework/MDSIAppContainer.h"
#include "DIRALibrary/src/DIRAFramework/MDSIAppSuperClass.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/Thread.h"

namespace fake {

namespace {

// Guards the g_harness pointer alone; the state inside a harness has its own lock.
std::mutex g_harnessMutex;
std::shared_ptr<Harness> g_harness;

// Hands out a shared pointer, so a harness in use outlives a later start that replaces it. Without
// an earlier start, a harness with the default script is made here.
std::shared_ptr<Harness> CurrentHarness() {
    std::lock_guard<std::mutex> lock(g_harnessMutex);
    if (!g_harness) {
        g_harness = std::make_shared<Harness>();
    }
    return g_harness;
}

std::string CurrentThreadName() {
    // Zeroed first, so a failed lookup gives an empty name rather than stray bytes.
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

class FakeFactory : public CMDSIAppSuperClass {
public:
    FakeFactory() : CMDSIAppSuperClass(0) {}
    // With a null ids nothing is written and the count of 1 still comes back.
    unsigned GetSupportedModels(int* ids) override {
        if (ids != nullptr) {
            ids[0] = kFakeModel;
        }
        return 1;
    }
    CMDSISuperClass* Create(eDIRAModelID id) override {
        if (id != kFakeModel) {
            return nullptr;
        }
        // The back-end stays bound to this harness for life: if a test starts another one, late
        // calls on an old back-end are still logged in the old harness.
        std::shared_ptr<Harness> harness = CurrentHarness();
        return new FakeBackEnd(harness, harness->script());
    }
};

}  // namespace

void RegisterFactory() {
    // A second registration would add a second factory for the same model to the process-wide
    // container, so repeated calls do nothing.
    static std::once_flag once;
    std::call_once(once, [] { CMDSIAppContainer::GetInstance()->AddFactory(new FakeFactory()); });
}

// ---- Harness ----

std::shared_ptr<Harness> Harness::start(Script script) {
    auto harness = std::make_shared<Harness>();
    harness->_script = std::move(script);
    // The script is in place before the harness is published, so a back-end made from another
    // thread cannot copy a half-filled one.
    std::lock_guard<std::mutex> lock(g_harnessMutex);
    g_harness = harness;
    return harness;
}

Script Harness::script() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _script;
}

std::vector<Call> Harness::calls() { return _calls.all(); }

std::vector<Call> Harness::calls(const std::string& op) {
    return _calls.matching([&](const Call& call) { return call.op == op; });
}

size_t Harness::count(const std::string& op) { return calls(op).size(); }

bool Harness::waitForCall(const std::string& op, size_t n, std::chrono::milliseconds timeout) {
    return _calls.waitForCount(
        n, [&](const Call& call) { return call.op == op; }, timeout);
}

void Harness::clearCalls() { _calls.clear(); }

bool Harness::waitDestroyed(int n, std::chrono::milliseconds timeout) {
    // A negative n would turn into a huge size_t and the wait could only time out; it is raised to
    // 0 instead.
    return _destroyingThreads.waitForCount(static_cast<size_t>(std::max(n, 0)), timeout);
}

std::vector<std::string> Harness::destroyingThreads() { return _destroyingThreads.all(); }

bool Harness::post(std::function<void(FakeBackEnd&)> fn) {
    // Held until the job is queued. The back-end's destructor has to pass through detach, which
    // takes the same mutex, so the back-end cannot go away between the null check and the post.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_current == nullptr) {
        return false;
    }
    FakeBackEnd* backEnd = _current;
    backEnd->post([backEnd, fn] { fn(*backEnd); });
    // True means handed to the worker, not run: a worker already stopped by Close drops the job
    // silently.
    return true;
}

// The mutex stays locked while fn runs, which keeps a destructor on another thread waiting in
// detach until fn is done. It is recursive, so fn may itself call post, with or script on this
// harness.
bool Harness::with(const std::function<void(FakeBackEnd&)>& fn) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_current == nullptr) {
        return false;
    }
    fn(*_current);
    return true;
}

// Queues a marker job and waits for it; jobs run in order, so once it has run, so has everything
// queued before it. Called from the back-end's own thread it can only time out, as the marker
// waits behind the calling job.
bool Harness::drain(std::chrono::milliseconds timeout) {
    // Shared: the marker may run after this wait has given up.
    auto done = std::make_shared<test_support::Watched<bool>>(false);
    if (!post([done](FakeBackEnd&) { done->set(true); })) {
        return false;
    }
    return done->waitFor([](bool ran) { return ran; }, timeout);
}

void Harness::log(std::string op, std::vector<int64_t> args) { _calls.add({std::move(op), std::move(args)}); }

void Harness::attach(FakeBackEnd* backEnd) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _current = backEnd;
    ++_created;
}

void Harness::detach(FakeBackEnd* backEnd, bool onOwnThread, std::string threadName) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // A reconnecting client may create its next back-end before the old one is deleted. If A
    // attaches, then B, and A is destroyed last, _current must stay B.
    if (_current == backEnd) {
        _current = nullptr;
    }
    if (onOwnThread) {
        _destroyedOnOwnThread = true;
    }
    // Added last, because this is what wakes waitDestroyed: a test that wakes already sees the
    // pointer cleared and the own-thread flag set. The destructor may still be stopping its worker
    // at that moment.
    _destroyingThreads.add(std::move(threadName));
}

// ---- the back-end's own thread ----

class FakeBackEnd::Worker : public Thread {
public:
    Worker() : Thread("fake backend", Thread::PolicyNormal, Thread::PriorityNormal), _condition(&_mutex) {}

    void run() override {
        // Written before _started is set, so isSelf reads _self only once it is valid.
        _self = pthread_self();
        _started = true;
        for (;;) {
            std::function<void()> job;
            {
                LocalMutex lock(_mutex);
                // Tested again after every wake-up, since a condition may wake without a job being
                // there.
                while (_jobs.empty() && !_stop.load()) {
                    _condition.wait();
                }
                // Stop wins over waiting jobs: whatever is still queued is not run.
                if (_stop.load()) {
                    return;
                }
                job = std::move(_jobs.front());
                _jobs.pop_front();
            }
            // Run with the mutex released, so that a job can post further jobs and other threads
            // can post meanwhile.
            job();
        }
    }

    void post(std::function<void()> job) {
        LocalMutex lock(_mutex);
        // Checked under the same lock that stop takes, so no job can slip into the queue after
        // stop has cleared it.
        if (_stop.load()) {
            return;
        }
        _jobs.push_back(std::move(job));
        _condition.signal();
    }

    // Drops the queued jobs, lets a running one finish and waits for the thread to end. It must
    // not be called on the worker itself, which would wait for its own end; stopWorker checks
    // that.
    void stop() {
        {
            LocalMutex lock(_mutex);
            _stop = true;
            _jobs.clear();
            _condition.signal();
        }
        // Joined outside the lock, because the worker needs the mutex to wake up and see the flag.
        join();
    }

    // False until the thread has started, which is right for every caller then: the worker sets
    // _started before it runs its first job.
    bool isSelf() const { return _started.load() && pthread_equal(_self, pthread_self()); }

private:
    Mutex _mutex;
    Condition _condition;
    std::deque<std::function<void()>> _jobs;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _started{false};
    pthread_t _self{};
};

// ---- FakeBackEnd ----

FakeBackEnd::FakeBackEnd(std::shared_ptr<Harness> harness, Script script)
    : _harness(std::move(harness)), _script(std::move(script)), _worker(std::make_unique<Worker>()) {
    // Started before attach, so the worker exists and is under way by the time a test can reach
    // this back-end.
    _worker->start();
    _harness->attach(this);
}

FakeBackEnd::~FakeBackEnd() {
    // Detached first: from here on no test can reach this back-end.
    const bool own = _worker && _worker->isSelf();
    _harness->detach(this, own, CurrentThreadName());
    if (!own) {
        stopWorker();
    }
}

// Does nothing on the worker's own thread, as when a listener calls Close from inside a report.
// Close and the destructor both come here, so a worker can be stopped twice.
void FakeBackEnd::stopWorker() {
    if (_worker && !_worker->isSelf()) {
        _worker->stop();
    }
}

void FakeBackEnd::post(std::function<void()> fn) { _worker->post(std::move(fn)); }

bool FakeBackEnd::isOwnThread() const { return _worker->isSelf(); }

// Runs, queues or drops the report. The session flags are set inside fn, so with Never the session
// also stays marked as closed and a later Close reports no disconnection for it.
void FakeBackEnd::report(Report when, std::function<void()> fn) {
    switch (when) {
        case Report::InsideCall:
            fn();
            break;
        case Report::FromThread:
            post(std::move(fn));
            break;
        case Report::Never:
            break;
    }
}

// Returns DIRA_OK even when the script refuses the connection; the failure reaches the client
// through the listener alone. With connectOk false and InsideCall, the listener hears false before
// Open returns.
eDIRAReturn FakeBackEnd::Open(const sDIRAOpenParam& param) {
    _param = param;
    _harness->log("Open", {param.nPort});
    const bool ok = _script.connectOk;
    report(_script.connectReport, [this, ok] {
        // Set before the listener is told, so a listener that calls Close from this report finds
        // the session open and gets its disconnection.
        _main = ok;
        m_pListener->mainSessionConnectResult(m_nListenerID, ok);
    });
    return DIRA_OK;
}

void FakeBackEnd::Close() {
    _harness->log("Close", {});
    if (_script.reportOnClose) {
        // The exchange reads and clears the flag in one step, so a session already ended by
        // CloseSession or dropLive is not reported again. The main session comes last, after those
        // that depend on it.
        if (_live.exchange(false)) {
            m_pListener->liveSessionDisconnected(m_nListenerID, true);
        }
        if (_search.exchange(false)) {
            m_pListener->searchSessionDisconnected(m_nListenerID, true);
        }
        if (_setup.exchange(false)) {
            m_pListener->setupSessionDisconnected(m_nListenerID, true);
        }
        if (_main.exchange(false)) {
            m_pListener->mainSessionDisconnected(m_nListenerID, true);
        }
    }
    // Comes after the reports and discards answers still queued, so once Close has returned on
    // another thread the worker makes no more listener calls.
    stopWorker();
}

eDIRAReturn FakeBackEnd::QueryConnectionInfo(sDIRAConnectionInfo* out) {
    _harness->log("QueryConnectionInfo", {});
    // The hook runs before out is filled, so a test can drop a session in the middle of the query;
    // the client still gets the scripted info and DIRA_OK.
    if (_script.duringSiteQuery) {
        _script.duringSiteQuery(*this);
    }
    if (out != nullptr) {
        *out = _script.info;
    }
    return DIRA_OK;
}

// As in Open, a scripted refusal comes through the listener while the call returns DIRA_OK. Only
// an unknown session type gives DIRA_FAIL, logged but with no report.
eDIRAReturn FakeBackEnd::OpenSession(unsigned sessionType, unsigned option) {
    _harness->log("OpenSession", {sessionType, option});
    switch (sessionType) {
        case DIRA_SESSION_LIVE: {
            const bool ok = _script.liveOk;
            report(_script.sessionReport, [this, ok] {
                _live = ok;
                m_pListener->liveSessionConnectResult(m_nListenerID, ok);
            });
            break;
        }
        case DIRA_SESSION_SEARCH: {
            const bool ok = _script.searchOk;
            report(_script.sessionReport, [this, ok] {
                _search = ok;
                m_pListener->searchSessionConnectResult(m_nListenerID, ok);
            });
            break;
        }
        case DIRA_SESSION_SETUP: {
            const bool ok = _script.setupOk;
            report(_script.sessionReport, [this, ok] {
                _setup = ok;
                m_pListener->setupSessionConnectResult(m_nListenerID, ok);
            });
            break;
        }
        default:
            return DIRA_FAIL;
    }
    return DIRA_OK;
}

eDIRAReturn FakeBackEnd::CloseSession(unsigned sessionType) {
    // Logged after the report, so a test that saw the call sees its effect.
    struct LogOnReturn {
        Harness* harness;
        unsigned type;
        ~LogOnReturn() { harness->log("CloseSession", {type}); }
    } logOnReturn{_harness.get(), sessionType};
    // Closing a session that is not open, or whose queued connect report has not run yet, finds
    // the flag false and reports nothing; the call is still logged and returns DIRA_OK.
    if (sessionType == DIRA_SESSION_LIVE && _live.exchange(false)) {
        m_pListener->liveSessionDisconnected(m_nListenerID, true);
    } else if (sessionType == DIRA_SESSION_SEARCH && _search.exchange(false)) {
        m_pListener->searchSessionDisconnected(m_nListenerID, true);
    } else if (sessionType == DIRA_SESSION_SETUP && _setup.exchange(false)) {
        m_pListener->setupSessionDisconnected(m_nListenerID, true);
    }
    return DIRA_OK;
}

namespace {
// A selection in a call's log: its four words, between the other arguments.
std::vector<int64_t> Logged(std::vector<int64_t> before, const ChannelSelection& channels,
                            const std::vector<int64_t>& after) {
    // The words follow the leading arguments, so StartLive logs its type at index 0, the four
    // words at 1 to 4 and the option at 5.
    for (uint32_t word : channels.WordsForTest()) before.push_back(word);
    before.insert(before.end(), after.begin(), after.end());
    return before;
}
}  // namespace

eDIRAReturn FakeBackEnd::StartLive(eDIRAStreamType type, const ChannelSelection& channels, int option) {
    _harness->log("StartLive", Logged({type}, channels, {option}));
    return DIRA_OK;
}

void FakeBackEnd::StopLive() { _harness->log("StopLive", {}); }

eDIRAReturn FakeBackEnd::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) {
    // Logs hold integers, so the speed is kept in thousandths, cut toward zero: 0.5 is logged as
    // 500.
    _harness->log("ControlPTZ", {channel, action, static_cast<int64_t>(speed * 1000)});
    return DIRA_OK;
}

eDIRAReturn FakeBackEnd::ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) {
    _harness->log("ControlPreset", {channel, action, preset});
    return DIRA_OK;
}

eDIRAReturn FakeBackEnd::ControlRelay(unsigned relay, bool on) {
    _harness->log("ControlRelay", {relay, on});
    return DIRA_OK;
}

// The speed is left unnamed and is not logged, so a test cannot check it.
eDIRAReturn FakeBackEnd::ControlZoom(unsigned channel, bool zoomIn, float) {
    _harness->log("ControlZoom", {channel, zoomIn});
    return DIRA_OK;
}

eDIRAReturn FakeBackEnd::StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int mode) {
    // With no leading arguments the words take indexes 0 to 3, the year is at 4 and the mode at
    // 12.
    _harness->log("StartSearch", Logged({}, channels,
                                        {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond,
                                         time.wDayOfWeek, time.wMilliseconds, mode}));
    // Runs after the call is logged, so a test waiting for StartSearch can go on while the hook
    // still holds the calling thread.
    if (_script.duringJump) {
        _script.duringJump(*this);
    }
    return DIRA_OK;
}

eDIRAReturn FakeBackEnd::SetSearchChannel(eDIRAStreamType type, const ChannelSelection& channels) {
    _harness->log("SetSearchChannel", Logged({type}, channels, {}));
    return DIRA_OK;
}

eDIRAReturn FakeBackEnd::SetSearchTime(_DIRA_SYSTEMTIME time) {
    _harness->log("SetSearchTime", {time.wYear});
    return DIRA_OK;
}

void FakeBackEnd::SetSearchSpeed(int speed) { _harness->log("SetSearchSpeed", {speed}); }

// Answers with the same scripted mask whichever month is asked for, always from the worker,
// whatever the script's report settings say.
eDIRAReturn FakeBackEnd::RequestRecordDay(unsigned year, unsigned month) {
    _harness->log("RequestRecordDay", {year, month});
    const uint32_t mask = _script.dayMask;
    post([this, year, month, mask] {
        m_pPlaybackListener->recordDayReceived(m_nListenerID, static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                                               mask);
    });
    return DIRA_OK;
}

eDIRAReturn FakeBackEnd::RequestRecordMinute(unsigned year, unsigned month, unsigned day) {
    _harness->log("RequestRecordMinute", {year, month, day});
    post([this, year, month, day] {
        // The table is passed without its length, so the script must supply 1440 bytes per
        // channel, for example 2880 for minuteChannels of 2. The pointer leads into this
        // back-end's own script copy.
        m_pPlaybackListener->recordMinuteReceived(m_nListenerID, static_cast<uint16_t>(year),
                                                  static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                                                  _script.minuteChannels, _script.minuteTable.data(), 0);
    });
    return DIRA_OK;
}

eDIRAReturn FakeBackEnd::RequestEventCalendar() {
    _harness->log("RequestEventCalendar", {});
    post([this] {
        m_pPlaybackListener->eventCalendarReceived(m_nListenerID, _script.eventDates.data(),
                                                   static_cast<unsigned>(_script.eventDates.size()));
    });
    return DIRA_OK;
}

void FakeBackEnd::PlayBackward(DiraPlaySpeed speed) { _harness->log("PlayBackward", {speed.Value()}); }

void FakeBackEnd::PlayForward(DiraPlaySpeed speed) {
    _harness->log("PlayForward", {speed.Value()});
    // All frames go out in one job, in script order and without pacing; the speed changes nothing
    // but the log.
    post([this] {
        for (const RecordedFrame& frame : _script.recordedFrames) {
            m_pPlaybackListener->videoFrameReceived(m_nListenerID, frame.codec, frame.channel, frame.time,
                                                    frame.bytes.data(), static_cast<unsigned>(frame.bytes.size()), true,
                                                    0, 0);
        }
    });
}

void FakeBackEnd::SearchPause() {
    _harness->log("SearchPause", {});
    const int reason = _script.pauseReason;
    // Queued behind the frames of an earlier PlayForward, so the pause reason arrives after the
    // last of them.
    post([this, reason] { m_pPlaybackListener->pauseReasonReceived(reason); });
}

void FakeBackEnd::StepForward() { _harness->log("StepForward", {}); }

void FakeBackEnd::StepBackward() { _harness->log("StepBackward", {}); }

void FakeBackEnd::RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes, unsigned maxCount) {
    _harness->log("RequestEventList", {day.wYear, day.wMonth, day.wDay, channelMask, eventTypes, maxCount});
    // Sends every scripted event in one answer: the day, masks and maxCount are logged but filter
    // nothing, so a maxCount of 1 with three scripted events still delivers three.
    post([this] {
        m_pPlaybackListener->eventListReceived(m_nListenerID, _script.events.data(),
                                               static_cast<unsigned>(_script.events.size()), true, false);
    });
}

void FakeBackEnd::RequestEventListContinue(unsigned value, bool flag) {
    _harness->log("RequestEventListContinue", {value, flag});
}

void FakeBackEnd::JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) {
    // Only the first element of the position is logged, and no answer follows.
    _harness->log("JumpToEvent", {position.dwPosition[0], channelMask});
}

void FakeBackEnd::RequestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME day) {
    _harness->log("RequestSectionCount", {channelMask, day.wDay});
}

void FakeBackEnd::StopSearch() { _harness->log("StopSearch", {}); }

void FakeBackEnd::SetupClicked(unsigned x, unsigned y) { _harness->log("SetupClicked", {x, y}); }

// Leaves the setup session marked as open; its disconnection is reported by CloseSession or Close.
void FakeBackEnd::ExitSetupSession() { _harness->log("ExitSetupSession", {}); }

}  // namespace fake
