#pragma once

// The records the client layer hands to the registered callback. Every record
// begins with the header {type, data size}; the receiver looks at the type and
// casts to the record. Layouts are fixed (natural alignment of a 64-bit
// little-endian host) because receivers copy records byte for byte.
//
// A record is valid only during the callback. The blocks that audio, event
// date, event list and setup image records point to are allocated with new[]
// for that record and belong to the receiver, who releases them with delete[].

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

enum eAPICallbackType : int32_t {
    API_CALLBACK_SITE_INFO = 0,
    API_CALLBACK_VIDEO_FRAME = 1,
    API_CALLBACK_AUDIO_FRAME = 2,
    API_CALLBACK_RELAY_LIST = 3,
    API_CALLBACK_RELAY_STATUS = 4,
    API_CALLBACK_SEARCH_STATE_MIN = 5,
    API_CALLBACK_SEARCH_STATE_DAY = 6,
    API_CALLBACK_SEARCH_PAUSE_REASON = 7,
    API_CALLBACK_SEARCH_EXIST_EVENT_DATES = 8,
    API_CALLBACK_SEARCH_EVENT_LIST = 9,
    API_CALLBACK_SETUP_OSD_IMAGE = 10,
    API_CALLBACK_SETUP_OSD_SIZE_INFO = 11,
    API_CALLBACK_NETWORK_EVENT = 12
};

// Codes of _CallbackItem_NetworkEvent. 2 and 4 are never sent (a connected
// live or search session is announced by the site description); 8 and 9 have
// no meaning.
enum eAPINetworkEvent : int32_t {
    API_EVENT_MAIN_CONNECTED = 0,
    API_EVENT_MAIN_DISCONNECTED = 1,
    API_EVENT_LIVE_CONNECTED = 2,
    API_EVENT_LIVE_DISCONNECTED = 3,
    API_EVENT_SEARCH_CONNECTED = 4,
    API_EVENT_SEARCH_DISCONNECTED = 5,
    API_EVENT_SETUP_CONNECTED = 6,
    API_EVENT_SETUP_CLOSED = 7,
    API_EVENT_SETUP_CLOSED_BY_DVR = 10,
    API_EVENT_MAIN_CONNECT_FAILED = 11,
    API_EVENT_LIVE_CONNECT_FAILED = 12,
    API_EVENT_SEARCH_CONNECT_FAILED = 13,
    API_EVENT_SETUP_CONNECT_FAILED = 14
};

// Date-time of the records: the access layer's record under the client's
// name, so records pass from one layer to the other without a copy per field.
using _DVR_SYSTEMTIME = _DIRA_SYSTEMTIME;
static_assert(sizeof(_DVR_SYSTEMTIME) == 16);

// One event of an event list; copied byte for byte from the access layer's
// event list element.
struct _DVR_EVENT_LIST_ELEMENT {
    uint8_t byType;
    _DVR_SYSTEMTIME stTime;
    uint32_t dwChannelMask;
    uint32_t dwPosition[3];
    uint64_t qwMediaID;
    uint8_t byFlag;
};
static_assert(sizeof(_DVR_EVENT_LIST_ELEMENT) == 56);
static_assert(sizeof(_DVR_EVENT_LIST_ELEMENT) == sizeof(DIRA_EventListElement));
static_assert(offsetof(_DVR_EVENT_LIST_ELEMENT, stTime) == offsetof(DIRA_EventListElement, stTime));
static_assert(offsetof(_DVR_EVENT_LIST_ELEMENT, dwChannelMask) == offsetof(DIRA_EventListElement, dwChannelMask));
static_assert(offsetof(_DVR_EVENT_LIST_ELEMENT, dwPosition) == offsetof(DIRA_EventListElement, Position));
static_assert(offsetof(_DVR_EVENT_LIST_ELEMENT, qwMediaID) == offsetof(DIRA_EventListElement, qwMediaID));
static_assert(offsetof(_DVR_EVENT_LIST_ELEMENT, byFlag) == offsetof(DIRA_EventListElement, byFlag));

// Header of every record. _nDataSize is the record's total size for the site
// description, video, audio, minute and day records, and 0 for the others.
struct _APICallbackItem {
    int32_t _resType;
    int32_t _nDataSize;
};
static_assert(sizeof(_APICallbackItem) == 8);

namespace api_detail {
// Every record starts with all of its bytes zero, padding included, so that
// byte copies of a record compare equal.
template <typename Record>
inline void ClearRecord(Record* record, int32_t type) {
    std::memset(static_cast<void*>(record), 0, sizeof(Record));
    record->_resType = type;
}
}  // namespace api_detail

struct _CallbackItem_SiteInfo : _APICallbackItem {
    int32_t dwChannelCount;
    int32_t dwRelayCount;
    bool bPTZAuth;
    bool bSearchAuth;
    uint16_t wVersion[4];
    uint16_t wMaxFrame;
    sChannelInfo Channels[128];

    _CallbackItem_SiteInfo() { api_detail::ClearRecord(this, API_CALLBACK_SITE_INFO); }
};

