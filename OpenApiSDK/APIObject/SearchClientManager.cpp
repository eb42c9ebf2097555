#include "OpenApiSDK/APIObject/SearchClientManager.h"

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "OpenApiSDK/APIObject/ClientManagerUtil.h"
#include "basekit/logging/Log.h"

SearchClientManager::SearchClientManager(ISearchClientListener* listener) : _listener(listener), _list(kThreadName) {}

SearchClientManager::~SearchClientManager() = default;

bool SearchClientManager::queryConnectionInfo(DIRAHandle handle, sDIRAConnectionInfo* out) {
    return DIRA_QUERY_CONNECTION_INFO(handle, out) == DIRA_OK;
}

void SearchClientManager::videoFrameReceived(unsigned long, eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                                             const uint8_t* data, unsigned size, bool isKey, int width, int height) {
    const int checked = client_manager::CheckedSize(size);
    if (checked < 0) {
        debugTrace("recorded video frame of %u bytes dropped", size);
        return;
    }
    _listener->searchVideoFrameReceived(codec, channel, time, data, checked, isKey, width, height);
}

void SearchClientManager::audioFrameReceived(unsigned long, eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                                             const uint8_t* data, unsigned size) {
    const int checked = client_manager::CheckedSize(size);
    if (checked < 0) {
        debugTrace("recorded audio frame of %u bytes dropped", size);
        return;
    }
    _listener->searchAudioFrameReceived(codec, channel, time, data, checked);
}

void SearchClientManager::recordDayReceived(unsigned long, uint16_t year, uint8_t month, uint32_t dayMask) {
    _listener->recordDayReceived(year, month, dayMask);
}

void SearchClientManager::recordMinuteReceived(unsigned long, uint16_t year, uint8_t month, uint8_t day,
                                               uint8_t channelCount, const uint8_t* table, int sectionCount) {
    _listener->recordMinuteReceived(year, month, day, channelCount, table, sectionCount);
}

void SearchClientManager::eventListReceived(unsigned long listenerId, DIRA_EventListElement* elements, unsigned count,
                                            bool flag1, bool flag2) {
    _listener->eventListReceived(listenerId, elements, client_manager::CappedCount(count), flag1, flag2);
}

void SearchClientManager::eventCalendarReceived(unsigned long listenerId, const _DIRA_SYSTEMTIME* dates,
                                                unsigned count) {
    _listener->eventCalendarReceived(listenerId, dates, client_manager::CappedCount(count));
}

void SearchClientManager::sectionCountReceived(unsigned long listenerId, unsigned count) {
    _listener->sectionCountReceived(listenerId, count);
}

void SearchClientManager::pauseReasonReceived(int reason) { _listener->pauseReasonReceived(reason); }

void SearchClientManager::searchSessionClosed(int reason) { _listener->searchSessionClosed(reason); }
