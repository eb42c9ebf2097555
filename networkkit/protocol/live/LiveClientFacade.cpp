/*
 * Turns received live messages into typed callbacks on a LiveClientFacade, and the facade's send
 * calls into outgoing frames. On the way in, analyze() picks a method by message type, that method
 * picks a concrete class by the kind byte or query type, and the object is read under readOrDrop()
 * before its hook runs. On the way out, each send method passes a small writer to send(), which
 * has a LiveClientPacketAnalyzer fill the packet. Objects given to hooks are locals of the
 * analyzing call, so a hook must copy whatever it wants to keep. A malformed or unknown live body
 * is dropped and still reported as handled.
 */
#include "networkkit/protocol/live/LiveClientFacade.h"

#include <vector>

#include "basekit/logging/Log.h"
#include "networkkit/protocol/WireRead.h"

// ---------------------------------------------------------------- analyzer

namespace {
using wire::readOrDrop;

int kindByte(Packet* packet) {
    Packet* body = packet->payload();
    // The cast keeps bytes of 128 and above positive, so a received 0xFF becomes 255 and cannot be
    // confused with the -1 that marks an empty body.
    return body->hasRemaining() ? static_cast<unsigned char>(body->get()) : -1;
}

void writeObject(Packet* packet, int type, const INetStruct* object) {
    // object is dereferenced without a check, so the write methods that come through here need a
    // non-null pointer. The object writes its own fields between the frame's begin and end.
    wire::writeFrame(packet, type, [&] { object->writeTo(packet); });
}

void writeMask(Packet* packet, int type, const BitMask32& mask) {
    wire::writeFrame(packet, type, [&] { packet->putBitMask32(mask); });
}
}  // namespace

bool LiveClientPacketAnalyzer::analyze(int handle, Packet* packet, CommonFacade* facade) {
    // A facade of another kind, or a null one, gives null here, and then the base analyzer gets
    // every message, the live types included.
    auto* live = dynamic_cast<LiveClientFacade*>(facade);
    if (live == nullptr) {
        return ClientPacketAnalyzer::analyze(handle, packet, facade);
    }
    switch (packet->messageType()) {
        case LIVE_MESSAGE_MEDIA_FRAME:
            return analyzeMediaFrame(handle, packet, live);
        case LIVE_MESSAGE_CAMERA_INFO:
            return analyzeCameraInfo(handle, packet, live);
        case LIVE_MESSAGE_PTZ_COMMAND:
            return analyzePtzCommand(handle, packet, live);
        case LIVE_MESSAGE_EVENT_INFO:
            return analyzeEventInfo(handle, packet, live);
        case LIVE_MESSAGE_ALARM_COMMAND:
            return analyzeAlarmCommand(handle, packet, live);
        case LIVE_MESSAGE_VOICE_COMMAND:
            return analyzeVoiceCommand(handle, packet, live);
        case LIVE_MESSAGE_QUERY_RESULT:
            return analyzeQueryResult(handle, packet, live);
        case LIVE_MESSAGE_MOTION_ZONE_COMMAND:
            return analyzeMotionZoneCommand(handle, packet, live);
        case LIVE_MESSAGE_PRIVACY_ZONE_COMMAND:
            return analyzePrivacyZoneCommand(handle, packet, live);
        default:
            // Types not listed above belong to the base analyzer, so a new live message needs its
            // own case here or it ends up there.
            return ClientPacketAnalyzer::analyze(handle, packet, facade);
    }
}

bool LiveClientPacketAnalyzer::analyzeMediaFrame(int handle, Packet* packet, LiveClientFacade* facade) {
    MediaFrame frame;
    const char* why = nullptr;
    bool whole = false;
    // A frame can fail in two ways: the read raises, which readOrDrop() traces itself, or it
    // returns false with the reason in why, which is traced below. The hook runs only when neither
    // happened. Both failures return true, because the message was recognised even though its
    // content was dropped.
    if (!readOrDrop("media frame", handle, [&] { whole = readMediaFrame(packet->payload(), &frame, &why); })) {
        return true;
    }
    if (!whole) {
        debugTrace("handle[%d] media frame dropped: %s\n", handle, why);
        return true;
    }
    facade->mediaFrameReceived(handle, &frame);
    return true;
}

