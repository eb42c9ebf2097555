/*
 * Stands in for a real back-end by turning each overridden operation into a log entry of its name
 * and numeric arguments. Operations that return a result give the one answer chosen at
 * construction; the void ones just log. The test and the back-end hold the log together through a
 * shared_ptr, so entries and the destruction count can be read after the back-end is gone. A
 * callback set on the log runs while an operation is being logged, which lets a test act in the
 * middle of a call.
 */
#pragma once

// A back-end that records every operation it is asked for, so that tests can
// see what the DIRA functions forward. What it records outlives it: the log is
// shared with the test.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "tests/support/Recorder.h"

struct SpyCall {
    std::string op;
    // Enums and integers are converted to double and a bool becomes 0 or 1, so one vector type
    // fits all signatures.
    std::vector<double> args;  // numeric arguments in order
};

struct SpyLog {
    test_support::Recorder<SpyCall> calls;
    // Atomic, so a test can read it while another thread destroys the back-end.
    std::atomic<int> destroyed{0};

    void add(std::string op, std::vector<double> args) { calls.add({std::move(op), std::move(args)}); }
    std::vector<SpyCall> snapshot() { return calls.all(); }
    // Runs inside the named operation, on the calling thread.
    void setInside(std::function<void(const std::string&)> inside) {
        // The hook fires from calls.add, so the callback finishes before the operation returns its
        // answer. It gets the name alone; the arguments have to be read from the log.
        calls.setHook([inside = std::move(inside)](const SpyCall& call) { inside(call.op); });
    }
};

class SpyBackEnd : public CMDSISuperClass {
public:
    // The same answer serves all operations that return a result; to test a failure, pass another
    // code here.
    explicit SpyBackEnd(std::shared_ptr<SpyLog> log, eDIRAReturn answer = DIRA_OK)
        : _log(std::move(log)), _answer(answer) {}
    ~SpyBackEnd() override { ++_log->destroyed; }

    // These getters expose the inherited registration members, so a test can check which listeners
    // and id were set on the back-end.
    int listenerId() const { return m_nListenerID; }
    IMDSIListener* listener() const { return m_pListener; }
    ILiveListener* liveListener() const { return m_pLiveListener; }
    IPlaybackListener* playbackListener() const { return m_pPlaybackListener; }
    ISetupListener* setupListener() const { return m_pSetupListener; }

    // Holds the whole parameter of the latest Open, because the log entry keeps just the port.
    // Unlike the log it goes away with the back-end, so read it before then.
    sDIRAOpenParam lastParam;

