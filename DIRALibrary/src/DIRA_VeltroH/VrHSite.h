#pragma once

// What the two connections of one VeltroH site share: the open parameters,
// the login state, and the site description the login answers fill in (the
// connection information, the DVR information, the time zone, the sensor and
// relay states). Either session thread writes it; the back-end reads it.
//
// m_mutex guards the open parameters, the connection and DVR information and
// the time zone; it is never held while anything else is called.

#include <atomic>
#include <cstdint>
#include <string>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHLoginText.h"
#include "basekit/thread/Mutex.h"

namespace VrH {

class CVeltroHSite {
public:
    // Channel loops and arrays cover at most this many channels.
    static constexpr unsigned kMaxChannels = 32;

    CVeltroHSite();

    // Takes the parameters of an Open and forgets the time zone and the login.
    void Open(const sDIRAOpenParam& param);
    sDIRAOpenParam OpenParam() const;

    // A login answer with success came on either connection.
    std::atomic<bool> loggedIn{false};
    // A failed login answer is let pass once (the login then fails without
    // an error); the VeltroT back-end allows it again at each Open.
    std::atomic<bool> loginRetry{true};

    // ---- the login answers ----
    void FillFromLogin(uint32_t cameraMask, uint32_t ptzMask, bool channelCountFromInfo);
    void ApplyDVRInfo(const VrH::AnsDVRInfo& answer);
    // Stores the firmware version; returns the largest frame size told by the model answer.
    uint16_t ApplyFirmwareVersion(const VrH::sFirmwareVersion& version);
    void ApplyModel(const std::string& text);
    void ApplyTimeZone(const std::string& text);
    void ApplySystemStatus(const std::string& text);

    // ---- reading ----
    sDIRAConnectionInfo ConnectionInfo() const;
    TIME_ZONE_INFORMATION TimeZone() const;
    // Channel count of the stored DVR information, as told and at most 32.
    unsigned DVRChannelCount() const;
    unsigned ChannelCount() const;
    // Channel count of the connection information once logged in, at most 32; 32 before.
    unsigned LoginChannelCount() const;
    uint32_t SensorState() const { return m_dwSensorState.load(); }
    uint32_t RelayState() const { return m_dwRelayState.load(); }
    // The process-wide DVR model name of the last model answer.
    static std::string ModelName();

private:
    bool IsAdmin() const REQUIRES(m_mutex) { return m_stOpenParam.strUser == "admin"; }

    mutable Mutex m_mutex;
    sDIRAOpenParam m_stOpenParam GUARDED_BY(m_mutex);
    sDIRAConnectionInfo m_stConnectionInfo GUARDED_BY(m_mutex);
    VrH::AnsDVRInfo m_ansDVRInfo GUARDED_BY(m_mutex);
    TIME_ZONE_INFORMATION m_stTimeZone GUARDED_BY(m_mutex);
    std::atomic<uint32_t> m_dwSensorState{0};
    std::atomic<uint32_t> m_dwRelayState{0};
};

}  // namespace VrH