struct _CallbackItem_VideoFrame : _APICallbackItem {
    int32_t nChannel;
    int32_t nWidth;
    int32_t nHeight;
    uint8_t* pImage;  // RGBA, top row first; valid only during the call
    int32_t nImageSize;
    _DVR_SYSTEMTIME stTime;  // recording time; all zero for a live picture

    _CallbackItem_VideoFrame() { api_detail::ClearRecord(this, API_CALLBACK_VIDEO_FRAME); }
    ~_CallbackItem_VideoFrame() = default;
};

struct _CallbackItem_AudioFrame : _APICallbackItem {
    int32_t nSampleRate;
    int32_t nBitsPerSample;
    bool bMono;
    uint8_t* pPCM;  // new[] block owned by the receiver
    int32_t nPCMSize;
    uint8_t reserved[16];

    _CallbackItem_AudioFrame() { api_detail::ClearRecord(this, API_CALLBACK_AUDIO_FRAME); }
    ~_CallbackItem_AudioFrame() = default;
};

struct _CallbackItem_RelayList : _APICallbackItem {
    sRelayInfo Relays[16];
    uint8_t byRelayCount;

    _CallbackItem_RelayList() { api_detail::ClearRecord(this, API_CALLBACK_RELAY_LIST); }
};

struct _CallbackItem_RelayStatus : _APICallbackItem {
    sRelayInfo Relay;

    _CallbackItem_RelayStatus() { api_detail::ClearRecord(this, API_CALLBACK_RELAY_STATUS); }
};

struct _CallbackItem_SearchStateMin : _APICallbackItem {
    static constexpr int kChannels = 32;

    uint16_t wYear;
    uint8_t byMonth;
    uint8_t byDay;
    // Channel-major: channel c, minute m of the day at c * 1440 + m.
    uint8_t byMinutes[kChannels * DIRA_MINUTES_PER_DAY];

    _CallbackItem_SearchStateMin() { api_detail::ClearRecord(this, API_CALLBACK_SEARCH_STATE_MIN); }
};

struct _CallbackItem_SearchStateDay : _APICallbackItem {
    uint16_t wYear;
    uint8_t byMonth;
    uint32_t dwDayMask;  // bit d - 1: day d holds recordings

    _CallbackItem_SearchStateDay() { api_detail::ClearRecord(this, API_CALLBACK_SEARCH_STATE_DAY); }
};

struct _CallbackItem_SearchPauseReason : _APICallbackItem {
    int32_t nReason;

    _CallbackItem_SearchPauseReason() { api_detail::ClearRecord(this, API_CALLBACK_SEARCH_PAUSE_REASON); }
    ~_CallbackItem_SearchPauseReason() = default;
};

struct _CallbackItem_SearchExistEventDates : _APICallbackItem {
    _DVR_SYSTEMTIME* pDates;  // new[] block owned by the receiver
    int32_t nDateCount;

    _CallbackItem_SearchExistEventDates() { api_detail::ClearRecord(this, API_CALLBACK_SEARCH_EXIST_EVENT_DATES); }
};

struct _CallbackItem_SearchEventList : _APICallbackItem {
    _DVR_EVENT_LIST_ELEMENT* pEvents;  // new[] block owned by the receiver
    int32_t nEventCount;
    bool bListFlag1;
    bool bListFlag2;

    _CallbackItem_SearchEventList() { api_detail::ClearRecord(this, API_CALLBACK_SEARCH_EVENT_LIST); }
};

struct _CallbackItem_SetupOSDImage : _APICallbackItem {
    uint8_t* pImage;  // new[] block owned by the receiver
    int32_t nImageSize;
    int32_t nWidth;
    int32_t nHeight;

    _CallbackItem_SetupOSDImage() { api_detail::ClearRecord(this, API_CALLBACK_SETUP_OSD_IMAGE); }
};

struct _CallbackItem_SetupOSDSizeInfo : _APICallbackItem {
    int32_t nSizeInfo[6];

    _CallbackItem_SetupOSDSizeInfo() { api_detail::ClearRecord(this, API_CALLBACK_SETUP_OSD_SIZE_INFO); }
};

struct _CallbackItem_NetworkEvent : _APICallbackItem {
    int32_t nEventCode;
    // Codes 11-14: why the connection failed (an eDIRAConnectFailure, 0 when
    // the back-end cannot tell) and the back-end's own words on it (NUL
    // terminated, empty when it has none). Zero for every other code.
    int32_t nFailure;
    char szDetail[sDIRAConnectFailure::kDetailSize];

    _CallbackItem_NetworkEvent() { api_detail::ClearRecord(this, API_CALLBACK_NETWORK_EVENT); }
};

// The callback registered with OpenApi_SetCallback.
typedef void (*OpenApiCallbackFunc)(_APICallbackItem* item, void* context);