namespace {
// Shared path for the bodies whose class can be default constructed: T is chosen by the caller
// from the kind, filled from the packet, and handed on only if the whole read succeeded. A partly
// filled object is therefore never seen by a hook. The result is true in both cases.
template <class T, class Hook>
bool readAndHand(const char* what, int handle, Packet* packet, Hook&& hook) {
    T object;
    if (readOrDrop(what, handle, [&] { object.readFrom(packet); })) {
        // The hook runs outside readOrDrop(), so an exception it raises travels to the caller and
        // is not mistaken for a malformed body.
        hook(&object);
    }
    return true;
}
}  // namespace

bool LiveClientPacketAnalyzer::analyzeCameraInfo(int handle, Packet* packet, LiveClientFacade* facade) {
    // Takes the base pointer, so this one lambda serves all the concrete classes below;
    // readAndHand() passes a pointer to the derived object and it converts implicitly.
    auto hook = [&](ICameraInfo* info) { facade->cameraInfoReceived(handle, info); };
    // Kept in a variable so that the trace in the default branch can show the raw byte; a -1 there
    // means that the body was empty.
    const int kind = kindByte(packet);
    switch (ICameraInfo::parseInfoID(kind)) {
        case ICameraInfo::CAMERA_INFO:
            return readAndHand<CameraInfo>("camera info", handle, packet, hook);
        case ICameraInfo::TITLE:
            return readAndHand<CameraTitleInfo>("camera title", handle, packet, hook);
        case ICameraInfo::STATUS:
            return readAndHand<CameraStatusInfo>("camera status", handle, packet, hook);
        case ICameraInfo::COVERT:
            return readAndHand<CameraCovertInfo>("camera covert", handle, packet, hook);
        case ICameraInfo::PTZ_AVAILABLE:
            return readAndHand<CameraPtzAvailableInfo>("camera PTZ", handle, packet, hook);
        case ICameraInfo::AUDIO_AVAILABLE:
            return readAndHand<CameraAudioAvailableInfo>("camera audio", handle, packet, hook);
        case ICameraInfo::COLOR:
            return readAndHand<CameraColorInfo>("camera colour", handle, packet, hook);
        default:
            debugTrace("handle[%d] INVALID CAMERA INFO ID %d\n", handle, kind);
            return true;
    }
}

// Works like analyzeCameraInfo(), with one more outcome: a kind that parses as IGNORED is dropped
// without a trace, while an unrecognised one is logged with its raw value.
bool LiveClientPacketAnalyzer::analyzeEventInfo(int handle, Packet* packet, LiveClientFacade* facade) {
    auto hook = [&](INetEventInfo* info) { facade->eventInfoReceived(handle, info); };
    const int kind = kindByte(packet);
    switch (INetEventInfo::parseEventInfoID(kind)) {
        case INetEventInfo::EVENT_INFO:
            return readAndHand<EventInfo>("event info", handle, packet, hook);
        case INetEventInfo::MOTION:
            return readAndHand<MotionEventInfo>("motion event", handle, packet, hook);
        case INetEventInfo::SENSOR:
            return readAndHand<SensorEventInfo>("sensor event", handle, packet, hook);
        case INetEventInfo::TEXT_IN:
            return readAndHand<TextInEventInfo>("text-in event", handle, packet, hook);
        case INetEventInfo::SYSTEM:
            return readAndHand<SystemEventInfo>("system event", handle, packet, hook);
        case INetEventInfo::IGNORED:
            return true;
        default:
            debugTrace("handle[%d] INVALID EVENT INFO ID %d\n", handle, kind);
            return true;
    }
}

