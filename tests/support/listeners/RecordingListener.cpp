/*
 * Turns each listener callback into a Report and stores it in one shared recorder, from which
 * tests read, count and wait. A callback builds its report with withId or withoutId, fills in the
 * fields its arguments provide, and hands it to record, which adds the thread name, runs the
 * before hook and then stores it. Buffers and arrays are copied on the way in, because a report is
 * read long after the callback has returned. Queries return copies, so a test can go on using a
 * result while other threads keep reporting.
 */
#include "tests/support/listeners/RecordingListener.h"

#include <algorithm>
#include <utility>

#include "basekit/thread/Thread.h"

namespace test_support {

namespace {
// Null data or a size of 0 gives an empty vector. Callers that store the reported size separately
// can therefore hold a size above 0 beside empty data, which tells a test that a null buffer was
// passed.
std::vector<uint8_t> CopyBytes(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) {
        return {};
    }
    return std::vector<uint8_t>(data, data + size);
}

// Captures the kind by value, so the predicate stays valid after this call returns. Counting,
// filtering, waiting and the search for the last report share it and so agree on what matches.
auto OfKind(ReportKind kind) {
    return [kind](const Report& r) { return r.kind == kind; };
}

// The n-th (1-based) report of the kind, if there is one.
std::optional<Report> NthOfKind(const std::vector<Report>& reports, ReportKind kind, size_t n) {
    size_t seen = 0;
    for (const Report& r : reports) {
        // The count goes up only when the kind matches, because && stops at the first false
        // operand. For kinds A, B, A and n = 2 on A, the third report is returned. An n of 0 never
        // matches, since seen is already 1 at the first comparison.
        if (r.kind == kind && ++seen == n) {
            return r;
        }
    }
    return std::nullopt;
}
}  // namespace

// Names follow the callbacks. Where the live and playback interfaces share a callback name, a
// prefix tells the two apart. The strings are literals, so the caller may keep the pointer and
// must not free it.
const char* ReportKindName(ReportKind kind) {
    switch (kind) {
        case ReportKind::MainConnectResult:
            return "mainSessionConnectResult";
        case ReportKind::MainDisconnected:
            return "mainSessionDisconnected";
        case ReportKind::LiveConnectResult:
            return "liveSessionConnectResult";
        case ReportKind::LiveDisconnected:
            return "liveSessionDisconnected";
        case ReportKind::SearchConnectResult:
            return "searchSessionConnectResult";
        case ReportKind::SearchDisconnected:
            return "searchSessionDisconnected";
        case ReportKind::SetupConnectResult:
            return "setupSessionConnectResult";
        case ReportKind::SetupDisconnected:
            return "setupSessionDisconnected";
        case ReportKind::LiveVideoFrame:
            return "live videoFrameReceived";
        case ReportKind::LiveAudioFrame:
            return "live audioFrameReceived";
        case ReportKind::MotionEvent:
            return "motionEventReceived";
        case ReportKind::SensorEvent:
            return "sensorEventReceived";
        case ReportKind::Event:
            return "eventReceived";
        case ReportKind::RelayList:
            return "relayListReceived";
        case ReportKind::RelayStatus:
            return "relayStatusReceived";
        case ReportKind::CameraStatus:
            return "cameraStatusReceived";
        case ReportKind::LiveSessionClosed:
            return "liveSessionClosed";
        case ReportKind::CameraCovert:
            return "cameraCovertReceived";
        case ReportKind::PlaybackVideoFrame:
            return "playback videoFrameReceived";
        case ReportKind::PlaybackAudioFrame:
            return "playback audioFrameReceived";
        case ReportKind::RecordDay:
            return "recordDayReceived";
        case ReportKind::RecordMinute:
            return "recordMinuteReceived";
        case ReportKind::EventList:
            return "eventListReceived";
        case ReportKind::EventCalendar:
            return "eventCalendarReceived";
        case ReportKind::SectionCount:
            return "sectionCountReceived";
        case ReportKind::PauseReason:
            return "pauseReasonReceived";
        case ReportKind::SearchSessionClosed:
            return "searchSessionClosed";
        case ReportKind::PlaybackReferenceFrame:
            return "referenceFrameReceived";
        case ReportKind::OsdImage:
            return "osdImageReceived";
        case ReportKind::OsdSizeInfo:
            return "osdSizeInfoReceived";
        case ReportKind::SetupSessionClosed:
            return "setupSessionClosed";
        case ReportKind::SetupLoginResult:
            return "loginResultReceived";
    }
    // Reached for a value outside the enumerators. The switch has no default on purpose of this
    // line, so a compiler that warns about unhandled enumerators can point out a new kind without
    // a name.
    return "unknown";
}

