/*
 * Turns setup packets into hook calls and setup calls into packets. On the way in, analyze()
 * filters by message number, read() selects the record reader, and deliver() calls the hook only
 * after the whole record was read. On the way out, a send method passes a lambda through send() to
 * sendWritten(), and the lambda calls the analyzer's writer, which fills the frame inside
 * writeFrame(). OSD image and file bytes are not copied when read: the record points into the
 * payload, so a hook that needs them later must copy them before it returns.
 */
#include "networkkit/protocol/setup/SetupClientFacade.h"

#include <cstring>

#include "basekit/logging/Log.h"
#include "networkkit/protocol/WireRead.h"

// ---------------------------------------------------------------- analyzer

namespace {

using wire::writeFrame;

// A length-prefixed run of bytes that must lie inside the payload.
const uint8_t* readBytesInPlace(ByteBuffer* body, long long length) {
    // The parameter is wider than 32 bits so that both kinds of length keep their value: a signed
    // -1 is caught here, while an unsigned 0xFFFFFFFF stays 4294967295 and fails the next test.
    // NK_MALFORMED must not return, as nothing else stops the function.
    if (length < 0) {
        NK_MALFORMED("offset >= 0 && length >= 0");
    }
    // Has to come before the pointer is handed out and before the cast to int. With 8 bytes left,
    // a length of 8 passes and leaves nothing, and a length of 9 is malformed.
    if (length > body->remaining()) {
        NK_MALFORMED("length <= remaining()");
    }
    // The address is taken before skip() moves the read position; taken afterwards it would point
    // behind the run.
    const auto* bytes = reinterpret_cast<const uint8_t*>(body->buffer());
    body->skip(static_cast<int>(length));
    return bytes;
}


// The records of the setup messages, one reader each; a reader throws on a
// body that breaks the record's layout.

void readOsdImage(Packet* body, OsdImage& image) {
    image.width = wire::u32(body);
    image.height = wire::u32(body);
    // At most 15 characters for a field of 16, which leaves the last byte for the closing zero.
    wire::string(body, image.text, 15);
    image.length = wire::u32(body);
    // The pointer is borrowed from the payload; image owns nothing and must not outlive the
    // packet.
    image.data = readBytesInPlace(body, image.length);
}

void readOsdSizeInfo(Packet* body, OsdSizeInfo& info) {
    for (uint32_t& value : info.values) {
        value = wire::u32(body);
    }
}

void readSetupInfo0x309(Packet* body, SetupInfo0x309& info) {
    info.first = wire::u32(body);
    // Read as signed, so a negative length reaches the check in readBytesInPlace() and the record
    // is dropped.
    const int32_t length = wire::i32(body);
    const auto* text = reinterpret_cast<const char*>(readBytesInPlace(body, length));
    // Keeps the length as sent, which may be larger than the text stored below.
    info.length = static_cast<uint32_t>(length);
    // The bytes in the payload need not end in a zero, so the search is bounded by the sent length
    // and by the 11 characters that fit. A run of 20 bytes without a zero keeps 11 and puts the
    // terminator at index 11; a length of 0 gives an empty text.
    const size_t kept = strnlen(text, static_cast<size_t>(length < 11 ? length : 11));
    std::memcpy(info.text, text, kept);
    info.text[kept] = '\0';
    // Follows the whole run, not just the kept characters, because readBytesInPlace() has already
    // skipped all of it.
    info.third = wire::u32(body);
    info.fourth = wire::u32(body);
}

void readUpgradeResult(Packet* body, UpgradeResult& result) {
    result.first = wire::u32(body);
    result.second = wire::u32(body);
}

void readTitleInfo(Packet* body, TitleInfo& info) {
    // Same order as in writeTitleInfo(): four raw bytes, then the titles. The two must be changed
    // together, since this record travels in both directions.
    wire::bytes(body, info.bytes, 4);
    for (auto& title : info.titles) {
        wire::text(body, title, TitleInfo::TITLE_LENGTH);
    }
}

void readSetupInfo0x310(Packet* body, SetupInfo0x310& info) {
    info.first = wire::u32(body);
    // Iterates by reference, so the values read land in the record itself; four of them follow the
    // first word.
    for (uint16_t& value : info.values) {
        value = wire::u16(body);
    }
}

void readSetupInfo0x311(Packet* body, SetupInfo0x311& info) {
    info.first = wire::u32(body);
    // This second word is what sets the layout apart from 0x310, which goes straight on to the
    // four 16-bit values.
    info.second = wire::u32(body);
    for (uint16_t& value : info.values) {
        value = wire::u16(body);
    }
}

void readSetPasswordResult(Packet* body, SetPasswordResult& result) {
    result.first = wire::u32(body);
    result.second = wire::u32(body);
}

void readFileTransferData(Packet* body, FileTransferData& data) {
    data.size = wire::u32(body);
    // Stored as received; isEnd() interprets it later.
    data.flags = wire::u32(body);
    // An unsigned size of 2 GB or more is not turned negative on the way, as the parameter is
    // wider; it fails against the bytes that remain.
    data.data = readBytesInPlace(body, data.size);
}

// A file asked for by its date and time.
struct FileByDateTime {
    uint32_t value = 0;
    DateTime from;
    DateTime to;
};

void readFileByDateTime(Packet* body, FileByDateTime& file) {
    // Matches the order written by writeFileTransferGetByDateTime(): one 32-bit value, then the
    // start, then the end.
    file.value = wire::u32(body);
    file.from = wire::dateTime(body);
    file.to = wire::dateTime(body);
}

// Gives a single number the same reader signature as the records, so that deliver() can handle it
// with Record deduced as uint32_t.
void readValue(Packet* body, uint32_t& value) { value = wire::u32(body); }

// Each record is read whole before its hook is called; one that breaks its
// layout is traced and dropped.
template <typename Record, typename Hook>
bool deliver(const char* what, int handle, Packet* body, void (*readRecord)(Packet*, Record&), Hook&& hook) {
    // A plain uint32_t record has no value yet at this point, which is fine because the hook runs
    // only after a successful read.
    Record record;
    // Only the reading is inside readOrDrop(). The hook runs outside it, so an exception from
    // application code is not taken for a malformed body.
    if (wire::readOrDrop(what, handle, [&] { readRecord(body, record); })) {
        hook(record);
    }
    // True for a dropped record as well: the message was recognised, and its bad body is not
    // reported as a failure to the caller.
    return true;
}

}  // namespace

