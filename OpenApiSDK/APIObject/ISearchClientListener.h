#pragma once

// Recorded data, recording tables and playback state forwarded by the search
// client manager. Pointers are valid only during the call.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

class ISearchClientListener {
public:
    virtual void searchVideoFrameReceived(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                                          const uint8_t* data, int size, bool isKey, int width, int height) = 0;
    // A frame for the channel's decoder alone, no picture of its own.
    virtual void searchReferenceFrameReceived(eDIRACodecID codec, unsigned channel, const uint8_t* data, int size) {
        (void)codec;
        (void)channel;
        (void)data;
        (void)size;
    }
    virtual void searchAudioFrameReceived(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                                          const uint8_t* data, int size) = 0;
    virtual void recordDayReceived(uint16_t year, uint8_t month, uint32_t dayMask) = 0;
    // table: channelCount rows of 1440 minute bytes.
    virtual void recordMinuteReceived(uint16_t year, uint8_t month, uint8_t day, uint8_t channelCount,
                                      const uint8_t* table, int sectionCount) = 0;
    virtual void pauseReasonReceived(int reason) = 0;
    virtual void eventListReceived(unsigned long listenerId, const DIRA_EventListElement* elements, int count,
                                   bool flag1, bool flag2) = 0;
    virtual void eventCalendarReceived(unsigned long listenerId, const _DIRA_SYSTEMTIME* dates, int count) = 0;
    virtual void searchSessionClosed(int reason) = 0;
    virtual void sectionCountReceived(unsigned long listenerId, unsigned count) = 0;

protected:
    ~ISearchClientListener() = default;
};