// A snapshot: reports that arrive later do not show up in the returned vector.
std::vector<Report> RecordingListener::reports() const { return _reports.all(); }

std::vector<Report> RecordingListener::reports(ReportKind kind) const { return _reports.matching(OfKind(kind)); }

size_t RecordingListener::count() const { return _reports.size(); }

size_t RecordingListener::count(ReportKind kind) const { return _reports.count(OfKind(kind)); }

// Searches from the back, so the newest report of the kind is found first; nullopt when there is
// none.
std::optional<Report> RecordingListener::last(ReportKind kind) const {
    return _reports.read([kind](const std::vector<Report>& all) -> std::optional<Report> {
        const auto found = std::find_if(all.rbegin(), all.rend(), OfKind(kind));
        if (found == all.rend()) {
            return std::nullopt;
        }
        // Copied while still inside read, since a reference into the recorder's vector could
        // dangle once another thread adds or clears.
        return *found;
    });
}

// Later positions count from here: after a clear, the first new report of a kind is number 1 again
// for waitForReport.
void RecordingListener::clear() { _reports.clear(); }

// The predicate gets the whole list and not just the newest report, so it can check order or
// combinations of kinds. An earlier report can satisfy it as well as a new one.
bool RecordingListener::waitUntil(const std::function<bool(const std::vector<Report>&)>& predicate,
                                  std::chrono::milliseconds timeout) const {
    return _reports.waitFor(predicate, timeout);
}

bool RecordingListener::waitFor(ReportKind kind, size_t n, std::chrono::milliseconds timeout) const {
    return _reports.waitForCount(n, OfKind(kind), timeout);
}

std::optional<Report> RecordingListener::waitForReport(ReportKind kind, size_t n,
                                                       std::chrono::milliseconds timeout) const {
    // There is no zeroth report, so n = 0 returns at once instead of waiting for something that
    // cannot be found.
    if (n == 0 || !waitFor(kind, n, timeout)) {
        return std::nullopt;
    }
    // A separate step after the wait: if another thread clears the recorder in between, the report
    // is gone and the result is nullopt even though the wait succeeded.
    return _reports.read([kind, n](const std::vector<Report>& all) { return NthOfKind(all, kind, n); });
}

void RecordingListener::setHook(std::function<void(const Report&)> hook) { _reports.setHook(std::move(hook)); }

// Replacing the hook does not wait for one that is already running. A reporting thread that has
// taken its copy in record still calls the old hook, so whatever that hook captured must outlive
// such a call.
void RecordingListener::setBeforeHook(std::function<void(const Report&)> hook) {
    std::lock_guard<std::mutex> lock(_beforeMutex);
    _before = std::move(hook);
}

// The common end of every callback. The report is taken by value so that it can be completed here
// and then moved into the recorder.
void RecordingListener::record(Report report) {
    // Must run on the reporting thread, before anything is handed on. A thread without a Thread
    // object leaves the name empty.
    if (const Thread* current = Thread::currentThread()) report.thread = current->name();
    std::function<void(const Report&)> before;
    {
        std::lock_guard<std::mutex> lock(_beforeMutex);
        // Copied under the lock and called after its release, so the hook may block, or call
        // setBeforeHook itself, without locking out other reporting threads.
        before = _before;
    }
    // Runs before the add, so a test that looks at the recorder from this hook does not find the
    // report yet. While one thread is held here, others can store theirs first: the stored order
    // is that of the adds, not of the callbacks' starts.
    if (before) before(report);
    // The move comes last because the before hook still needs the report intact.
    _reports.add(std::move(report));
}

