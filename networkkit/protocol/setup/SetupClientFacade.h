/*
 * Declares the client side of setup connections: message numbers, the records carried by the
 * messages, an analyzer for reading and writing them, and the abstract facade an application
 * derives from. A received message passes through analyze() and read() and ends in one facade
 * hook, with a pointer to a record or a plain value. A request goes the other way, from a send
 * method of the facade to the analyzer's writer for that message. Records with a data pointer
 * borrow their bytes, while the others hold all their contents themselves.
 */
#pragma once

#include <cstdint>

#include "basekit/DateTime.h"
#include "networkkit/protocol/ClientFacade.h"

// Two groups, from 0x301 to 0x313 and from 0x400 to 0x404, with 0x302 and 0x308 unnamed. The
// filter in analyze() compares against these values by range, so a new number or a changed order
// has to be checked there too.
enum SetupMessageType : int {
    SETUP_MESSAGE_REQUEST_SETUP_INFO = 0x301,
    SETUP_MESSAGE_0x303 = 0x303,
    SETUP_MESSAGE_0x304 = 0x304,
    SETUP_MESSAGE_OSD_IMAGE = 0x305,
    SETUP_MESSAGE_NETWORK_INPUT = 0x306,
    SETUP_MESSAGE_OSD_SIZE_INFO = 0x307,
    SETUP_MESSAGE_0x309 = 0x309,
    SETUP_MESSAGE_UPGRADE_PACKAGE_INFO = 0x30A,
    SETUP_MESSAGE_UPGRADE_PACKAGE = 0x30B,
    SETUP_MESSAGE_UPGRADE_PACKAGE_DONE = 0x30C,
    SETUP_MESSAGE_UPGRADE_RESULT = 0x30D,
    SETUP_MESSAGE_TITLE_INFO = 0x30E,
    SETUP_MESSAGE_0x30F = 0x30F,
    SETUP_MESSAGE_0x310 = 0x310,
    SETUP_MESSAGE_0x311 = 0x311,
    SETUP_MESSAGE_SET_PASSWORD_INFO = 0x312,
    SETUP_MESSAGE_SET_PASSWORD_RESULT = 0x313,
    SETUP_MESSAGE_FILE_TRANSFER_GET = 0x400,
    SETUP_MESSAGE_FILE_TRANSFER_START = 0x401,
    SETUP_MESSAGE_FILE_TRANSFER_DATA = 0x402,
    SETUP_MESSAGE_FILE_TRANSFER_FEEDBACK = 0x403,
    SETUP_MESSAGE_FILE_TRANSFER_GET_BY_DATE_TIME = 0x404,
};

// Pointer input on the remote setup screen. Kind 1 carries one 16-bit value
// after the second byte, kind 2 two bytes; any other kind has no body.
struct NetworkInput {
    // The default 0 is neither of the two kinds, so a NetworkInput left as it is sends an empty
    // body.
    uint8_t kind = 0;
    uint8_t second = 0;
    int16_t value = 0;   // kind 1
    uint8_t third = 0;   // kind 2
    uint8_t fourth = 0;  // kind 2
    int16_t x = 0;
    int16_t y = 0;
};

// Used in both directions: filled by a reader for titleInfoReceived() and given to sendTitleInfo()
// by the application.
struct TitleInfo {
    static constexpr int TITLE_COUNT = 16;
    static constexpr int TITLE_LENGTH = 32;
    // 4 + 16 * 32 = 516 bytes. The closing zeros of the titles exist only in memory and are not
    // counted.
    static constexpr int BODY_SIZE = 4 + TITLE_COUNT * TITLE_LENGTH;

    // Serves as the default constructor too. The last two bytes are set to zero and all titles
    // start empty, so only the titles in use need filling.
    TitleInfo(unsigned char first = 0, unsigned char second = 0) : bytes{first, second, 0, 0}, titles{} {}
    uint8_t bytes[4];
    // 33 bytes for each title, so one with the full 32 characters still ends in a zero.
    char titles[TITLE_COUNT][TITLE_LENGTH + 1];
};

