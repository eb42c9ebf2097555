#pragma once

#include <cstdint>
#include <memory>

#include "networkkit/protocol/SyncOptions.h"
#include "networkkit/session/LoginInfo.h"
#include "networkkit/session/Packet.h"

class CommonFacade;
class ClientFacade;

// Common message types, on every Legacy connection.
enum CommonMessageType : int {
    COMMON_MESSAGE_SYNC = 1,
    COMMON_MESSAGE_REQUEST_LOGIN = 2,
    COMMON_MESSAGE_RESPONSE_LOGIN = 3,
    COMMON_MESSAGE_FIN = 6,
    COMMON_MESSAGE_ALIVE = 7,
    COMMON_MESSAGE_CHANNEL_FULL = 8,
    COMMON_MESSAGE_UNKNOWN_TYPE = 9,
};

class LoginResponse {
public:
    enum ResponseCode : int { LOGIN_SUCCEED = 1 };
    static int parseResponseCode(int code) { return code >= 1 && code <= 5 ? code : 0; }

    bool succeed() const { return _code == LOGIN_SUCCEED; }
    int responseCode() const { return _code; }
    uint32_t permissionMask() const { return _permissionMask; }
    uint32_t cameraMask() const { return _cameraMask; }
    void setResponseCode(int code) { _code = code; }
    void setPermissionMask(uint32_t mask) { _permissionMask = mask; }
    void setCameraMask(uint32_t mask) { _cameraMask = mask; }

private:
    int _code = 0;
    uint32_t _permissionMask = 0;
    uint32_t _cameraMask = 0;
};

// Writes and reads the common messages. Holds no state between packets.
class PacketAnalyzer {
public:
    virtual ~PacketAnalyzer() = default;

    // Hands the packet to the facade's unknown-type answer.
    virtual bool analyze(int handle, Packet* packet, CommonFacade* facade);
    virtual bool writeSyncPacket(Packet* packet, const SyncOptionList* options);
    virtual bool writeAliveCheckPacket(Packet* packet, bool isReply);

    // Reads the peer's descriptor and options into the list. False for an
    // incompatible descriptor (list unchanged) and for a body that breaks
    // the structure (list emptied): each option is read from a view of
    // exactly its declared length and skipped by that length.
    bool analyzeSyncPacket(Packet* packet, SyncOptionList* options);
    // A fresh option of the id's class to read a received body into; null
    // for an id without one (its body is skipped).
    static std::unique_ptr<ISyncOption> createSyncOption(ISyncOption::SyncOptionID id);
};

class ClientPacketAnalyzer : public PacketAnalyzer {
public:
    bool analyze(int handle, Packet* packet, CommonFacade* facade) override;
    // User name, 16-byte MD5 of the password followed by the 4 key bytes,
    // method "md5".
    virtual bool writeLoginRequest(Packet* packet, const LoginInfo* info, const uint8_t key[4]);
    // False for a body too short to hold a code and a permission mask.
    virtual bool analyzeLoginResponsePacket(Packet* packet, LoginResponse* response);
    bool analyzeFinPacket(int handle, Packet* packet, ClientFacade* facade);
};