// hasListenerId separates a callback that really passed id 0 from one that has no id at all, as
// both leave listenerId at 0.
Report RecordingListener::withId(ReportKind kind, unsigned long listenerId) {
    Report r;
    r.kind = kind;
    r.listenerId = listenerId;
    r.hasListenerId = true;
    return r;
}

// For callbacks whose signature has no listener id; hasListenerId stays false.
Report RecordingListener::withoutId(ReportKind kind) {
    Report r;
    r.kind = kind;
    return r;
}

// IMDSIListener

void RecordingListener::mainSessionConnectResult(unsigned long listenerId, bool ok) {
    Report r = withId(ReportKind::MainConnectResult, listenerId);
    r.flag = ok;
    record(std::move(r));
}

// flag has a different meaning for each kind: here true means the disconnect was requested, while
// in a connect result it means success. Check the kind before reading it.
void RecordingListener::mainSessionDisconnected(unsigned long listenerId, bool byRequest) {
    Report r = withId(ReportKind::MainDisconnected, listenerId);
    r.flag = byRequest;
    record(std::move(r));
}

void RecordingListener::liveSessionConnectResult(unsigned long listenerId, bool ok) {
    Report r = withId(ReportKind::LiveConnectResult, listenerId);
    r.flag = ok;
    record(std::move(r));
}

void RecordingListener::liveSessionDisconnected(unsigned long listenerId, bool byRequest) {
    Report r = withId(ReportKind::LiveDisconnected, listenerId);
    r.flag = byRequest;
    record(std::move(r));
}

void RecordingListener::searchSessionConnectResult(unsigned long listenerId, bool ok) {
    Report r = withId(ReportKind::SearchConnectResult, listenerId);
    r.flag = ok;
    record(std::move(r));
}

void RecordingListener::searchSessionDisconnected(unsigned long listenerId, bool byRequest) {
    Report r = withId(ReportKind::SearchDisconnected, listenerId);
    r.flag = byRequest;
    record(std::move(r));
}

void RecordingListener::setupSessionConnectResult(unsigned long listenerId, bool ok) {
    Report r = withId(ReportKind::SetupConnectResult, listenerId);
    r.flag = ok;
    record(std::move(r));
}

void RecordingListener::setupSessionDisconnected(unsigned long listenerId, bool byRequest) {
    Report r = withId(ReportKind::SetupDisconnected, listenerId);
    r.flag = byRequest;
    record(std::move(r));
}

// ILiveListener

void RecordingListener::videoFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel,
                                           const uint8_t* data, unsigned size) {
    recordFrame(ReportKind::LiveVideoFrame, listenerId, codec, channel, data, size);
}

// Shared by live video and playback reference frames, whose callbacks have the same arguments.
// Neither passes a time, so the report's time stays zero, and the kind is what tells them apart.
void RecordingListener::recordFrame(ReportKind kind, unsigned long listenerId, eDIRACodecID codec, unsigned channel,
                                    const uint8_t* data, unsigned size) {
    Report r = withId(kind, listenerId);
    r.codec = codec;
    r.channel = channel;
    r.data = CopyBytes(data, size);
    r.size = size;
    record(std::move(r));
}

// Live audio comes without a channel, so the report's channel stays 0 and must not be read as
// channel 0.
void RecordingListener::audioFrameReceived(unsigned long listenerId, eDIRACodecID codec, const uint8_t* data,
                                           unsigned size) {
    Report r = withId(ReportKind::LiveAudioFrame, listenerId);
    r.codec = codec;
    r.data = CopyBytes(data, size);
    r.size = size;
    record(std::move(r));
}

