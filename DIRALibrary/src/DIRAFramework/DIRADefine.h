#pragma once

// Value types and plain records that cross between the client layer, the
// access core and the DVR back-ends. Layouts are fixed: several records are
// copied to and from the wire or handed to the client byte for byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

// The date-time record and the frame codec are the foundation's and the
// media layer's own: they cross the access boundary as they are.
#include "basekit/SystemTime.h"
#include "mediakit/codec/FrameCodecID.h"

static_assert(std::endian::native == std::endian::little, "the DVR records are laid out for a little-endian host");

// Result of every value-returning back-end operation and DIRA function.
enum eDIRAReturn : int32_t {
    DIRA_OK = 0,
    DIRA_FAIL = 200,               // session not open or not ready, send failed, argument refused
    DIRA_NOT_AVAILABLE = 201,      // site description not yet available
    DIRA_NOT_CONNECTED = 202,      // main session (or its live client) not connected
    DIRA_INVALID_HANDLE = 300,     // handle not registered, or back-end session handle no longer valid
    DIRA_PRESET_UNSUPPORTED = 305  // preset action not supported
};

// DVR model id; selects the back-end family.
enum eDIRAModelID : int32_t {
    DIRA_MODEL_NONE = 0,
    DIRA_MODEL_HARBEX = 1,
    DIRA_MODEL_HARBEX_2 = 2,
    DIRA_MODEL_VELTROH = 3,  // plain-text login
    DIRA_MODEL_VELTROT = 4,
    DIRA_MODEL_VELTROR = 5,      // has a display name, no back-end
    DIRA_MODEL_VELTROH_ENC = 6,  // enciphered login
    DIRA_MODEL_LEGACY = 7,
    DIRA_MODEL_OSMIRA = 8,  // placeholder back-end
    DIRA_MODEL_PRAVIK = 9
};

// Vendor-variant code: a display-name column of the model table (0-4) and the
// code a factory stamps into its back-ends.
enum eMDSIOEMCode : int32_t {
    MDSI_OEM_0 = 0,
    MDSI_OEM_1 = 1,
    MDSI_OEM_2 = 2,
    MDSI_OEM_3 = 3,  // the column every model-table look-up uses
    MDSI_OEM_4 = 4,
    MDSI_OEM_VELTROH = 10
};

// Which channel set StartLive and SetSearchChannel replace.
enum eDIRAStreamType : int32_t { DIRA_STREAM_VIDEO = 0, DIRA_STREAM_AUDIO = 1 };

// Pan-tilt-zoom action; each back-end maps it to its own protocol code.
enum eMDSIPTZ : int32_t {
    MDSI_PTZ_STOP = 0,
    MDSI_PTZ_UP = 1,
    MDSI_PTZ_DOWN = 2,
    MDSI_PTZ_LEFT = 3,
    MDSI_PTZ_RIGHT = 4,
    MDSI_PTZ_UP_RIGHT = 5,
    MDSI_PTZ_UP_LEFT = 6,
    MDSI_PTZ_DOWN_RIGHT = 7,
    MDSI_PTZ_DOWN_LEFT = 8,
    MDSI_PTZ_ZOOM_IN = 9,
    MDSI_PTZ_ZOOM_OUT = 10,
    MDSI_PTZ_FOCUS_IN = 11,
    MDSI_PTZ_FOCUS_OUT = 12,
    MDSI_PTZ_NO_ACTION = 13,
    MDSI_PTZ_IRIS_CLOSE = 14,
    MDSI_PTZ_IRIS_OPEN = 15
};

// Preset action of ControlPreset.
enum eDIRAPreset : int32_t {
    DIRA_PRESET_SET = 0,  // store the current position as the preset
    DIRA_PRESET_GOTO = 1  // move the camera to the preset
};

// Session type of OpenSession and CloseSession.
enum : unsigned { DIRA_SESSION_LIVE = 1, DIRA_SESSION_SEARCH = 2, DIRA_SESSION_SETUP = 3 };

// Pause reasons passed to IPlaybackListener::pauseReasonReceived; other values
// come from the back-ends.
enum : int { PauseCauseUserRequest = 1, PauseCauseSessionNotReady = 3 };

// A DIRA handle: the address of a registered back-end; 0 names none.
typedef unsigned long DIRAHandle;
static_assert(sizeof(DIRAHandle) == 8, "a DIRA handle is an unsigned 64-bit value");

// Why a connect, a login or a session's open failed, as far as the back-end
// can tell; a back-end that cannot tell leaves it unknown.
enum eDIRAConnectFailure : int32_t {
    DIRA_FAILURE_UNKNOWN = 0,
    DIRA_FAILURE_LOGIN_REFUSED = 1,   // the DVR refused the user name or the password
    DIRA_FAILURE_UNREACHABLE = 2,     // the connection was refused, or the host or network is unreachable
    DIRA_FAILURE_HOST_NOT_FOUND = 3,  // the host name does not resolve
    DIRA_FAILURE_NO_ANSWER = 4,       // no connection or no answer within the time limit
    DIRA_FAILURE_CREDENTIAL_KEY = 5,  // a key the model's login needs is not configured
    DIRA_FAILURE_SESSIONS_FULL = 6,   // the DVR took the login but refused one more connection
};