bool SetupClientPacketAnalyzer::analyze(int handle, Packet* packet, CommonFacade* facade) {
    // Gives null if the facade is of another type; the packet then goes to the base analyzer
    // below.
    auto* setup = dynamic_cast<SetupClientFacade*>(facade);
    // The type is taken as a signed 16-bit number, so 0xFFFF becomes -1, lies below both ranges
    // and is left to the base class.
    const int type = static_cast<int16_t>(packet->messageType());
    // Accepts 0x400 to 0x404, and 0x303 to 0x313 without 0x306, 0x308, 0x30A to 0x30C and 0x312.
    // Apart from the unnamed 0x308, those exceptions are messages this class only writes. For
    // example, 0x30D passes as an upgrade result, while 0x30B is refused although it lies in the
    // range.
    const bool known = type > 0x3FF ? type <= SETUP_MESSAGE_FILE_TRANSFER_GET_BY_DATE_TIME
                                    : type >= SETUP_MESSAGE_0x303 && type <= SETUP_MESSAGE_SET_PASSWORD_RESULT &&
                                          type != SETUP_MESSAGE_NETWORK_INPUT && type != 0x308 &&
                                          (type < SETUP_MESSAGE_UPGRADE_PACKAGE_INFO ||
                                           type > SETUP_MESSAGE_UPGRADE_PACKAGE_DONE) &&
                                          type != SETUP_MESSAGE_SET_PASSWORD_INFO;
    // Whatever is not a setup reply for a setup facade gets the base class's treatment, so
    // messages common to all connections still work.
    if (setup == nullptr || !known) {
        return ClientPacketAnalyzer::analyze(handle, packet, facade);
    }
    return read(handle, type, packet, setup);
}

