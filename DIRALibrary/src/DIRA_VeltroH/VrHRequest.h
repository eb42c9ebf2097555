#pragma once

// Every request the VeltroH back-end sends. Bodies follow the 12-byte header;
// each Syncronize passes the body fields in wire order and nothing else.

#include <cstdint>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHFormatter.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHProtocol.h"

namespace VrH {

// Decimal-packed date and time fields: yyyymmdd and hhmmss.
constexpr uint32_t PackDate(unsigned year, unsigned month, unsigned day) {
    return (year % 10000) * 10000 + (month % 100) * 100 + (day % 100);
}
constexpr uint32_t PackTime(unsigned hour, unsigned minute, unsigned second) {
    return (hour % 100) * 10000 + (minute % 100) * 100 + (second % 100);
}

// A text for the DVR; the body is the text and one zero byte.
class ReqBypass final : public VrhPacket {
public:
    ReqBypass() : VrhPacket(PacketID::ReqBypass) {}
    explicit ReqBypass(std::string text) : VrhPacket(PacketID::ReqBypass), strText(std::move(text)) {}
    IFormatter* Syncronize(IFormatter* f) override;

    std::string strText;
};

// Credentials of a login. The wire form is built once per object and wiped
// with it; nothing here is ever traced.
class CredentialRequest : public VrhPacket {
public:
    CredentialRequest(const CredentialRequest&) = delete;
    CredentialRequest& operator=(const CredentialRequest&) = delete;

    bool bEncoded = false;
    std::string strUser;
    std::string strPassword;
    uint8_t byOEMCode = 0;
    CredentialSite site;  // whose key enciphers the texts

protected:
    CredentialRequest(uint32_t id, bool encoded, std::string user, std::string password, uint8_t oemCode);
    ~CredentialRequest();
    void Wipe();

    bool m_bPrepared = false;
    std::string m_strWireUser, m_strWirePassword;
    std::vector<uint8_t> m_vecWireUser, m_vecWirePassword;
};

// Model-6 login: encoded = Base64 of ARIA (the back-end's form), else doubled bytes.
class ReqLogin final : public CredentialRequest {
public:
    ReqLogin() : CredentialRequest(PacketID::ReqLogin, false, {}, {}, 0) {}
    ReqLogin(bool encoded, std::string user, std::string password, uint8_t oemCode)
        : CredentialRequest(PacketID::ReqLogin, encoded, std::move(user), std::move(password), oemCode) {}
    IFormatter* Syncronize(IFormatter* f) override;
};

// Model-3 login: not encoded = plain texts (the back-end's form), else raw ARIA bytes.
class ReqJpegLogin final : public CredentialRequest {
public:
    ReqJpegLogin() : CredentialRequest(PacketID::ReqJpegLogin, false, {}, {}, 0) {}
    ReqJpegLogin(bool encoded, std::string user, std::string password, uint8_t oemCode)
        : CredentialRequest(PacketID::ReqJpegLogin, encoded, std::move(user), std::move(password), oemCode) {}
    IFormatter* Syncronize(IFormatter* f) override;
};

// VeltroT login: plain texts.
class ReqVeltroTLogin final : public CredentialRequest {
public:
    ReqVeltroTLogin() : CredentialRequest(PacketID::ReqLogin, false, {}, {}, 0) {}
    ReqVeltroTLogin(std::string user, std::string password, uint8_t oemCode)
        : CredentialRequest(PacketID::ReqLogin, false, std::move(user), std::move(password), oemCode) {}
    IFormatter* Syncronize(IFormatter* f) override;
};

template <uint32_t Id>
class EmptyRequest final : public VrhPacket {
public:
    EmptyRequest() : VrhPacket(Id) {}
    IFormatter* Syncronize(IFormatter* f) override { return f; }
};
using ReqHwInfo = EmptyRequest<PacketID::ReqHwInfo>;
using ReqOSInfo = EmptyRequest<PacketID::ReqOSInfo>;
using ReqProtoVersion = EmptyRequest<PacketID::ReqProtoVersion>;
using ReqKeepAlive = EmptyRequest<PacketID::ReqKeepAlive>;

// The DVR information request: the user name, encoded = Base64 of ARIA, else doubled bytes.
class ReqDVRInfo final : public VrhPacket {
public:
    ReqDVRInfo() : VrhPacket(PacketID::ReqDVRInfo) {}
    ReqDVRInfo(bool encoded, std::string user)
        : VrhPacket(PacketID::ReqDVRInfo), bEncoded(encoded), strUser(std::move(user)) {}
    ReqDVRInfo(const ReqDVRInfo&) = delete;
    ReqDVRInfo& operator=(const ReqDVRInfo&) = delete;
    ~ReqDVRInfo();
    IFormatter* Syncronize(IFormatter* f) override;

