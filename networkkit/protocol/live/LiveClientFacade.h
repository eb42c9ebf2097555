/*
 * Gives an application both directions of a live connection as typed virtual calls. Incoming
 * messages go through the analyzer, whose handlers are grouped by message type, and end in one of
 * the facade's hooks; outgoing ones start at a send operation, which has a matching write method
 * in the analyzer. An application derives from the facade, implements the pure hooks and overrides
 * those of the optional ones it needs.
 */
#pragma once

#include <cstdint>

#include "networkkit/protocol/ClientFacade.h"
#include "networkkit/protocol/live/LiveMessage.h"

// Declared ahead because the analyzer's handlers take this type while the class itself follows
// below.
class LiveClientFacade;

// Reads every live message of a logged-in session into its object and calls
// the facade's hook; writes every outgoing live message. A malformed body is
// traced and dropped: no hook sees it and the session stays up.
class LiveClientPacketAnalyzer : public ClientPacketAnalyzer {
public:
    bool analyze(int handle, Packet* packet, CommonFacade* facade) override;

    // The handlers take the live facade rather than CommonFacade because the hooks that receive
    // their results are declared there.
    virtual bool analyzeMediaFrame(int handle, Packet* packet, LiveClientFacade* facade);
    virtual bool analyzeCameraInfo(int handle, Packet* packet, LiveClientFacade* facade);
    virtual bool analyzeEventInfo(int handle, Packet* packet, LiveClientFacade* facade);
    virtual bool analyzePtzCommand(int handle, Packet* packet, LiveClientFacade* facade);
    virtual bool analyzeAlarmCommand(int handle, Packet* packet, LiveClientFacade* facade);
    virtual bool analyzeVoiceCommand(int handle, Packet* packet, LiveClientFacade* facade);
    // LiveQueryResult::readFrom starts behind the result code and the query type, so both must be
    // taken from the packet before it is called.
    virtual bool analyzeQueryResult(int handle, Packet* packet, LiveClientFacade* facade);
    virtual bool analyzeMotionZoneCommand(int handle, Packet* packet, LiveClientFacade* facade);
    virtual bool analyzePrivacyZoneCommand(int handle, Packet* packet, LiveClientFacade* facade);

    virtual bool writeChannelMask(Packet* packet, const BitMask32& mask);
    virtual bool writeAudioChannelMask(Packet* packet, const BitMask32& mask);
    virtual bool writeVideoChannelMask(Packet* packet, const BitMask32& mask);
    // The command writers accept any INetStruct; the typed parameters of the facade's send
    // operations keep the kinds apart.
    virtual bool writePtzCommand(Packet* packet, const INetStruct* command);
    virtual bool writeMediaCapability(Packet* packet, const INetStruct* capability);
    virtual bool writeAlarmCommand(Packet* packet, const INetStruct* command);
    virtual bool writeVoiceCommand(Packet* packet, const INetStruct* command);
    virtual bool writeQuery(Packet* packet, LiveQueryType type, const Interval& interval, const BitMask32& mask);
    virtual bool writeMotionZoneCommand(Packet* packet, const INetStruct* command);
    virtual bool writePrivacyZoneCommand(Packet* packet, const INetStruct* command);
};

// The client end of live connections: send operations for the live
// messages and one hook per received kind. Hooks run on the dispatcher's
// worker thread; the objects they get live only for the call.
class LiveClientFacade : public ClientFacade {
public:
    static constexpr int PROFILE_LIVE = 1;

    LiveClientFacade(int maxChannels, Dispatcher* dispatcher) : ClientFacade(maxChannels, dispatcher) {}

    // Accepts a peer whose list contains profile 1, whatever else it offers. The list is
    // dereferenced without a test, so it must not be null.
    bool validateProfile(const ProfileList* profiles) override { return profiles->hasProfile(PROFILE_LIVE); }
    bool validateProduct(const ProductInfo*) override { return true; }

    // readMediaFrame leaves the media bytes in the receive buffer, so a hook that needs them after
    // it returns must copy the bytes themselves.
    virtual void mediaFrameReceived(int handle, MediaFrame* frame) = 0;
    virtual void cameraInfoReceived(int handle, ICameraInfo* info) = 0;
    virtual void eventInfoReceived(int handle, INetEventInfo* info) = 0;
    virtual void ptzCommandReceived(int handle, ICameraPtzCommand* command) = 0;
    virtual void alarmCommandReceived(int handle, IAlarmCommand* command) = 0;
    virtual void voiceReadyReceived(int handle, VoiceReadyCommand* command) = 0;
    virtual void voiceStoppedReceived(int handle, VoiceStoppedCommand* command) = 0;
    // The hooks from here on have empty bodies: a derived class that ignores them still compiles,
    // and their messages have no effect.
    virtual void motionZoneCommandReceived(int, IMotionZoneCommand*) {}
    virtual void privacyZoneCommandReceived(int, IPrivacyZoneCommand*) {}
    virtual void eventListQueryResultReceived(int, EventListLiveQueryResult*) {}
    virtual void recordingIntervalQueryResultReceived(int, RecordingIntervalLiveQueryResult*) {}
    virtual void timeZoneQueryResultReceived(int, TimeZoneLiveQueryResult*) {}
    virtual void storageSpaceQueryResultReceived(int, StorageSpaceLiveQueryResult*) {}
    // The error object carries the result code, query type and interval, with an item count of 0.
    virtual void queryErrorReceived(int, ErrorLiveQueryResult*) {}
    virtual void rebootTimeQueryResultReceived(int, RebootTimeLiveQueryResult*) {}

    // Selects video only; the audio selection is a separate message.
    void sendChannelMask(int32_t handle, const BitMask32& mask) { sendVideoChannelMask(handle, mask); }
    void sendVideoChannelMask(int32_t handle, const BitMask32& mask);
    void sendAudioChannelMask(int32_t handle, const BitMask32& mask);
    void sendPtzCommand(int32_t handle, const ICameraPtzCommand* command);
    void sendMediaCapability(int32_t handle, const MediaCapability* capability);
    void sendAlarmCommand(int32_t handle, const IAlarmCommand* command);
    // Voice kinds 1 and 2 go ahead of everything queued (priority 0).
    void sendVoiceCommand(int32_t handle, const IVoiceCommand* command);
    void sendQuery(int32_t handle, LiveQueryType type, const Interval& interval, const BitMask32& mask);
    void sendMotionZoneCommand(int32_t handle, const IMotionZoneCommand* command);
    void sendPrivacyZoneCommand(int32_t handle, const IPrivacyZoneCommand* command);

private:
    // Common path of the send operations, private to this class. It has no body here, so it can be
    // instantiated only where its definition is visible.
    template <class Write>
    void send(int32_t handle, Priority priority, Write&& write);
};
