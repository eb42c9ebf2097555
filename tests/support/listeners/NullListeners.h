/*
 * Gives the live and playback callbacks empty bodies, so a derived test class has to write out
 * just the ones it cares about. The two classes are independent of each other and hold no state,
 * so a report that is not overridden leaves no trace.
 */
#pragma once

// Live and playback listeners that ignore every report: a test derives from
// them and overrides only the reports it looks at.

#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"

namespace test_support {

// cameraCovertReceived has no empty body here, so for that report the interface's own declaration
// applies.
class NullLiveListener : public ILiveListener {
public:
    void videoFrameReceived(unsigned long, eDIRACodecID, unsigned, const uint8_t*, unsigned) override {}
    void audioFrameReceived(unsigned long, eDIRACodecID, const uint8_t*, unsigned) override {}
    void motionEventReceived(unsigned long, unsigned) override {}
    void sensorEventReceived(unsigned long, unsigned) override {}
    void eventReceived(unsigned long, unsigned) override {}
    void relayListReceived(unsigned long, sRelayList) override {}
    void relayStatusReceived(unsigned long, sRelayInfo) override {}
    void cameraStatusReceived(unsigned long, unsigned) override {}
    void liveSessionClosed(int) override {}

protected:
    // Protected, so a listener is destroyed as its derived type and not through a pointer to this
    // class.
    ~NullLiveListener() = default;
};

// As with the live class, one report is left to the interface: referenceFrameReceived.
class NullPlaybackListener : public IPlaybackListener {
public:
    void videoFrameReceived(unsigned long, eDIRACodecID, unsigned, _DIRA_SYSTEMTIME, const uint8_t*, unsigned, bool,
                            int, int) override {}
    void audioFrameReceived(unsigned long, eDIRACodecID, unsigned, _DIRA_SYSTEMTIME, const uint8_t*,
                            unsigned) override {}
    void recordDayReceived(unsigned long, uint16_t, uint8_t, uint32_t) override {}
    void recordMinuteReceived(unsigned long, uint16_t, uint8_t, uint8_t, uint8_t, const uint8_t*, int) override {}
    void eventListReceived(unsigned long, DIRA_EventListElement*, unsigned, bool, bool) override {}
    void eventCalendarReceived(unsigned long, const _DIRA_SYSTEMTIME*, unsigned) override {}
    void sectionCountReceived(unsigned long, unsigned) override {}
    void pauseReasonReceived(int) override {}
    void searchSessionClosed(int) override {}

protected:
    ~NullPlaybackListener() = default;
};

}  // namespace test_support