// Relies on the filter in analyze(): the switch has no branch for unknown types.
bool SetupClientPacketAnalyzer::read(int handle, int type, Packet* packet, SetupClientFacade* facade) {
    Packet* body = packet->payload();
    switch (type) {
        case SETUP_MESSAGE_0x303:
            // No body is read for 0x303 and 0x304; their arrival is the whole message.
            facade->setupMessage0x303Received(handle);
            return true;
        case SETUP_MESSAGE_0x304:
            facade->setupMessage0x304Received(handle);
            return true;
        case SETUP_MESSAGE_OSD_IMAGE:
            // The lambda may capture by reference because deliver() calls it before returning. The
            // record is a local of deliver(), so the pointer given to the hook ends with that
            // call.
            return deliver("OSD image", handle, body, readOsdImage,
                           [&](OsdImage& image) { facade->osdImageReceived(handle, &image); });
        case SETUP_MESSAGE_OSD_SIZE_INFO:
            return deliver("OSD size", handle, body, readOsdSizeInfo,
                           [&](OsdSizeInfo& info) { facade->osdSizeInfoReceived(handle, &info); });
        case SETUP_MESSAGE_0x309:
            return deliver("setup 0x309", handle, body, readSetupInfo0x309,
                           [&](SetupInfo0x309& info) { facade->setupMessage0x309Received(handle, &info); });
        case SETUP_MESSAGE_UPGRADE_RESULT:
            return deliver("upgrade result", handle, body, readUpgradeResult,
                           [&](UpgradeResult& result) { facade->upgradeResultReceived(handle, &result); });
        case SETUP_MESSAGE_TITLE_INFO:
            return deliver("title info", handle, body, readTitleInfo,
                           [&](TitleInfo& info) { facade->titleInfoReceived(handle, &info); });
        case SETUP_MESSAGE_0x310:
            return deliver("setup 0x310", handle, body, readSetupInfo0x310,
                           [&](SetupInfo0x310& info) { facade->setupMessage0x310Received(handle, &info); });
        case SETUP_MESSAGE_0x311:
            return deliver("setup 0x311", handle, body, readSetupInfo0x311,
                           [&](SetupInfo0x311& info) { facade->setupMessage0x311Received(handle, &info); });
        case SETUP_MESSAGE_SET_PASSWORD_RESULT:
            return deliver("password result", handle, body, readSetPasswordResult,
                           [&](SetPasswordResult& result) { facade->setPasswordResultReceived(handle, &result); });
        case SETUP_MESSAGE_FILE_TRANSFER_DATA:
            return deliver("file data", handle, body, readFileTransferData,
                           [&](FileTransferData& data) { facade->fileTransferDataReceived(handle, &data); });
        case SETUP_MESSAGE_FILE_TRANSFER_GET_BY_DATE_TIME:
            // The dates are passed by value, so unlike the record pointers of the other hooks they
            // may be kept.
            return deliver("file by date", handle, body, readFileByDateTime, [&](FileByDateTime& file) {
                facade->fileTransferGetByDateTimeReceived(handle, file.value, file.from, file.to);
            });
        // A number newly admitted by analyze() without a case above would land here and be
        // reported as file transfer feedback by deliverValue(). The filter and both switches have
        // to be extended together.
        default:
            // 0x30F, 0x400, 0x401 and 0x403: one u32.
            return deliver("setup value", handle, body, readValue,
                           [&](uint32_t& value) { deliverValue(handle, type, value, facade); });
    }
}

void SetupClientPacketAnalyzer::deliverValue(int handle, int type, uint32_t value, SetupClientFacade* facade) {
    switch (type) {
        case SETUP_MESSAGE_0x30F:
            facade->setupMessage0x30FReceived(handle, value);
            break;
        case SETUP_MESSAGE_FILE_TRANSFER_GET:
            facade->fileTransferGetReceived(handle, value);
            break;
        case SETUP_MESSAGE_FILE_TRANSFER_START:
            facade->fileTransferStartReceived(handle, value);
            break;
        // Stands for 0x403, the only value left once read() has sorted out the others.
        default:
            facade->fileTransferFeedBackReceived(handle, value);
            break;
    }
}

// ------------------------------------------------------------------ writers

bool SetupClientPacketAnalyzer::writeRequestSetupInfo(Packet* packet) {
    // The empty callback yields a frame with a type and no body.
    return writeFrame(packet, SETUP_MESSAGE_REQUEST_SETUP_INFO, [] {});
}