// Masks, event values, statuses and counts all go into value; the kind says which of them it
// holds.
void RecordingListener::motionEventReceived(unsigned long listenerId, unsigned mask) {
    Report r = withId(ReportKind::MotionEvent, listenerId);
    r.value = mask;
    record(std::move(r));
}

void RecordingListener::sensorEventReceived(unsigned long listenerId, unsigned mask) {
    Report r = withId(ReportKind::SensorEvent, listenerId);
    r.value = mask;
    record(std::move(r));
}

void RecordingListener::eventReceived(unsigned long listenerId, unsigned value) {
    Report r = withId(ReportKind::Event, listenerId);
    r.value = value;
    record(std::move(r));
}

void RecordingListener::relayListReceived(unsigned long listenerId, sRelayList relays) {
    Report r = withId(ReportKind::RelayList, listenerId);
    r.relayList = relays;
    record(std::move(r));
}

void RecordingListener::relayStatusReceived(unsigned long listenerId, sRelayInfo relay) {
    Report r = withId(ReportKind::RelayStatus, listenerId);
    r.relay = relay;
    record(std::move(r));
}

void RecordingListener::cameraStatusReceived(unsigned long listenerId, unsigned status) {
    Report r = withId(ReportKind::CameraStatus, listenerId);
    r.value = status;
    record(std::move(r));
}

void RecordingListener::liveSessionClosed(int reason) {
    Report r = withoutId(ReportKind::LiveSessionClosed);
    r.reason = reason;
    record(std::move(r));
}

// This channel arrives as a uint8_t and is widened to the report's unsigned field, so tests
// compare it just like a video channel.
void RecordingListener::cameraCovertReceived(unsigned long listenerId, uint8_t channel, bool covert) {
    Report r = withId(ReportKind::CameraCovert, listenerId);
    r.channel = channel;
    r.flag = covert;
    record(std::move(r));
}

// IPlaybackListener

void RecordingListener::videoFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel,
                                           _DIRA_SYSTEMTIME time, const uint8_t* data, unsigned size, bool isKey,
                                           int width, int height) {
    // This overload differs from the live one by its time, key flag and picture size. Its own kind
    // keeps the two streams apart in the shared recorder.
    Report r = withId(ReportKind::PlaybackVideoFrame, listenerId);
    r.codec = codec;
    r.channel = channel;
    r.time = time;
    r.data = CopyBytes(data, size);
    r.size = size;
    r.flag = isKey;
    r.width = width;
    r.height = height;
    record(std::move(r));
}

void RecordingListener::referenceFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel,
                                               const uint8_t* data, unsigned size) {
    recordFrame(ReportKind::PlaybackReferenceFrame, listenerId, codec, channel, data, size);
}

// Unlike live audio, playback audio passes a channel and a time, so both fields are meaningful
// here.
void RecordingListener::audioFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel,
                                           _DIRA_SYSTEMTIME time, const uint8_t* data, unsigned size) {
    Report r = withId(ReportKind::PlaybackAudioFrame, listenerId);
    r.codec = codec;
    r.channel = channel;
    r.time = time;
    r.data = CopyBytes(data, size);
    r.size = size;
    record(std::move(r));
}

// The day mask is stored as it came, in value; day stays 0 because the report covers a whole
// month.
void RecordingListener::recordDayReceived(unsigned long listenerId, uint16_t year, uint8_t month, uint32_t dayMask) {
    Report r = withId(ReportKind::RecordDay, listenerId);
    r.year = year;
    r.month = month;
    r.value = dayMask;
    record(std::move(r));
}