// The reason of a failure and the back-end's own words on it (empty when it
// has none to add; never a secret).
struct sDIRAConnectFailure {
    static constexpr size_t kDetailSize = 256;
    eDIRAConnectFailure reason = DIRA_FAILURE_UNKNOWN;
    char szDetail[kDetailSize] = {};
};

// The failure a socket error number of a failed connect, read or write stands for.
eDIRAConnectFailure DIRAConnectFailureOfErrno(int error);

// Connect parameters built by DIRA_CONNECT and copied by each back-end's Open.
struct sDIRAOpenParam {
    std::string strHost;
    int32_t nPort = 0;
    std::string strUser;
    std::string strPassword;

    sDIRAOpenParam() = default;
    sDIRAOpenParam(const sDIRAOpenParam& other) = default;
    sDIRAOpenParam& operator=(const sDIRAOpenParam& other) = default;
    // The password is wiped when the record goes away.
    ~sDIRAOpenParam();
};

// The calendar record of the time conversions is the same record.
using SYSTEMTIME = _DIRA_SYSTEMTIME;

// One channel of the site description.
struct sChannelInfo {
    char szName[64];
    uint32_t bExist : 1;
    uint32_t bPTZ : 1;
    uint32_t bHidden : 1;
    uint32_t Reserved : 29;
};
static_assert(sizeof(sChannelInfo) == 68);

// The site description a back-end fills after login.
struct sDIRAConnectionInfo {
    char szHost[32];
    char szUser[32];
    int32_t nPort;
    uint32_t dwChannelCount;
    uint32_t dwRelayCount;
    bool bPTZAuth;
    bool bSearchAuth;
    bool bReservedAuth;
    int32_t dwReserved1;
    int32_t dwReserved2;
    uint16_t wVersion[4];
    uint16_t wMaxFrame;
    sChannelInfo Channels[128];
};
static_assert(offsetof(sDIRAConnectionInfo, szUser) == 32);
static_assert(offsetof(sDIRAConnectionInfo, nPort) == 64);
static_assert(offsetof(sDIRAConnectionInfo, dwChannelCount) == 68);
static_assert(offsetof(sDIRAConnectionInfo, dwRelayCount) == 72);
static_assert(offsetof(sDIRAConnectionInfo, bPTZAuth) == 76);
static_assert(offsetof(sDIRAConnectionInfo, bSearchAuth) == 77);
static_assert(offsetof(sDIRAConnectionInfo, bReservedAuth) == 78);
static_assert(offsetof(sDIRAConnectionInfo, dwReserved1) == 80);
static_assert(offsetof(sDIRAConnectionInfo, dwReserved2) == 84);
static_assert(offsetof(sDIRAConnectionInfo, wVersion) == 88);
static_assert(offsetof(sDIRAConnectionInfo, wMaxFrame) == 96);
static_assert(offsetof(sDIRAConnectionInfo, Channels) == 100);
static_assert(sizeof(sDIRAConnectionInfo) == 100 + 128 * 68);

// The DVR's time-zone rule: the 172-byte little-endian record with the layout
// of the Windows structure of that name. Names are UTF-16 code units.
struct TIME_ZONE_INFORMATION {
    int32_t Bias;  // minutes: UTC = local standard time + Bias
    uint16_t StandardName[32];
    SYSTEMTIME StandardDate;  // end of daylight time (month, day, hour, minute, second)
    int32_t StandardBias;
    uint16_t DaylightName[32];
    SYSTEMTIME DaylightDate;  // start of daylight time
    int32_t DaylightBias;     // added to Bias inside daylight time
};
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardName) == 4);
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardDate) == 68);
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardBias) == 84);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightName) == 88);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightDate) == 152);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightBias) == 168);

// Relay records, packed without padding.
#pragma pack(push, 1)
struct sRelayInfo {
    uint8_t byRelayID;
    bool bOn;
    bool bFlag;
    char szName[32];
};

struct sRelayList {
    uint8_t byCount;
    sRelayInfo Relays[16];
};
#pragma pack(pop)
static_assert(sizeof(sRelayInfo) == 35);
static_assert(offsetof(sRelayInfo, szName) == 3);
static_assert(sizeof(sRelayList) == 561);
static_assert(offsetof(sRelayList, Relays) == 1);

// A place in the DVR's recordings; handed back unchanged.
struct DIRA_MediaPosition {
    uint32_t dwPosition[3] = {0, 0, 0};
};
static_assert(sizeof(DIRA_MediaPosition) == 12);

// One event found by RequestEventList.
struct DIRA_EventListElement {
    uint8_t byType = 0;
    _DIRA_SYSTEMTIME stTime = {};
    uint32_t dwChannelMask = 0;
    DIRA_MediaPosition Position;
    uint64_t qwMediaID = 0;
    uint8_t byFlag = 0;
};
static_assert(offsetof(DIRA_EventListElement, stTime) == 2);
static_assert(offsetof(DIRA_EventListElement, dwChannelMask) == 20);
static_assert(offsetof(DIRA_EventListElement, Position) == 24);
static_assert(offsetof(DIRA_EventListElement, qwMediaID) == 40);
static_assert(offsetof(DIRA_EventListElement, byFlag) == 48);
static_assert(sizeof(DIRA_EventListElement) == 56);

// Minutes in a day: the row length of a minute table.
constexpr unsigned DIRA_MINUTES_PER_DAY = 1440;