bool LiveClientPacketAnalyzer::analyzePtzCommand(int handle, Packet* packet, LiveClientFacade* facade) {
    // The preset list is the one PTZ command accepted in this direction. Other kinds, and an empty
    // body, are passed over without a trace and count as handled.
    if (ICameraPtzCommand::parsePtzCommandID(kindByte(packet)) != ICameraPtzCommand::PRESET_LIST) {
        return true;
    }
    return readAndHand<CameraPtzPresetListCommand>("preset list", handle, packet, [&](ICameraPtzCommand* command) {
        facade->ptzCommandReceived(handle, command);
    });
}

bool LiveClientPacketAnalyzer::analyzeAlarmCommand(int handle, Packet* packet, LiveClientFacade* facade) {
    auto hook = [&](IAlarmCommand* command) { facade->alarmCommandReceived(handle, command); };
    // The labels given to readAndHand() only appear in the trace of a dropped body; the choice of
    // class rests on the parsed kind alone. Kinds other than these two are ignored silently.
    switch (IAlarmCommand::parseAlarmCommandID(kindByte(packet))) {
        case IAlarmCommand::ALARM:
            return readAndHand<AlarmCommand>("relay state", handle, packet, hook);
        case IAlarmCommand::ALARM_LIST:
            return readAndHand<AlarmListCommand>("relay list", handle, packet, hook);
        default:
            return true;
    }
}

bool LiveClientPacketAnalyzer::analyzeVoiceCommand(int handle, Packet* packet, LiveClientFacade* facade) {
    // Each kind has its own hook with its own argument type, so the two lambdas take the concrete
    // class and cannot be merged into one as in the alarm case.
    switch (IVoiceCommand::parseCommandID(kindByte(packet))) {
        case IVoiceCommand::VOICE_READY:
            return readAndHand<VoiceReadyCommand>("voice ready", handle, packet,
                                                  [&](VoiceReadyCommand* c) { facade->voiceReadyReceived(handle, c); });
        case IVoiceCommand::VOICE_STOPPED:
            return readAndHand<VoiceStoppedCommand>("voice stopped", handle, packet, [&](VoiceStoppedCommand* c) {
                facade->voiceStoppedReceived(handle, c);
            });
        default:
            return true;
    }
}

bool LiveClientPacketAnalyzer::analyzeQueryResult(int handle, Packet* packet, LiveClientFacade* facade) {
    Packet* body = packet->payload();
    uint32_t code = 0;
    uint32_t type = 0;
    // Both numbers are read under one guard, so a body shorter than 8 bytes is dropped before
    // either is used. The order matters: code comes first and decides how the rest of the body is
    // laid out.
    if (!readOrDrop("query result", handle, [&] {
            code = wire::u32(body);
            type = wire::u32(body);
        })) {
        return true;
    }
    // A non-zero code means that an interval follows and no result data, whatever the type. The
    // type is passed on as received, without going through the switch below, so the error hook
    // must cope with values outside the known ones.
    if (code != 0) {
        Interval interval;
        if (readOrDrop("query error", handle, [&] { interval = wire::interval(body); })) {
            ErrorLiveQueryResult error(code, static_cast<LiveQueryType>(type), interval);
            facade->queryErrorReceived(handle, &error);
        }
        return true;
    }
    // Generic over the result class, with the hook given as a pointer to a facade member, so each
    // case only names its pair. It reads on from body, where code and type have already been
    // consumed, and not from packet.
    auto read = [&](auto& result, auto hook) {
        if (readOrDrop("query result", handle, [&] { result.readFrom(body); })) {
            (facade->*hook)(handle, &result);
        }
        return true;
    };
    // Each result is declared inside its own braces because a jump to a later case label may not
    // cross the initialisation of a local that is still in scope.
    switch (type) {
        case LIVE_QUERY_EVENT_LIST: {
            EventListLiveQueryResult result;
            return read(result, &LiveClientFacade::eventListQueryResultReceived);
        }
        case LIVE_QUERY_RECORDING_INTERVAL: {
            RecordingIntervalLiveQueryResult result;
            return read(result, &LiveClientFacade::recordingIntervalQueryResultReceived);
        }
        case LIVE_QUERY_STORAGE_SPACE: {
            StorageSpaceLiveQueryResult result;
            return read(result, &LiveClientFacade::storageSpaceQueryResultReceived);
        }
        case LIVE_QUERY_TIME_ZONE: {
            TimeZoneLiveQueryResult result;
            return read(result, &LiveClientFacade::timeZoneQueryResultReceived);
        }
        case LIVE_QUERY_REBOOT_TIME: {
            RebootTimeLiveQueryResult result;
            return read(result, &LiveClientFacade::rebootTimeQueryResultReceived);
        }
        default:
            debugTrace("Unknown LiveQueryType: %d\n", static_cast<int>(type));
            return true;
    }
}

