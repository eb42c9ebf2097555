/*
 * Builds and parses the messages that open, keep alive and close a connection: sync, login, alive
 * check and FIN. A received sync goes through analyzeSyncPacket, which checks the peer's
 * descriptor, cuts the rest of the body into tagged options, has createSyncOption build an object
 * for a known id and readOption fill it, then passes ownership to the caller's list. A parse
 * failure travels as an exception and is caught here: a sync then yields false, while a FIN is
 * traced and dropped.
 */
#include "networkkit/protocol/PacketAnalyzer.h"

#include <cstring>
#include <memory>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "networkkit/protocol/ClientFacade.h"
#include "networkkit/protocol/Md5.h"
#include "networkkit/session/CommonSession.h"

namespace {
// The options the login itself reads: without them there is no login.
bool loginNeeds(int id) {
    return id == ISyncOption::PROFILE_LIST || id == ISyncOption::PRODUCT_INFO || id == ISyncOption::ENCRYPTION_KEY;
}

// Reads one option body. An option the login needs must be readable (its
// failure refuses the sync); any other one that is malformed or holds more
// than there is room for is traced and left out, and the sync goes on.
bool readOption(ISyncOption* option, ByteBuffer* body, int length) {
    try {
        option->readFrom(body);
        return true;
    } catch (const Exception& e) {
        if (loginNeeds(option->optionID())) {
            // The rethrow lands in analyzeSyncPacket's handler, which empties the whole list and
            // returns false.
            throw;
        }
        debugTrace("unreadable sync option id = %d, length = %d, skipped\n", option->optionID(), length);
        debugTraceException(&e);
        return false;
    }
}
}  // namespace

bool PacketAnalyzer::analyze(int handle, Packet* packet, CommonFacade* facade) {
    facade->unknownPacketReceived(handle, packet);
    return true;
}

bool PacketAnalyzer::writeSyncPacket(Packet* packet, const SyncOptionList* options) {
    packet->begin(COMMON_MESSAGE_SYNC);
    // The descriptor goes first because the reader takes its 8 bytes before it looks for the first
    // option id.
    Protocol::current().writeTo(packet);
    options->writeTo(packet);
    packet->end(true);
    return true;
}

bool PacketAnalyzer::writeAliveCheckPacket(Packet* packet, bool isReply) {
    writeAliveCheckFrame(packet, isReply);
    return true;
}

bool PacketAnalyzer::analyzeSyncPacket(Packet* packet, SyncOptionList* options) {
    // Sits outside the try block, so a wrong message type is not turned into false below: callers
    // pick this method by type first.
    BK_ASSERT(packet->messageType() == COMMON_MESSAGE_SYNC);
    Packet* body = packet->payload();
    try {
        Protocol peer;
        peer.readFrom(body);
        if (!Protocol::current().isCompatible(peer)) {
            // The result is false either way; this comparison only picks the trace line.
            if (std::memcmp(peer.name(), Protocol::current().name(), 4) != 0) {
                debugTrace("unknown protocol name = %c%c%c%c\n", peer.name()[0], peer.name()[1], peer.name()[2],
                           peer.name()[3]);
            } else {
                debugTrace("uncompatible protocol current = %d, received = %d\n", Protocol::current().version(),
                           peer.version());
            }
            return false;
        }
        while (body->hasRemaining()) {
            const auto id = static_cast<ISyncOption::SyncOptionID>(
                ISyncOption::parseSyncOptionID(static_cast<unsigned char>(body->get())));
            // An invalid id with fewer than 2 bytes behind it has no room for a length. Longer
            // zero padding is eaten in threes as empty unknown options: of 8 zero bytes, two
            // rounds take 6, the next id takes one, and the 1 left ends the loop.
            if (id == ISyncOption::INVALID && body->remaining() < 2) {
                break;  // the padding
            }
            // The cast keeps lengths above 32767 positive. Without it 0x9000 would read as -28672
            // and pass the check against the remaining bytes.
            const int length = static_cast<uint16_t>(body->getShort());
            if (length > body->remaining()) {
                NK_MALFORMED("option longer than the sync body");
            }
            std::unique_ptr<ISyncOption> option = createSyncOption(id);
            if (option) {
                // The option sees its own body only: it cannot read into the
                // next one, and whatever it leaves is skipped.
                ByteBuffer view;
                view.wrap(body->buffer(), length, BigEndian);
                if (readOption(option.get(), &view, length)) {
                    // Tested before release(), while the unique_ptr still owns the option and
                    // frees it on the throw. Skipped and unknown options do not count towards the
                    // limit.
                    if (options->count() >= SyncOptionList::MAX_OPTION_COUNT) {
                        NK_MALFORMED("too many options");
                    }
                    options->addOptionByReference(option.release());
                }
            } else {
                debugTrace("unknown sync option id = %d, length = %d\n", static_cast<int>(id), length);
            }
            body->skip(length);
        }
        return true;
    } catch (const Exception& e) {
        debugTraceException(&e);
        // This also deletes options the list held before the call.
        options->deleteAllOptions();
        return false;
    }
}