// Layouts. The records extend the header, so offsetof is used on types that
// are not standard-layout; GCC and Clang lay them out like the flat C
// structures they stand for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(_CallbackItem_SiteInfo) == 8732);
static_assert(offsetof(_CallbackItem_SiteInfo, dwChannelCount) == 8);
static_assert(offsetof(_CallbackItem_SiteInfo, dwRelayCount) == 12);
static_assert(offsetof(_CallbackItem_SiteInfo, bPTZAuth) == 16);
static_assert(offsetof(_CallbackItem_SiteInfo, bSearchAuth) == 17);
static_assert(offsetof(_CallbackItem_SiteInfo, wVersion) == 18);
static_assert(offsetof(_CallbackItem_SiteInfo, wMaxFrame) == 26);
static_assert(offsetof(_CallbackItem_SiteInfo, Channels) == 28);

static_assert(sizeof(_CallbackItem_VideoFrame) == 56);
static_assert(offsetof(_CallbackItem_VideoFrame, nChannel) == 8);
static_assert(offsetof(_CallbackItem_VideoFrame, nWidth) == 12);
static_assert(offsetof(_CallbackItem_VideoFrame, nHeight) == 16);
static_assert(offsetof(_CallbackItem_VideoFrame, pImage) == 24);
static_assert(offsetof(_CallbackItem_VideoFrame, nImageSize) == 32);
static_assert(offsetof(_CallbackItem_VideoFrame, stTime) == 36);

static_assert(sizeof(_CallbackItem_AudioFrame) == 56);
static_assert(offsetof(_CallbackItem_AudioFrame, nSampleRate) == 8);
static_assert(offsetof(_CallbackItem_AudioFrame, nBitsPerSample) == 12);
static_assert(offsetof(_CallbackItem_AudioFrame, bMono) == 16);
static_assert(offsetof(_CallbackItem_AudioFrame, pPCM) == 24);
static_assert(offsetof(_CallbackItem_AudioFrame, nPCMSize) == 32);
static_assert(offsetof(_CallbackItem_AudioFrame, reserved) == 36);

static_assert(sizeof(_CallbackItem_RelayList) == 572);
static_assert(offsetof(_CallbackItem_RelayList, Relays) == 8);
static_assert(offsetof(_CallbackItem_RelayList, byRelayCount) == 568);

static_assert(sizeof(_CallbackItem_RelayStatus) == 44);
static_assert(offsetof(_CallbackItem_RelayStatus, Relay) == 8);

static_assert(sizeof(_CallbackItem_SearchStateMin) == 46092);
static_assert(offsetof(_CallbackItem_SearchStateMin, wYear) == 8);
static_assert(offsetof(_CallbackItem_SearchStateMin, byMonth) == 10);
static_assert(offsetof(_CallbackItem_SearchStateMin, byDay) == 11);
static_assert(offsetof(_CallbackItem_SearchStateMin, byMinutes) == 12);

static_assert(sizeof(_CallbackItem_SearchStateDay) == 16);
static_assert(offsetof(_CallbackItem_SearchStateDay, wYear) == 8);
static_assert(offsetof(_CallbackItem_SearchStateDay, byMonth) == 10);
static_assert(offsetof(_CallbackItem_SearchStateDay, dwDayMask) == 12);

static_assert(sizeof(_CallbackItem_SearchPauseReason) == 12);
static_assert(offsetof(_CallbackItem_SearchPauseReason, nReason) == 8);

static_assert(sizeof(_CallbackItem_SearchExistEventDates) == 24);
static_assert(offsetof(_CallbackItem_SearchExistEventDates, pDates) == 8);
static_assert(offsetof(_CallbackItem_SearchExistEventDates, nDateCount) == 16);

static_assert(sizeof(_CallbackItem_SearchEventList) == 24);
static_assert(offsetof(_CallbackItem_SearchEventList, pEvents) == 8);
static_assert(offsetof(_CallbackItem_SearchEventList, nEventCount) == 16);
static_assert(offsetof(_CallbackItem_SearchEventList, bListFlag1) == 20);
static_assert(offsetof(_CallbackItem_SearchEventList, bListFlag2) == 21);

static_assert(sizeof(_CallbackItem_SetupOSDImage) == 32);
static_assert(offsetof(_CallbackItem_SetupOSDImage, pImage) == 8);
static_assert(offsetof(_CallbackItem_SetupOSDImage, nImageSize) == 16);
static_assert(offsetof(_CallbackItem_SetupOSDImage, nWidth) == 20);
static_assert(offsetof(_CallbackItem_SetupOSDImage, nHeight) == 24);

static_assert(sizeof(_CallbackItem_SetupOSDSizeInfo) == 32);
static_assert(offsetof(_CallbackItem_SetupOSDSizeInfo, nSizeInfo) == 8);

static_assert(sizeof(_CallbackItem_NetworkEvent) == 272);
static_assert(offsetof(_CallbackItem_NetworkEvent, nEventCode) == 8);
static_assert(offsetof(_CallbackItem_NetworkEvent, nFailure) == 12);
static_assert(offsetof(_CallbackItem_NetworkEvent, szDetail) == 16);
#pragma GCC diagnostic pop
