/*
 * Declares the client side of the playback protocol: the message numbers, the analyzer that
 * converts between packets and values, and the abstract facade an application derives from. An
 * incoming packet enters through analyze(), goes to the reader for its message and comes out as a
 * call of one facade hook. An outgoing request starts at a send method of the facade and is put
 * into a packet by the analyzer's writer of the matching name. The connection is named by its
 * handle in both directions, and neither class declares a data member of its own here.
 */
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "mediakit/MediaFrame.h"
#include "mediakit/TextInFrame.h"
#include "networkkit/protocol/ClientFacade.h"
#include "networkkit/protocol/playback/PlaybackTypes.h"

// The numbers run from 0x201 to 0x214 with a gap at 0x208, so a plain range check would also let
// through a number that has no name here. They do not overlap the setup messages, which start at
// 0x301.
enum PlaybackMessageType : int {
    PLAYBACK_MESSAGE_RECORDING_CALENDAR = 0x201,
    PLAYBACK_MESSAGE_RECORDING_TIME_TABLE = 0x202,
    PLAYBACK_MESSAGE_EVENT_LIST = 0x203,
    PLAYBACK_MESSAGE_SECTION_LIST = 0x204,
    PLAYBACK_MESSAGE_MEDIA_FRAME = 0x205,
    PLAYBACK_MESSAGE_PLAY = 0x206,
    PLAYBACK_MESSAGE_PAUSE = 0x207,
    PLAYBACK_MESSAGE_EVENT_CALENDAR = 0x209,
    PLAYBACK_MESSAGE_EVENT_LIST_CONTINUE = 0x20A,
    PLAYBACK_MESSAGE_JUMP = 0x20B,
    PLAYBACK_MESSAGE_JUMP_TO_NEAR_POSITION = 0x20C,
    PLAYBACK_MESSAGE_PLAYBACK_INTERVAL = 0x20D,
    PLAYBACK_MESSAGE_TEXTIN_ELEMENT = 0x20E,
    PLAYBACK_MESSAGE_TEXTIN_EVENT_LIST = 0x20F,
    PLAYBACK_MESSAGE_TEXTIN_EVENT_LIST_CONTINUE = 0x210,
    PLAYBACK_MESSAGE_JUMP_TO_MEDIA_ID = 0x211,
    PLAYBACK_MESSAGE_STORAGE_LIST = 0x212,
    PLAYBACK_MESSAGE_STORAGE_CHANGE = 0x213,
    PLAYBACK_MESSAGE_ADDITIONAL_DATA = 0x214,
};

// Declared ahead because the analyzer's readers take a pointer to the facade, whose class follows
// below.
class PlaybackClientFacade;

// Reads every playback reply of a logged-in session and calls the facade's
// hook; writes every playback request. A malformed body is traced and
// dropped: no hook sees it and the session stays up.
class PlaybackClientPacketAnalyzer : public ClientPacketAnalyzer {
public:
    // A recorded frame: display flag, position, then the 64-byte header.
    static constexpr int MEDIA_FRAME_HEADER_SIZE = 77;

    // The base signature hands over a CommonFacade while the readers below want a
    // PlaybackClientFacade, so the facade's type has to be settled here before one of them can be
    // called.
    bool analyze(int handle, Packet* packet, CommonFacade* facade) override;