bool SetupClientPacketAnalyzer::writeNetworkInput(Packet* packet, const NetworkInput& input) {
    return writeFrame(packet, SETUP_MESSAGE_NETWORK_INPUT, [&] {
        // The return leaves only the callback, not the method, so another kind still produces a
        // frame, with an empty body.
        if (input.kind != 1 && input.kind != 2) {
            return;
        }
        packet->put(static_cast<char>(input.kind));
        packet->put(static_cast<char>(input.second));
        // Both kinds give a body of 8 bytes: kind 1 has 1 + 1 + 2 and kind 2 has 1 + 1 + 1 + 1,
        // each followed by two shorts. The coordinates therefore start at offset 4 in either case.
        if (input.kind == 1) {
            packet->putShort(input.value);
        } else {
            packet->put(static_cast<char>(input.third));
            packet->put(static_cast<char>(input.fourth));
        }
        packet->putShort(input.x);
        packet->putShort(input.y);
    });
}

namespace {
// Shared by the two upgrade messages that frame the package data, as both have a body of two
// 32-bit numbers.
bool writeTwo(Packet* packet, int type, int32_t first, int32_t second) {
    return writeFrame(packet, type, [&] {
        packet->putInt(first);
        packet->putInt(second);
    });
}
}  // namespace

bool SetupClientPacketAnalyzer::writeUpgradePackageInfo(Packet* packet, int32_t first, int32_t second) {
    return writeTwo(packet, SETUP_MESSAGE_UPGRADE_PACKAGE_INFO, first, second);
}

bool SetupClientPacketAnalyzer::writeUpgradePackage(Packet* packet, int32_t first, const char* data, int32_t length) {
    // The length is written as a prefix and also used as the count of bytes to copy, so a negative
    // one must not get further.
    BK_ASSERT(length >= 0);
    return writeFrame(packet, SETUP_MESSAGE_UPGRADE_PACKAGE, [&] {
        packet->putInt(first);
        // The length goes ahead of the bytes so that the receiver knows how many to take.
        packet->putInt(length);
        packet->put(data, length);
    });
}

bool SetupClientPacketAnalyzer::writeUpgradePackageDone(Packet* packet, int32_t first, int32_t second) {
    return writeTwo(packet, SETUP_MESSAGE_UPGRADE_PACKAGE_DONE, first, second);
}

bool SetupClientPacketAnalyzer::writeTitleInfo(Packet* packet, const TitleInfo* info) {
    return writeFrame(packet, SETUP_MESSAGE_TITLE_INFO, [&] {
        packet->put(reinterpret_cast<const char*>(info->bytes), 4);
        for (const auto& title : info->titles) {
            // Uses the same TITLE_LENGTH as readTitleInfo(), which keeps both directions in step.
            wire::putText(packet, title, TitleInfo::TITLE_LENGTH);
        }
    });
}

bool SetupClientPacketAnalyzer::writeFileTransferGet(Packet* packet, FileTransferType type) {
    return writeFrame(packet, SETUP_MESSAGE_FILE_TRANSFER_GET, [&] { packet->putInt(static_cast<int>(type)); });
}

bool SetupClientPacketAnalyzer::writeFileTransferGetByDateTime(Packet* packet, FileTransferType type,
                                                               const DateTime& from, const DateTime& to) {
    return writeFrame(packet, SETUP_MESSAGE_FILE_TRANSFER_GET_BY_DATE_TIME, [&] {
        packet->putInt(static_cast<int>(type));
        packet->putDateTime(from);
        packet->putDateTime(to);
    });
}

bool SetupClientPacketAnalyzer::writeFileTransferStart(Packet* packet, int32_t value) {
    return writeFrame(packet, SETUP_MESSAGE_FILE_TRANSFER_START, [&] { packet->putInt(value); });
}

bool SetupClientPacketAnalyzer::writeFileTransferContinue(Packet* packet, const FileTransferData* data) {
    // The size is unsigned but put() takes an int: 2147483647 is the largest that fits, and
    // 2147483648 would turn negative in the casts below.
    BK_ASSERT(data->size <= static_cast<uint32_t>(INT32_MAX));
    return writeFrame(packet, SETUP_MESSAGE_FILE_TRANSFER_DATA, [&] {
        packet->putInt(static_cast<int>(data->size));
        // The flags are reduced to 1 or 0 on the wire, so flags of 6 are sent as 1.
        packet->putInt(data->isEnd() ? 1 : 0);
        packet->put(reinterpret_cast<const char*>(data->data), static_cast<int>(data->size));
    });
}

