#pragma once

// What a Pravik client knows about its DVR: where it is, who logs in, and
// what the DVR told after the login. The sessions read the host and port
// from it when they connect.

#include <cstdint>
#include <string>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/PravikLimits.h"

namespace Pravik {

// The device-information block, copied out whole; the caller sets size.
struct PravikDeviceInfo {
    int32_t size;
    int32_t cameraCount;
    int32_t audioCount;
    int32_t sensorCount;
    int32_t relayCount;
    TIME_ZONE_INFORMATION timeZone;
    uint8_t spare[32];
};
static_assert(sizeof(PravikDeviceInfo) == 224);

// The camera-information block of one channel; the caller sets size.
struct PravikCameraInfo {
    int32_t size;
    int32_t assigned;
    int32_t ptz;
    int32_t dualStream;
    char name[64];
    uint8_t spare[32];
};
static_assert(sizeof(PravikCameraInfo) == 112);

struct PravikClientContext {
    static constexpr uint32_t kDefaultTimeLimitMs = PravikLimits{}.answerLimitMs;
    static constexpr int kRecordTableSize = 90000;

    PravikClientContext();
    ~PravikClientContext();

    PravikClientContext(const PravikClientContext&) = delete;
    PravikClientContext& operator=(const PravikClientContext&) = delete;

    // Empties the texts (the password is wiped), port 0, the default time
    // limit, and the two blocks' size fields.
    void reset();

    std::string host;
    std::string user;
    std::string password;
    int port = 0;
    uint32_t timeLimitMs = kDefaultTimeLimitMs;
    std::string sessionId;
    std::string streamSessionId;
    PravikDeviceInfo deviceInfo{};
    PravikCameraInfo cameraInfo{};
    int cameraStatus = 0;
    int64_t recordStart = 0;
    uint32_t recordDayMask = 0;
    uint8_t recordTable[kRecordTableSize] = {};
};

}  // namespace Pravik