struct SetPasswordInfo {
    static constexpr int TEXT_LENGTH = 16;
    char first[TEXT_LENGTH + 1] = {};
    char second[TEXT_LENGTH + 1] = {};
};

struct OsdImage {
    uint32_t width = 0;
    uint32_t height = 0;
    char text[16] = {};
    // Number of bytes at data, already checked against the payload when the record was read.
    uint32_t length = 0;
    const uint8_t* data = nullptr;  // inside the received frame
};

struct OsdSizeInfo {
    uint32_t values[6] = {};
};

struct SetupInfo0x309 {
    uint32_t first = 0;
    // The length as sent, which can exceed what text holds: with 20 bytes received this is 20,
    // while text has at most 11 characters. Use the closing zero of text for its end, not this
    // field.
    uint32_t length = 0;
    char text[12] = {};
    uint32_t third = 0;
    uint32_t fourth = 0;
};

struct SetupInfo0x310 {
    uint32_t first = 0;
    uint16_t values[4] = {};
};

struct SetupInfo0x311 {
    uint32_t first = 0;
    uint32_t second = 0;
    uint16_t values[4] = {};
};

struct UpgradeResult {
    uint32_t first = 0;
    uint32_t second = 0;
};

struct SetPasswordResult {
    uint32_t first = 0;
    uint32_t second = 0;
};

// No enumerators are named, but the fixed underlying type makes every 32-bit value valid. The type
// still keeps callers from passing a plain integer by mistake.
enum FileTransferType : uint32_t {};
enum FileTransferFeedBack : uint32_t {};

class FileTransferData {
public:
    uint32_t size = 0;
    uint32_t flags = 0;
    // Set to the payload on receipt and by the caller before sending; in both cases the owner must
    // keep the bytes alive while the record is in use.
    const uint8_t* data = nullptr;  // not owned

    // Touches bit 0 only: flags of 4 become 5 with a nonzero end, and 5 becomes 4 with an end of
    // 0.
    void setEnd(unsigned end) { flags = end != 0 ? (flags | 1u) : (flags & ~1u); }
    bool isEnd() const { return flags != 0; }
};

// The analyzer below needs only pointers to the facade, so the name is enough until the class
// itself follows.
class SetupClientFacade;

// Reads every setup message of a logged-in session in one dispatch and writes
// every outgoing one. Picture and file bytes are handed on in place; a body
// that breaks its layout is traced and dropped.
class SetupClientPacketAnalyzer : public ClientPacketAnalyzer {
public:
    // Passes to the base class whatever is not a known setup reply or comes with a facade of
    // another type.
    bool analyze(int handle, Packet* packet, CommonFacade* facade) override;

    // The writers are virtual and are reached through the analyzer, so a derived analyzer can
    // change the layout of a single message.
    virtual bool writeRequestSetupInfo(Packet* packet);
    virtual bool writeNetworkInput(Packet* packet, const NetworkInput& input);
    virtual bool writeUpgradePackageInfo(Packet* packet, int32_t first, int32_t second);
    virtual bool writeUpgradePackage(Packet* packet, int32_t first, const char* data, int32_t length);
    virtual bool writeUpgradePackageDone(Packet* packet, int32_t first, int32_t second);
    virtual bool writeTitleInfo(Packet* packet, const TitleInfo* info);
    virtual bool writeFileTransferGet(Packet* packet, FileTransferType type);
    virtual bool writeFileTransferGetByDateTime(Packet* packet, FileTransferType type, const DateTime& from,
                                                const DateTime& to);
    virtual bool writeFileTransferStart(Packet* packet, int32_t value);
    virtual bool writeFileTransferContinue(Packet* packet, const FileTransferData* data);
    virtual bool writeFileTransferFeedBack(Packet* packet, FileTransferFeedBack feedBack);
    virtual bool writeSetPasswordInfo(Packet* packet, const SetPasswordInfo* info);

private:
    // One reader a message kind, each record handed to its hook.
    bool read(int handle, int type, Packet* packet, SetupClientFacade* facade);
    // The messages of one u32: 0x30F and the file transfer's get, start and feedback.
    static void deliverValue(int handle, int type, uint32_t value, SetupClientFacade* facade);
};