// NEW_ALIVE_CHECK gets its own object too, not the shared instance(): the unique_ptr or the list
// will delete what is returned here.
std::unique_ptr<ISyncOption> PacketAnalyzer::createSyncOption(ISyncOption::SyncOptionID id) {
    switch (id) {
        case ISyncOption::PROFILE_LIST:
            return std::make_unique<ProfileList>();
        case ISyncOption::PRODUCT_INFO:
            return std::make_unique<ProductInfo>();
        case ISyncOption::ENCRYPTION_KEY:
            return std::make_unique<EncryptionKey>();
        case ISyncOption::REMOTE_SYSTEM_INFO:
            return std::make_unique<RemoteSystemInfo>();
        case ISyncOption::NEW_ALIVE_CHECK:
            return std::make_unique<NewAliveCheckOption>();
        case ISyncOption::DIGITAL_SIGNAGE_IMPORT:
            return std::make_unique<DigitalSignageImportOption>();
        case ISyncOption::REMOTE_OEM_INFO:
            return std::make_unique<RemoteOemInfo>();
        case ISyncOption::REMOTE_AUDIO_INFO:
            return std::make_unique<RemoteAudioInfo>();
        case ISyncOption::MAX_MEDIA_SIZE:
            return std::make_unique<MaxMediaSizeOption>();
        case ISyncOption::LIVE_QUERY:
            return std::make_unique<LiveQueryOption>();
        case ISyncOption::MOTION_ZONE:
            return std::make_unique<MotionZoneOption>();
        case ISyncOption::PRODUCT_VERSION:
            return std::make_unique<ProductVersion>();
        case ISyncOption::SYSTEM_ALARM_TYPE:
            return std::make_unique<EmptyOption>(ISyncOption::SYSTEM_ALARM_TYPE);
        case ISyncOption::PUSH_NOTIFY:
            return std::make_unique<PushNotifyOption>();
        case ISyncOption::PRIVACY_ZONE:
            return std::make_unique<PrivacyZoneOption>();
        case ISyncOption::ENABLE_SETUP_BTS:
            return std::make_unique<EnableSetupBtsOption>();
        case ISyncOption::WEB_SETUP:
            return std::make_unique<WebSetupOption>();
        case ISyncOption::GPS_DATA:
            return std::make_unique<EmptyOption>(ISyncOption::GPS_DATA);
        case ISyncOption::HDD_SMART_INFO:
            return std::make_unique<HddSmartInfoOption>();
        default:
            return nullptr;
    }
}

bool ClientPacketAnalyzer::analyze(int handle, Packet* packet, CommonFacade* facade) {
    if (packet->messageType() == COMMON_MESSAGE_FIN) {
        // A FIN for a facade that is not a ClientFacade falls through to the unknown-type answer.
        ClientFacade* client = dynamic_cast<ClientFacade*>(facade);
        if (client != nullptr) {
            return analyzeFinPacket(handle, packet, client);
        }
    }
    return PacketAnalyzer::analyze(handle, packet, facade);
}

bool ClientPacketAnalyzer::writeLoginRequest(Packet* packet, const LoginInfo* info, const uint8_t key[4]) {
    // Sized for the password plus the key, so the password may have at most MAX_LENGTH characters.
    // The terminating zero is not hashed: a 6-character password gives 10 bytes of input.
    uint8_t secret[LoginInfo::MAX_LENGTH + 4];
    const size_t passwordLength = std::strlen(info->password());
    std::memcpy(secret, info->password(), passwordLength);
    std::memcpy(secret + passwordLength, key, 4);
    uint8_t digest[16];
    md5Digest(secret, passwordLength + 4, digest);
    wipeSecret(secret, sizeof(secret));

    packet->begin(COMMON_MESSAGE_REQUEST_LOGIN);
    packet->putString(info->name());
    // The digest is preceded by its length in one byte, unlike the strings around it, which go
    // through putString.
    packet->put(static_cast<char>(16));
    packet->put(reinterpret_cast<const char*>(digest), 16);
    packet->putString("md5");
    packet->end(true);
    wipeSecret(digest, sizeof(digest));
    return true;
}

bool ClientPacketAnalyzer::analyzeLoginResponsePacket(Packet* packet, LoginResponse* response) {
    BK_ASSERT(packet->messageType() == COMMON_MESSAGE_RESPONSE_LOGIN);
    Packet* body = packet->payload();
    // One byte of code and four of permission mask are required; the camera mask is optional.
    if (body->remaining() < 5) {
        return false;
    }
    response->setResponseCode(LoginResponse::parseResponseCode(static_cast<unsigned char>(body->get())));
    response->setPermissionMask(static_cast<uint32_t>(body->getInt()));
    // A body of 5 to 8 bytes has no complete camera mask and gets one with every bit set; from 9
    // bytes on the mask is read.
    response->setCameraMask(body->remaining() >= 4 ? static_cast<uint32_t>(body->getInt()) : 0xFFFFFFFFu);
    return true;
}

bool ClientPacketAnalyzer::analyzeFinPacket(int handle, Packet* packet, ClientFacade* facade) {
    BK_ASSERT(packet->messageType() == COMMON_MESSAGE_FIN);
    FinOption fin;
    try {
        fin.readFrom(packet->payload());
    } catch (const Exception& e) {
        // A malformed body never reaches a hook.
        debugTraceException(&e);
        // True although nothing was delivered: the packet counts as handled, and finReceived is
        // not called.
        return true;
    }
    facade->finReceived(handle, &fin);
    return true;
}