bool LiveClientPacketAnalyzer::analyzeMotionZoneCommand(int handle, Packet* packet, LiveClientFacade* facade) {
    if (IMotionZoneCommand::parseCommandID(kindByte(packet)) != IMotionZoneCommand::ZONE_INFO) {
        return true;
    }
    // The command is constructed on an outside grid, which is why this method does not use
    // readAndHand(). The grid starts zeroed and is declared before the command, so it is destroyed
    // after it. Both end with this call, so the hook must not keep a pointer to either.
    std::vector<uint8_t> grid(MOTION_ZONE_GRID_SIZE, 0);
    MotionZoneInfoCommand command(grid.data(), MOTION_ZONE_GRID_SIZE);
    if (readOrDrop("motion zone", handle, [&] { command.readFrom(packet); })) {
        facade->motionZoneCommandReceived(handle, &command);
    }
    return true;
}

bool LiveClientPacketAnalyzer::analyzePrivacyZoneCommand(int handle, Packet* packet, LiveClientFacade* facade) {
    if (IPrivacyZoneCommand::parseCommandID(kindByte(packet)) != IPrivacyZoneCommand::ZONE_INFO) {
        return true;
    }
    return readAndHand<PrivacyZoneInfoCommand>(
        "privacy zone", handle, packet, [&](IPrivacyZoneCommand* c) { facade->privacyZoneCommandReceived(handle, c); });
}

bool LiveClientPacketAnalyzer::writeChannelMask(Packet* packet, const BitMask32& mask) {
    // Sends exactly the same frame as writeVideoChannelMask(), so a change to the video mask
    // message changes this one too.
    return writeVideoChannelMask(packet, mask);
}

bool LiveClientPacketAnalyzer::writeAudioChannelMask(Packet* packet, const BitMask32& mask) {
    writeMask(packet, LIVE_MESSAGE_AUDIO_CHANNEL_MASK, mask);
    return true;
}

bool LiveClientPacketAnalyzer::writeVideoChannelMask(Packet* packet, const BitMask32& mask) {
    writeMask(packet, LIVE_MESSAGE_VIDEO_CHANNEL_MASK, mask);
    return true;
}

bool LiveClientPacketAnalyzer::writePtzCommand(Packet* packet, const INetStruct* command) {
    writeObject(packet, LIVE_MESSAGE_PTZ_COMMAND, command);
    return true;
}

bool LiveClientPacketAnalyzer::writeMediaCapability(Packet* packet, const INetStruct* capability) {
    writeObject(packet, LIVE_MESSAGE_MEDIA_CAPABILITY, capability);
    return true;
}

bool LiveClientPacketAnalyzer::writeAlarmCommand(Packet* packet, const INetStruct* command) {
    writeObject(packet, LIVE_MESSAGE_ALARM_COMMAND, command);
    return true;
}

bool LiveClientPacketAnalyzer::writeVoiceCommand(Packet* packet, const INetStruct* command) {
    writeObject(packet, LIVE_MESSAGE_VOICE_COMMAND, command);
    return true;
}