bool SetupClientPacketAnalyzer::writeFileTransferFeedBack(Packet* packet, FileTransferFeedBack feedBack) {
    return writeFrame(packet, SETUP_MESSAGE_FILE_TRANSFER_FEEDBACK,
                      [&] { packet->putInt(static_cast<int>(feedBack)); });
}

bool SetupClientPacketAnalyzer::writeSetPasswordInfo(Packet* packet, const SetPasswordInfo* info) {
    return writeFrame(packet, SETUP_MESSAGE_SET_PASSWORD_INFO, [&] {
        // The order of the two texts is part of the layout; swapping them would still give a
        // well-formed packet with the wrong meaning.
        wire::putText(packet, info->first, SetPasswordInfo::TEXT_LENGTH);
        wire::putText(packet, info->second, SetPasswordInfo::TEXT_LENGTH);
    });
}

// ------------------------------------------------------------------ facade

template <class Write>
void SetupClientFacade::send(int32_t handle, Write&& write) {
    // A false result becomes an exception, which is why the send methods return nothing and a
    // caller has no status to test.
    if (!sendWritten<SetupClientPacketAnalyzer>(handle, 1, write)) {
        NK_THROW_UNSUPPORTED_PACKET();
    }
}

using SA = SetupClientPacketAnalyzer;

void SetupClientFacade::sendRequestSetupInfo(int32_t handle) {
    // The writer is called through the analyzer pointer and is virtual, so a derived analyzer's
    // version takes effect here without a change to the facade.
    send(handle, [&](SA* a, Packet* p) { return a->writeRequestSetupInfo(p); });
}

void SetupClientFacade::sendNetworkInput(int32_t handle, const NetworkInput& input) {
    // The lambda refers to the caller's input instead of copying it, so input has to stay
    // unchanged until the call returns.
    send(handle, [&](SA* a, Packet* p) { return a->writeNetworkInput(p, input); });
}

void SetupClientFacade::sendUpgradePackageInfo(int32_t handle, int32_t first, int32_t second) {
    send(handle, [&](SA* a, Packet* p) { return a->writeUpgradePackageInfo(p, first, second); });
}

void SetupClientFacade::sendUpgradePackage(int32_t handle, int32_t first, const char* data, int32_t length) {
    // Neither the facade nor the lambda copies the data; the caller keeps ownership, and length
    // bytes must be readable there.
    send(handle, [&](SA* a, Packet* p) { return a->writeUpgradePackage(p, first, data, length); });
}

void SetupClientFacade::sendUpgradePackageDone(int32_t handle, int32_t first, int32_t second) {
    send(handle, [&](SA* a, Packet* p) { return a->writeUpgradePackageDone(p, first, second); });
}

void SetupClientFacade::sendTitleInfo(int32_t handle, const TitleInfo* info) {
    send(handle, [&](SA* a, Packet* p) { return a->writeTitleInfo(p, info); });
}

void SetupClientFacade::sendFileTransferGetByDateTime(int32_t handle, const FileTransferType type, DateTime from,
                                                      DateTime to) {
    send(handle, [&](SA* a, Packet* p) { return a->writeFileTransferGetByDateTime(p, type, from, to); });
}

void SetupClientFacade::sendFileTransferGet(int32_t handle, const FileTransferType type) {
    send(handle, [&](SA* a, Packet* p) { return a->writeFileTransferGet(p, type); });
}

void SetupClientFacade::sendFileTransferStart(int32_t handle, const int32_t value) {
    send(handle, [&](SA* a, Packet* p) { return a->writeFileTransferStart(p, value); });
}

void SetupClientFacade::sendFileTransferContinue(int32_t handle, const FileTransferData* data) {
    // Both the record and the bytes it points to must be valid during the call, since the writer
    // reads the two.
    send(handle, [&](SA* a, Packet* p) { return a->writeFileTransferContinue(p, data); });
}

void SetupClientFacade::sendFileTransferFeedBack(int32_t handle, const FileTransferFeedBack feedBack) {
    send(handle, [&](SA* a, Packet* p) { return a->writeFileTransferFeedBack(p, feedBack); });
}

void SetupClientFacade::sendSetPasswordInfo(int32_t handle, const SetPasswordInfo* info) {
    // info must not be null, because the writer reads both texts through it.
    send(handle, [&](SA* a, Packet* p) { return a->writeSetPasswordInfo(p, info); });
}