    eDIRAReturn Open(const sDIRAOpenParam& p) override {
        lastParam = p;
        return call("Open", {static_cast<double>(p.nPort)});
    }
    void Close() override { _log->add("Close", {}); }
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override {
        // The count is filled in before logging and whatever the answer is, so a caller given a
        // failure code still finds 4 here. A null pointer is accepted and skipped.
        if (out != nullptr) {
            out->dwChannelCount = 4;
        }
        return call("QueryConnectionInfo", {});
    }
    eDIRAReturn OpenSession(unsigned type, unsigned option) override {
        return call("OpenSession", {double(type), double(option)});
    }
    eDIRAReturn CloseSession(unsigned type) override { return call("CloseSession", {double(type)}); }
    // A selection is logged as its four words.
    eDIRAReturn StartLive(eDIRAStreamType type, const ChannelSelection& channels, int option) override {
        // Gives six arguments: the type at index 0, the selection's words at 1 to 4 and the option
        // at 5.
        return call("StartLive", With({double(type)}, channels, {double(option)}));
    }
    void StopLive() override { _log->add("StopLive", {}); }
    eDIRAReturn ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) override {
        // The speed is widened from float, so compare it with a float value: 0.1f as a double is
        // not equal to 0.1.
        return call("ControlPTZ", {double(channel), double(action), double(speed)});
    }
    eDIRAReturn ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) override {
        return call("ControlPreset", {double(channel), double(action), double(preset)});
    }
    eDIRAReturn ControlRelay(unsigned relay, bool on) override {
        return call("ControlRelay", {double(relay), double(on)});
    }
    eDIRAReturn ControlZoom(unsigned channel, bool zoomIn, float speed) override {
        return call("ControlZoom", {double(channel), double(zoomIn), double(speed)});
    }
    eDIRAReturn StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int mode) override {
        // With nothing put before them, the words take indexes 0 to 3, the year 4 and the mode 5.
        // The other fields of the time are not logged.
        return call("StartSearch", With({}, channels, {double(time.wYear), double(mode)}));
    }
    eDIRAReturn SetSearchChannel(eDIRAStreamType type, const ChannelSelection& channels) override {
        return call("SetSearchChannel", With({double(type)}, channels, {}));
    }
    eDIRAReturn SetSearchTime(_DIRA_SYSTEMTIME time) override { return call("SetSearchTime", {double(time.wYear)}); }
    void SetSearchSpeed(int speed) override { _log->add("SetSearchSpeed", {double(speed)}); }
    eDIRAReturn RequestRecordDay(unsigned year, unsigned month) override {
        return call("RequestRecordDay", {double(year), double(month)});
    }
    eDIRAReturn RequestRecordMinute(unsigned year, unsigned month, unsigned day) override {
        return call("RequestRecordMinute", {double(year), double(month), double(day)});
    }
    eDIRAReturn RequestEventCalendar() override { return call("RequestEventCalendar", {}); }
    void PlayForward(DiraPlaySpeed speed) override { _log->add("PlayForward", {double(speed.Value())}); }
    void PlayBackward(DiraPlaySpeed speed) override { _log->add("PlayBackward", {double(speed.Value())}); }
    void SearchPause() override { _log->add("SearchPause", {}); }
    void StepForward() override { _log->add("StepForward", {}); }
    void StepBackward() override { _log->add("StepBackward", {}); }
    void RequestEventList(_DIRA_SYSTEMTIME day, unsigned mask, unsigned types, unsigned maxCount) override {
        // The day of the month is all that is kept of the date, so tests that differ in month or
        // year look alike here.
        _log->add("RequestEventList", {double(day.wDay), double(mask), double(types), double(maxCount)});
    }
    void RequestEventListContinue(unsigned value, bool flag) override {
        _log->add("RequestEventListContinue", {double(value), double(flag)});
    }
    void JumpToEvent(DIRA_MediaPosition position, unsigned mask) override {
        _log->add("JumpToEvent", {double(position.dwPosition[0]), double(position.dwPosition[1]),
                                  double(position.dwPosition[2]), double(mask)});
    }
    void RequestSectionCount(unsigned mask, _DIRA_SYSTEMTIME day) override {
        _log->add("RequestSectionCount", {double(mask), double(day.wDay)});
    }
    void StopSearch() override { _log->add("StopSearch", {}); }
    void SetSearchNoDelay(bool on) override { _log->add("SetSearchNoDelay", {double(on)}); }
    void SetupClicked(unsigned x, unsigned y) override { _log->add("SetupClicked", {double(x), double(y)}); }
    void ExitSetupSession() override { _log->add("ExitSetupSession", {}); }

private:
    // Joins the arguments before a selection, its words and the arguments after it, in that order.
    // The first list is taken by value, so it can be extended and returned.
    static std::vector<double> With(std::vector<double> before, const ChannelSelection& channels,
                                    const std::vector<double>& after) {
        for (uint32_t word : channels.WordsForTest()) before.push_back(double(word));
        before.insert(before.end(), after.begin(), after.end());
        return before;
    }
    // Logs first and answers after, so an operation that reports failure is still in the log.
    eDIRAReturn call(std::string op, std::vector<double> args) {
        _log->add(std::move(op), std::move(args));
        return _answer;
    }

    // Shared ownership keeps the log valid for the destructor's count, even if the test has let go
    // of its own pointer.
    std::shared_ptr<SpyLog> _log;
    eDIRAReturn _answer;
};