bool LiveClientPacketAnalyzer::writeQuery(Packet* packet, LiveQueryType type, const Interval& interval,
                                          const BitMask32& mask) {
    // The receiver takes these fields by position, so their order is part of the protocol: type,
    // interval, then mask.
    return wire::writeFrame(packet, LIVE_MESSAGE_QUERY, [&] {
        packet->putInt(static_cast<int>(type));
        packet->putInterval(interval);
        packet->putBitMask32(mask);
    });
}

bool LiveClientPacketAnalyzer::writeMotionZoneCommand(Packet* packet, const INetStruct* command) {
    writeObject(packet, LIVE_MESSAGE_MOTION_ZONE_COMMAND, command);
    return true;
}

bool LiveClientPacketAnalyzer::writePrivacyZoneCommand(Packet* packet, const INetStruct* command) {
    writeObject(packet, LIVE_MESSAGE_PRIVACY_ZONE_COMMAND, command);
    return true;
}

// ------------------------------------------------------------------ facade

template <class Write>
void LiveClientFacade::send(int32_t handle, Priority priority, Write&& write) {
    if (!sendWritten<LiveClientPacketAnalyzer>(handle, priority, write)) {
        NK_THROW_UNSUPPORTED_PACKET();
    }
}

void LiveClientFacade::sendVideoChannelMask(int32_t handle, const BitMask32& mask) {
    send(handle, 1, [&](LiveClientPacketAnalyzer* a, Packet* p) { return a->writeVideoChannelMask(p, mask); });
}

void LiveClientFacade::sendAudioChannelMask(int32_t handle, const BitMask32& mask) {
    send(handle, 1, [&](LiveClientPacketAnalyzer* a, Packet* p) { return a->writeAudioChannelMask(p, mask); });
}

void LiveClientFacade::sendPtzCommand(int32_t handle, const ICameraPtzCommand* command) {
    send(handle, 1, [&](LiveClientPacketAnalyzer* a, Packet* p) { return a->writePtzCommand(p, command); });
}

void LiveClientFacade::sendMediaCapability(int32_t handle, const MediaCapability* capability) {
    send(handle, 1, [&](LiveClientPacketAnalyzer* a, Packet* p) { return a->writeMediaCapability(p, capability); });
}

void LiveClientFacade::sendAlarmCommand(int32_t handle, const IAlarmCommand* command) {
    send(handle, 1, [&](LiveClientPacketAnalyzer* a, Packet* p) { return a->writeAlarmCommand(p, command); });
}

void LiveClientFacade::sendVoiceCommand(int32_t handle, const IVoiceCommand* command) {
    const int kind = command->kind();
    // VOICE_1 and VOICE_2 go out with priority 0; other voice commands use 1, like the rest of the
    // send methods. The kind is read before send() is entered, so command must not be null.
    const Priority priority = kind == IVoiceCommand::VOICE_1 || kind == IVoiceCommand::VOICE_2 ? 0 : 1;
    send(handle, priority, [&](LiveClientPacketAnalyzer* a, Packet* p) { return a->writeVoiceCommand(p, command); });
}

void LiveClientFacade::sendQuery(int32_t handle, LiveQueryType type, const Interval& interval, const BitMask32& mask) {
    // Type, interval and mask are captured by reference and written in one frame; a reply comes
    // back through analyzeQueryResult(), which selects the result class by the type found in the
    // reply.
    send(handle, 1, [&](LiveClientPacketAnalyzer* a, Packet* p) { return a->writeQuery(p, type, interval, mask); });
}

void LiveClientFacade::sendMotionZoneCommand(int32_t handle, const IMotionZoneCommand* command) {
    send(handle, 1, [&](LiveClientPacketAnalyzer* a, Packet* p) { return a->writeMotionZoneCommand(p, command); });
}

void LiveClientFacade::sendPrivacyZoneCommand(int32_t handle, const IPrivacyZoneCommand* command) {
    send(handle, 1, [&](LiveClientPacketAnalyzer* a, Packet* p) { return a->writePrivacyZoneCommand(p, command); });
}