    // Each reader is virtual by itself, so a derived analyzer can replace the layout of one reply
    // and keep the others.
    virtual bool analyzeRecordingCalendar(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    virtual bool analyzeRecordingTimeTable(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    virtual bool analyzeSectionList(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    // MEDIA_FRAME_HEADER_SIZE is the sum of the fixed parts: 1 byte for the display flag, 12 for
    // the three 32-bit words of a MediaPosition and 64 for the header, which makes 77. A change to
    // MediaPosition changes this sum too.
    virtual bool analyzeMediaFrame(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    // Pause exists in both directions with different contents: the request carries a position, the
    // reply a reason that ends up in pauseReceived().
    virtual bool analyzePauseReason(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    virtual bool analyzeEventCalendar(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    virtual bool analyzeEventList(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    virtual bool analyzeTextInElement(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    virtual bool analyzeTextInEventList(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    virtual bool analyzeStorageList(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    virtual bool analyzeStorageChange(int32_t handle, Packet* packet, PlaybackClientFacade* facade);
    virtual bool analyzeAdditionalDataList(int32_t handle, Packet* packet, PlaybackClientFacade* facade);

    // The writers put a request into the caller's packet and report through the bool result. Being
    // virtual, they can be replaced one at a time like the readers.
    virtual bool writeRecordingCalendarRequest(Packet* packet, const Date& from, const Date& to);
    virtual bool writeRecordingTimeTableRequest(Packet* packet, const Interval& interval, const BitMask32& channels);
    virtual bool writePlayRequest(Packet* packet, const PlayRequest& request);
    virtual bool writeSectionListRequest(Packet* packet, const Interval& interval, const BitMask32& channels);
    virtual bool writePauseRequest(Packet* packet, const MediaPosition& position);
    virtual bool writeEventCalendarRequest(Packet* packet, const Date& from, const Date& to, bool flag);
    virtual bool writeEventListRequest(Packet* packet, const EventListRequest& request);
    // Takes only a value and a flag; the interval, channels and event types of the
    // EventListRequest are not passed again.
    virtual bool writeEventListContinueRequest(Packet* packet, uint32_t value, bool flag);
    virtual bool writeJumpToPositionRequest(Packet* packet, const MediaPosition& position, uint64_t value);
    virtual bool writeJumpToEventRequest(Packet* packet, const MediaPosition& position, const BitMask32& channels);
    virtual bool writeJumpToNearPositionRequest(Packet* packet, const MediaPosition& position, const DateTime& when,
                                                int value, const BitMask32& channels);
    virtual bool writePlaybackIntervalRequest(Packet* packet, const Interval& interval);
    virtual bool writeTextInEventListRequest(Packet* packet, const Interval& interval,
                                             const std::list<std::string>& texts, bool flag, uint32_t value);
    virtual bool writeTextInEventListContinueRequest(Packet* packet, uint32_t value, bool flag);
    // The ID has the same 64-bit width as EventListElement::mediaID.
    virtual bool writeJumpToMediaIDRequest(Packet* packet, uint32_t value, uint64_t mediaID, const BitMask32& channels);
    virtual bool writeStorageListRequest(Packet* packet, bool flag);
    virtual bool writeStorageChangeRequest(Packet* packet, const char* name);
    virtual bool writeAdditionalDataRequest(Packet* packet, const Interval& interval, int first, int second);
};

// The client end of playback connections. Hooks run on the dispatcher's
// worker thread; what they get lives only for the call.
class PlaybackClientFacade : public ClientFacade {
public:
    // Must be among the profiles of the login for validateProfile() to accept it; setup
    // connections ask for 3 instead.
    static constexpr int PROFILE_PLAYBACK = 2;

    PlaybackClientFacade(int maxChannels, Dispatcher* dispatcher) : ClientFacade(maxChannels, dispatcher) {}

    // The list is used without a test, so profiles must not be null.
    bool validateProfile(const ProfileList* profiles) override { return profiles->hasProfile(PROFILE_PLAYBACK); }
    // Only the profile decides whether a login is accepted; the product is ignored.
    bool validateProduct(const ProductInfo*) override { return true; }

    // This hook and the others marked pure must all be implemented before a facade can be created.
    // A list that is needed later has to be copied inside the hook, as it is passed by reference.
    virtual void recordingCalendarReceived(int32_t handle, const std::list<Date>& dates) = 0;
    virtual void recordingTimeTableReceived(int32_t handle, const std::list<TimeSlice>& slices) = 0;
    virtual void sectionListReceived(int32_t handle, const BitMask32& channels, const Interval& interval,
                                     const std::list<uint32_t>& sections) = 0;
    // The position may be copied and kept, since it is three plain words, and given back later in
    // a pause or jump request. The frame is only a pointer, so keeping the pointer does not keep
    // the frame.
    virtual void mediaFrameReceived(int32_t handle, MediaFrame* frame, bool display, const MediaPosition& position) = 0;
    virtual void pauseReceived(int32_t handle, uint32_t reason) = 0;
    virtual void eventCalendarReceived(int32_t handle, const std::list<Date>& dates) = 0;
    virtual void eventListReceived(int32_t handle, const EventList& list) = 0;
    virtual void textInElementReceived(int32_t handle, TextInFrame* frame, bool display,
                                       const MediaPosition& position) = 0;
    virtual void textInEventListReceived(int32_t handle, const TextInEventList& list) = 0;
    virtual void storageListReceived(int32_t handle, const StorageTypeList& list) = 0;
    // Tells only that a reply came for this handle; no result or storage name is passed along.
    virtual void storageChangeReceived(int32_t handle) = 0;
    // The one hook with an empty default, so a derived facade that has no use for these lists need
    // not mention it.
    virtual void additionalDataListReceived(int32_t, const AdditionalDataList&) {}

    // Each send method has a writer with the same arguments, apart from the handle in place of the
    // packet. A new request needs both.
    void sendRecordingCalendarRequest(int32_t handle, const Date& from, const Date& to);
    void sendRecordingTimeTableRequest(int32_t handle, const Interval& interval, const BitMask32& channels);
    void sendPlayRequest(int32_t handle, const PlayRequest& request);
    void sendSectionListRequest(int32_t handle, const Interval& interval, const BitMask32& channels);
    void sendPauseRequest(int32_t handle, const MediaPosition& position);
    void sendEventCalendarRequest(int32_t handle, const Date& from, const Date& to, bool flag);
    void sendEventListRequest(int32_t handle, const EventListRequest& request);
    void sendEventListContinueRequest(int32_t handle, uint32_t value, bool flag);
    void sendJumpToPositionRequest(int32_t handle, const MediaPosition& position, uint64_t value);
    void sendJumpToEventRequest(int32_t handle, const MediaPosition& position, const BitMask32& channels);
    void sendTextInEventListRequest(int32_t handle, const Interval& interval, const std::list<std::string>& texts,
                                    bool flag, uint32_t value);
    void sendTextInEventListContinueRequest(int32_t handle, uint32_t value, bool flag);
    void sendJumpToMediaIDRequest(int32_t handle, uint32_t value, uint64_t mediaID, const BitMask32& channels);
    void sendJumpToNearPositionRequest(int32_t handle, const MediaPosition& position, const DateTime& when,
                                       const int value, const BitMask32& channels);
    void sendPlaybackIntervalRequest(int32_t handle, const Interval& interval);
    void sendStorageListRequest(int32_t handle, bool flag);
    void sendStorageChangeRequest(int32_t handle, const char* name);
    void sendAdditionalDataRequest(int32_t handle, const Interval& interval, int first, int second);

private:
    // The body is not in this header, so the template can be instantiated only where its
    // definition is visible. Being private, it is used by the send methods alone.
    template <class Write>
    void send(int32_t handle, Write&& write);
};