void RecordingListener::recordMinuteReceived(unsigned long listenerId, uint16_t year, uint8_t month, uint8_t day,
                                             uint8_t channelCount, const uint8_t* table, int sectionCount) {
    Report r = withId(ReportKind::RecordMinute, listenerId);
    r.year = year;
    r.month = month;
    r.day = day;
    r.channelCount = channelCount;
    // The callback passes no byte count, so the length is derived: one byte per channel and
    // minute. With 4 channels, 4 times DIRA_MINUTES_PER_DAY bytes are read, and the caller's table
    // must be at least that long.
    r.data = CopyBytes(table, static_cast<size_t>(channelCount) * DIRA_MINUTES_PER_DAY);
    // Taken from the copy, so a null table gives 0 here, whereas frame reports keep the size they
    // were given.
    r.size = static_cast<unsigned>(r.data.size());
    r.sectionCount = sectionCount;
    record(std::move(r));
}

void RecordingListener::eventListReceived(unsigned long listenerId, DIRA_EventListElement* elements, unsigned count,
                                          bool flag1, bool flag2) {
    Report r = withId(ReportKind::EventList, listenerId);
    // A null pointer leaves events empty, while value still holds the reported count, so a test
    // can see the mismatch.
    if (elements != nullptr) {
        // Copies the elements themselves, so the list no longer depends on the caller's array.
        r.events.assign(elements, elements + count);
    }
    r.value = count;
    r.flag = flag1;
    r.flag2 = flag2;
    record(std::move(r));
}

void RecordingListener::eventCalendarReceived(unsigned long listenerId, const _DIRA_SYSTEMTIME* dates, unsigned count) {
    Report r = withId(ReportKind::EventCalendar, listenerId);
    // Same rule as for event lists: null leaves dates empty and value keeps the count.
    if (dates != nullptr) {
        r.dates.assign(dates, dates + count);
    }
    r.value = count;
    record(std::move(r));
}

void RecordingListener::sectionCountReceived(unsigned long listenerId, unsigned count) {
    Report r = withId(ReportKind::SectionCount, listenerId);
    r.value = count;
    record(std::move(r));
}

// Has no listener id, so with several sessions on one listener the report alone does not say which
// one paused.
void RecordingListener::pauseReasonReceived(int reason) {
    Report r = withoutId(ReportKind::PauseReason);
    r.reason = reason;
    record(std::move(r));
}

void RecordingListener::searchSessionClosed(int reason) {
    Report r = withoutId(ReportKind::SearchSessionClosed);
    r.reason = reason;
    record(std::move(r));
}

// ISetupListener

void RecordingListener::osdImageReceived(const uint8_t* data, int size, int width, int height) {
    Report r = withoutId(ReportKind::OsdImage);
    // The size is signed here. A negative one is turned into 0 before the cast, since -1 as a
    // size_t would ask for a huge copy.
    r.data = CopyBytes(data, size > 0 ? static_cast<size_t>(size) : 0);
    // Clamped in the same way, so a reported -1 is stored as 0; width and height are kept
    // unchanged.
    r.size = size > 0 ? static_cast<unsigned>(size) : 0;
    r.width = width;
    r.height = height;
    record(std::move(r));
}

void RecordingListener::osdSizeInfoReceived(int v1, int v2, int v3, int v4, int v5, int v6) {
    Report r = withoutId(ReportKind::OsdSizeInfo);
    const int values[6] = {v1, v2, v3, v4, v5, v6};
    // Keeps the argument order: v1 lands in osd[0] and v6 in osd[5]. The array in Report must hold
    // at least six values.
    std::copy(values, values + 6, r.osd);
    record(std::move(r));
}

void RecordingListener::setupSessionClosed(int reason) {
    Report r = withoutId(ReportKind::SetupSessionClosed);
    r.reason = reason;
    record(std::move(r));
}

// The outcome goes into flag, as for the connect results, but under its own kind, so waiting for a
// setup connect does not pick up a login.
void RecordingListener::loginResultReceived(bool ok) {
    Report r = withoutId(ReportKind::SetupLoginResult);
    r.flag = ok;
    record(std::move(r));
}

}  // namespace test_support