// The client end of setup connections. Hooks run on the dispatcher's worker
// thread; records live only for the call.
class SetupClientFacade : public ClientFacade {
public:
    // A login whose profiles lack this number is refused by validateProfile(); playback
    // connections ask for 2.
    static constexpr int PROFILE_SETUP = 3;

    SetupClientFacade(int maxChannels, Dispatcher* dispatcher) : ClientFacade(maxChannels, dispatcher) {}

    // profiles is used without a test and must not be null.
    bool validateProfile(const ProfileList* profiles) override { return profiles->hasProfile(PROFILE_SETUP); }
    bool validateProduct(const ProductInfo*) override { return true; }

    // The hooks from here to titleInfoReceived() are pure, so a derived facade must implement
    // them. The ones after it have empty bodies and can be left out, in which case the message is
    // read and then ignored.
    virtual void setupMessage0x303Received(int handle) = 0;
    virtual void setupMessage0x304Received(int handle) = 0;
    virtual void osdSizeInfoReceived(int handle, OsdSizeInfo* info) = 0;
    virtual void osdImageReceived(int handle, OsdImage* image) = 0;
    virtual void setupMessage0x309Received(int handle, SetupInfo0x309* info) = 0;
    virtual void upgradeResultReceived(int handle, UpgradeResult* result) = 0;
    virtual void titleInfoReceived(int handle, TitleInfo* info) = 0;
    virtual void setupMessage0x30FReceived(int, uint32_t) {}
    virtual void fileTransferGetReceived(int, uint32_t) {}
    virtual void fileTransferGetByDateTimeReceived(int, uint32_t, DateTime, DateTime) {}
    virtual void fileTransferStartReceived(int, uint32_t) {}
    // The record and the bytes behind its data pointer are both gone after the hook returns; a
    // file is put together by copying each piece here.
    virtual void fileTransferDataReceived(int, FileTransferData*) {}
    virtual void fileTransferFeedBackReceived(int, uint32_t) {}
    virtual void setupMessage0x310Received(int, SetupInfo0x310*) {}
    virtual void setupMessage0x311Received(int, SetupInfo0x311*) {}
    virtual void setPasswordResultReceived(int, SetPasswordResult*) {}

    // The send methods return nothing; a packet that could not be written shows up as an exception
    // from send().
    void sendRequestSetupInfo(int32_t handle);
    void sendNetworkInput(int32_t handle, const NetworkInput& input);
    void sendUpgradePackageInfo(int32_t handle, int32_t first, int32_t second);
    void sendUpgradePackage(int32_t handle, int32_t first, const char* data, int32_t length);
    void sendUpgradePackageDone(int32_t handle, int32_t first, int32_t second);
    void sendTitleInfo(int32_t handle, const TitleInfo* info);
    void sendFileTransferGetByDateTime(int32_t handle, const FileTransferType type, DateTime from, DateTime to);
    void sendFileTransferGet(int32_t handle, const FileTransferType type);
    void sendFileTransferStart(int32_t handle, const int32_t value);
    void sendFileTransferContinue(int32_t handle, const FileTransferData* data);
    void sendFileTransferFeedBack(int32_t handle, const FileTransferFeedBack feedBack);
    void sendSetPasswordInfo(int32_t handle, const SetPasswordInfo* info);

private:
    // Defined in the source file next to the send methods, its only users. A send method added
    // elsewhere could not instantiate it.
    template <class Write>
    void send(int32_t handle, Write&& write);
};
