#pragma once

// A recording implementation of the four back-end listener interfaces for
// tests: every report is captured with its arguments (data buffers copied),
// and a test waits for reports with a bounded wait. Safe to call from several
// threads at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "tests/support/Recorder.h"

namespace test_support {

enum class ReportKind {
    // IMDSIListener
    MainConnectResult,
    MainDisconnected,
    LiveConnectResult,
    LiveDisconnected,
    SearchConnectResult,
    SearchDisconnected,
    SetupConnectResult,
    SetupDisconnected,
    // ILiveListener
    LiveVideoFrame,
    LiveAudioFrame,
    MotionEvent,
    SensorEvent,
    Event,
    RelayList,
    RelayStatus,
    CameraStatus,
    LiveSessionClosed,
    CameraCovert,
    // IPlaybackListener
    PlaybackVideoFrame,
    PlaybackAudioFrame,
    RecordDay,
    RecordMinute,
    EventList,
    EventCalendar,
    SectionCount,
    PauseReason,
    SearchSessionClosed,
    PlaybackReferenceFrame,
    // ISetupListener
    OsdImage,
    OsdSizeInfo,
    SetupSessionClosed,
    SetupLoginResult,
};

const char* ReportKindName(ReportKind kind);

// One captured report. Only the fields the operation carries are set; the
// others keep their zero values.
struct Report {
    ReportKind kind{};
    unsigned long listenerId = 0;  // operations without a listener id leave 0
    bool hasListenerId = false;
    bool flag = false;   // connect ok / disconnected by request / isKey / covert / login ok / first list flag
    bool flag2 = false;  // second event-list flag
    eDIRACodecID codec = DIRA_CODEC_NONE;
    unsigned channel = 0;
    _DIRA_SYSTEMTIME time{};
    std::vector<uint8_t> data;  // frame, picture or minute-table bytes
    unsigned size = 0;          // size as reported (osd: the int size)
    int width = 0;
    int height = 0;
    unsigned value = 0;  // motion/sensor mask, event value, camera status, day mask, section count
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t channelCount = 0;
    int sectionCount = 0;
    int reason = 0;  // close or pause reason
    sRelayList relayList{};
    sRelayInfo relay{};
    std::vector<DIRA_EventListElement> events;
    std::vector<_DIRA_SYSTEMTIME> dates;
    int osd[6] = {0, 0, 0, 0, 0, 0};
    // The name of the library thread that reported it ("" for any other thread).
    std::string thread;
};

class RecordingListener final : public IMDSIListener,
                                public ILiveListener,
                                public IPlaybackListener,
                                public ISetupListener {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultWait{5000};

    RecordingListener() = default;
    ~RecordingListener() = default;
    RecordingListener(const RecordingListener&) = delete;
    RecordingListener& operator=(const RecordingListener&) = delete;

    // Everything captured so far, in arrival order.
    std::vector<Report> reports() const;
    std::vector<Report> reports(ReportKind kind) const;
    size_t count() const;
    size_t count(ReportKind kind) const;
    std::optional<Report> last(ReportKind kind) const;
    void clear();

    // Waits until at least n reports of the kind have arrived; false when the
    // time ran out first.
    bool waitFor(ReportKind kind, size_t n = 1, std::chrono::milliseconds timeout = kDefaultWait) const;
    // Waits until the predicate holds over all captured reports.
    bool waitUntil(const std::function<bool(const std::vector<Report>&)>& predicate,
                   std::chrono::milliseconds timeout = kDefaultWait) const;
    // Waits for the n-th (1-based) report of the kind and returns it.
    std::optional<Report> waitForReport(ReportKind kind, size_t n = 1,
                                        std::chrono::milliseconds timeout = kDefaultWait) const;

    // Called on the reporting thread after each report has been captured, with
    // no lock held: a test can act as a client would from inside a report.
    void setHook(std::function<void(const Report&)> hook);
    // Called on the reporting thread before each report is captured, with no
    // lock held: a test can hold a reporting thread before its report counts
    // (and see what else is reported meanwhile). Empty: none.
    void setBeforeHook(std::function<void(const Report&)> hook);

    // IMDSIListener
    void mainSessionConnectResult(unsigned long listenerId, bool ok) override;
    void mainSessionDisconnected(unsigned long listenerId, bool byRequest) override;
    void liveSessionConnectResult(unsigned long listenerId, bool ok) override;
    void liveSessionDisconnected(unsigned long listenerId, bool byRequest) override;
    void searchSessionConnectResult(unsigned long listenerId, bool ok) override;
    void searchSessionDisconnected(unsigned long listenerId, bool byRequest) override;
    void setupSessionConnectResult(unsigned long listenerId, bool ok) override;
    void setupSessionDisconnected(unsigned long listenerId, bool byRequest) override;

    // ILiveListener
    void videoFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel, const uint8_t* data,
                            unsigned size) override;
    void audioFrameReceived(unsigned long listenerId, eDIRACodecID codec, const uint8_t* data, unsigned size) override;
    void motionEventReceived(unsigned long listenerId, unsigned mask) override;
    void sensorEventReceived(unsigned long listenerId, unsigned mask) override;
    void eventReceived(unsigned long listenerId, unsigned value) override;
    void relayListReceived(unsigned long listenerId, sRelayList relays) override;
    void relayStatusReceived(unsigned long listenerId, sRelayInfo relay) override;
    void cameraStatusReceived(unsigned long listenerId, unsigned status) override;
    void liveSessionClosed(int reason) override;
    void cameraCovertReceived(unsigned long listenerId, uint8_t channel, bool covert) override;

    // IPlaybackListener
    void videoFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                            const uint8_t* data, unsigned size, bool isKey, int width, int height) override;
    void audioFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                            const uint8_t* data, unsigned size) override;
    void recordDayReceived(unsigned long listenerId, uint16_t year, uint8_t month, uint32_t dayMask) override;
    void recordMinuteReceived(unsigned long listenerId, uint16_t year, uint8_t month, uint8_t day, uint8_t channelCount,
                              const uint8_t* table, int sectionCount) override;
    void eventListReceived(unsigned long listenerId, DIRA_EventListElement* elements, unsigned count, bool flag1,
                           bool flag2) override;
    void eventCalendarReceived(unsigned long listenerId, const _DIRA_SYSTEMTIME* dates, unsigned count) override;
    void sectionCountReceived(unsigned long listenerId, unsigned count) override;
    void pauseReasonReceived(int reason) override;
    void searchSessionClosed(int reason) override;
    void referenceFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel, const uint8_t* data,
                                unsigned size) override;

    // ISetupListener
    void osdImageReceived(const uint8_t* data, int size, int width, int height) override;
    void osdSizeInfoReceived(int v1, int v2, int v3, int v4, int v5, int v6) override;
    void setupSessionClosed(int reason) override;
    void loginResultReceived(bool ok) override;

private:
    void record(Report report);
    // A frame's report without a time.
    void recordFrame(ReportKind kind, unsigned long listenerId, eDIRACodecID codec, unsigned channel,
                     const uint8_t* data, unsigned size);
    static Report withId(ReportKind kind, unsigned long listenerId);
    static Report withoutId(ReportKind kind);

    Recorder<Report> _reports;
    mutable std::mutex _beforeMutex;
    std::function<void(const Report&)> _before;
};

}  // namespace test_support