    bool bEncoded = false;
    std::string strUser;
    CredentialSite site;  // whose key enciphers the text

private:
    bool m_bPrepared = false;
    std::string m_strWire;
    std::vector<uint8_t> m_vecWire;
};

// VeltroT's DVR information request: the user name as plain text.
class ReqVeltroTDVRInfo final : public VrhPacket {
public:
    ReqVeltroTDVRInfo() : VrhPacket(PacketID::ReqDVRInfo) {}
    explicit ReqVeltroTDVRInfo(std::string user) : VrhPacket(PacketID::ReqDVRInfo), strUser(std::move(user)) {}
    IFormatter* Syncronize(IFormatter* f) override;

    std::string strUser;
};

class ReqControlPTZ final : public VrhPacket {
public:
    ReqControlPTZ() : VrhPacket(PacketID::ReqControlPTZ) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byChannel = 0;
    uint8_t byCode = 0;
};
// VeltroT's form of the same request.
using ReqPTZControl = ReqControlPTZ;

class ReqSetPreset final : public VrhPacket {
public:
    ReqSetPreset() : VrhPacket(PacketID::ReqSetPreset) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byChannel = 0;
    uint8_t byPreset = 0;
    int16_t sValue = -1;
};

class ReqGotoPreset final : public VrhPacket {
public:
    ReqGotoPreset() : VrhPacket(PacketID::ReqGotoPreset) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byChannel = 0;
    uint8_t byPreset = 0;
    bool bFlag = false;
};
// VeltroT's form of the same request (the third byte is its own).
class ReqPresetGoto final : public VrhPacket {
public:
    ReqPresetGoto() : VrhPacket(PacketID::ReqGotoPreset) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byChannel = 0;
    uint8_t byPreset = 0;
    uint8_t byValue = 0;
};

class ReqControlRelay final : public VrhPacket {
public:
    ReqControlRelay() : VrhPacket(PacketID::ReqControlRelay) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byRelay = 0;
    bool bOn = false;
};

class ReqOpenVODChannel final : public VrhPacket {
public:
    static constexpr uint8_t kLiveMain = 0;
    static constexpr uint8_t kLiveDualStream = 10;
    static constexpr uint8_t kPlayback = 11;
    static constexpr uint8_t kForward = 0;
    static constexpr uint8_t kBackward = 2;

    ReqOpenVODChannel() : VrhPacket(PacketID::ReqOpenVODChannel) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byStreamKind = 0;
    uint8_t byChannel = 0;
    uint32_t dwDate = 0;
    uint32_t dwTime = 0;
    bool bFlag = false;
    uint8_t byDirection = 0;
};

class ReqPauseVODChannel final : public VrhPacket {
public:
    static constexpr uint8_t kEveryChannel = 255;
    ReqPauseVODChannel() : VrhPacket(PacketID::ReqPauseVODChannel) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byChannel = 0;
    bool bResume = false;
};

class ReqCloseSite final : public VrhPacket {
public:
    ReqCloseSite() : VrhPacket(PacketID::ReqCloseSite) {}
    explicit ReqCloseSite(uint8_t channel) : VrhPacket(PacketID::ReqCloseSite), byChannel(channel) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byChannel = 0;
};

class ReqMonthlyRecord final : public VrhPacket {
public:
    ReqMonthlyRecord() : VrhPacket(PacketID::ReqMonthlyRecord) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint32_t dwMonth = 0;  // PackDate(year, month, 0)
    uint32_t dwChannelMask = 0xFFFFFFFFu;
};

class ReqDailyRecord final : public VrhPacket {
public:
    ReqDailyRecord() : VrhPacket(PacketID::ReqDailyRecord) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint32_t dwDay = 0;  // PackDate(year, month, day)
    uint32_t dwChannelMask = 0xFFFFFFFFu;
};

class ReqNextVODFile final : public VrhPacket {
public:
    ReqNextVODFile() : VrhPacket(PacketID::ReqNextVODFile) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byChannel = 0;
};

class ReqOpenVODIPlayChannel final : public VrhPacket {
public:
    ReqOpenVODIPlayChannel() : VrhPacket(PacketID::ReqOpenVODIPlayChannel) {}
    IFormatter* Syncronize(IFormatter* f) override;

    uint8_t byChannel = 0;
    uint32_t dwTimeStamp = 0;
    bool bForward = true;
};

}  // namespace VrH
