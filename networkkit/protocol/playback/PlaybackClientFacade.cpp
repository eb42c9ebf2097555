/*
 * Turns playback replies from the peer into typed values for a client facade, and turns the
 * facade's requests into packets. An incoming packet enters through analyze, which picks a reader
 * by message type; the reader fills local variables inside readOrDrop and calls the matching
 * Received method only if the whole read succeeded. An outgoing request starts in a facade send
 * method, which passes a lambda through send to sendWritten, and the lambda calls the write method
 * that fills the packet through writeFrame. Fields carry no tags, so the order of the read and put
 * statements is the wire layout and must not be rearranged. No state is kept here between
 * messages.
 */
#include "networkkit/protocol/playback/PlaybackClientFacade.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "basekit/logging/Log.h"
#include "networkkit/protocol/WireRead.h"
#include "networkkit/protocol/live/LiveMessage.h"

// ---------------------------------------------------------------- analyzer

namespace {

using wire::writeFrame;

using wire::readOrDrop;

// The # operator puts the constant's name as written into the assertion text, not its number. The
// switch in analyze has already matched the type, so the check matters for calls that reach a
// reader by another route.
#define NK_CHECK_TYPE(packet, type) BK_ASSERT_TEXT((packet)->messageType() == (type), "packet->messageType() == " #type)

// Fills the words in array order, the same order putPosition writes them, so a position received
// with a frame or an event can be sent back unchanged in a pause or jump request.
MediaPosition readPosition(ByteBuffer* body) {
    MediaPosition position;
    for (uint32_t& word : position.words) {
        word = wire::u32(body);
    }
    return position;
}

void putPosition(ByteBuffer* buffer, const MediaPosition& position) {
    for (uint32_t word : position.words) {
        // The cast only satisfies the signed parameter and keeps the 32 bits: a word of 0xFFFFFFFF
        // is passed as -1. The other casts to int in the write methods serve the same purpose.
        buffer->putInt(static_cast<int>(word));
    }
}

// Counts of playback lists are bounded by the bytes received only.
int listCount(ByteBuffer* body, int entrySize) { return wire::count32(body, INT_MAX, entrySize); }

// Shared by the recording calendar and the event calendar, whose replies have the same body: a
// count followed by that many dates. The dates keep their wire order, and duplicates are not
// removed.
std::list<Date> readDates(ByteBuffer* body) {
    std::list<Date> dates;
    // The 4 is the number of bytes one date takes, which ties the count to the data at hand: 40
    // remaining bytes have room for 10 dates at most.
    const int n = listCount(body, 4);
    for (int i = 0; i < n; ++i) {
        dates.push_back(wire::date(body));
    }
    return dates;
}

}  // namespace

// The return value tells whether the message was handled. The type-specific readers return true
// even when they drop a malformed body, so such a message does not go on to the base analyzer.
bool PlaybackClientPacketAnalyzer::analyze(int handle, Packet* packet, CommonFacade* facade) {
    auto* playback = dynamic_cast<PlaybackClientFacade*>(facade);
    // A null facade and a facade of another kind both end here, because dynamic_cast gives null
    // for either. The base analyzer then gets the packet with the original pointer.
    if (playback == nullptr) {
        return ClientPacketAnalyzer::analyze(handle, packet, facade);
    }
    packet->payload();
    switch (packet->messageType()) {
        case PLAYBACK_MESSAGE_RECORDING_CALENDAR:
            return analyzeRecordingCalendar(handle, packet, playback);
        case PLAYBACK_MESSAGE_RECORDING_TIME_TABLE:
            return analyzeRecordingTimeTable(handle, packet, playback);
        case PLAYBACK_MESSAGE_EVENT_LIST:
            return analyzeEventList(handle, packet, playback);
        case PLAYBACK_MESSAGE_SECTION_LIST:
            return analyzeSectionList(handle, packet, playback);
        case PLAYBACK_MESSAGE_MEDIA_FRAME:
            return analyzeMediaFrame(handle, packet, playback);
        case PLAYBACK_MESSAGE_PAUSE:
            return analyzePauseReason(handle, packet, playback);
        case PLAYBACK_MESSAGE_EVENT_CALENDAR:
            return analyzeEventCalendar(handle, packet, playback);
        case PLAYBACK_MESSAGE_TEXTIN_ELEMENT:
            return analyzeTextInElement(handle, packet, playback);
        case PLAYBACK_MESSAGE_TEXTIN_EVENT_LIST:
            return analyzeTextInEventList(handle, packet, playback);
        case PLAYBACK_MESSAGE_STORAGE_LIST:
            return analyzeStorageList(handle, packet, playback);
        case PLAYBACK_MESSAGE_STORAGE_CHANGE:
            return analyzeStorageChange(handle, packet, playback);
        case PLAYBACK_MESSAGE_ADDITIONAL_DATA:
            return analyzeAdditionalDataList(handle, packet, playback);
        default:
            // Types without a case here, such as those common to other client protocols, are left
            // to the base class, so a new playback reply needs its own case above.
            return ClientPacketAnalyzer::analyze(handle, packet, facade);
    }
}

bool PlaybackClientPacketAnalyzer::analyzeRecordingCalendar(int32_t handle, Packet* packet,
                                                            PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_RECORDING_CALENDAR);
    std::list<Date> dates;
    // The lambda writes to a local declared outside it, and the facade is called only after the
    // read has succeeded, so a list cut off halfway is not delivered. A count of zero does reach
    // the facade, as an empty list.
    if (readOrDrop("recording calendar", handle, [&] { dates = readDates(packet->payload()); })) {
        facade->recordingCalendarReceived(handle, dates);
    }
    return true;
}

// Reads the slices in wire order and sorts them before delivery, so the receiver gets them in the
// order of TimeSlice::timeTableLess whatever order the peer used.
bool PlaybackClientPacketAnalyzer::analyzeRecordingTimeTable(int32_t handle, Packet* packet,
                                                             PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_RECORDING_TIME_TABLE);
    // A vector, because std::stable_sort needs random access iterators and std::list has none. The
    // result is copied into a list for the callback.
    std::vector<TimeSlice> slices;
    if (!readOrDrop("time table", handle, [&] {
            Packet* body = packet->payload();
            // The entry size has to follow the fields read in the loop. With 24 bytes per slice,
            // 72 remaining bytes hold 3 slices; a size set too large would refuse valid lists, and
            // one set too small would loosen the bound on the count.
            const int n = listCount(body, 24);
            for (int i = 0; i < n; ++i) {
                // The section and the interval are read into named variables first because C++
                // does not fix the order in which function arguments are evaluated. Only one read
                // is left inside emplace_back, so the fields cannot be taken from the body in the
                // wrong order.
                const uint32_t section = wire::u32(body);
                const Interval interval = wire::interval(body);
                slices.emplace_back(section, interval, wire::mask(body));
            }
        })) {
        return true;
    }
    // The stable sort keeps slices that compare equal in the order they arrived. The comparison
    // must be a strict weak ordering, as the standard algorithm requires.
    std::stable_sort(slices.begin(), slices.end(), TimeSlice::timeTableLess);
    facade->recordingTimeTableReceived(handle, std::list<TimeSlice>(slices.begin(), slices.end()));
    return true;
}

// The reply carries a channel mask and an interval before the sections, in the same order as
// writeSectionListRequest sends them, and all three are passed on together.
bool PlaybackClientPacketAnalyzer::analyzeSectionList(int32_t handle, Packet* packet, PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_SECTION_LIST);
    BitMask32 channels;
    Interval interval;
    std::list<uint32_t> sections;
    if (readOrDrop("section list", handle, [&] {
            Packet* body = packet->payload();
            channels = wire::mask(body);
            interval = wire::interval(body);
            const int n = listCount(body, 4);
            for (int i = 0; i < n; ++i) {
                sections.push_back(wire::u32(body));
            }
        })) {
        facade->sectionListReceived(handle, channels, interval, sections);
    }
    return true;
}

// A frame can be dropped in two ways: readOrDrop returns false when the read itself fails, or the
// read ends normally but whole stays false because the frame was too short or was refused by
// readMediaFrame. Neither case reaches the facade, and both return true.
bool PlaybackClientPacketAnalyzer::analyzeMediaFrame(int32_t handle, Packet* packet, PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_MEDIA_FRAME);
    MediaFrame frame;
    bool display = false;
    MediaPosition position;
    // This initial text belongs to the early return in the lambda. It is passed by address to
    // readMediaFrame, which can put a more exact reason in its place.
    const char* why = "recorded frame shorter than its header";
    bool whole = false;
    if (!readOrDrop("recorded frame", handle, [&] {
            Packet* body = packet->payload();
            // The size is compared before anything is consumed, so the display flag and the
            // position count towards the remaining bytes. The return leaves only the lambda, with
            // whole still false, and the drop is then traced below.
            if (body->remaining() < MEDIA_FRAME_HEADER_SIZE) {
                return;
            }
            display = wire::boolean(body);
            position = readPosition(body);
            // Has to come after the flag and the position, because the frame data starts where
            // those two reads stop.
            whole = readMediaFrame(body, &frame, &why);
        })) {
        return true;
    }
    if (!whole) {
        debugTrace("handle[%d] recorded frame dropped: %s\n", handle, why);
        return true;
    }
    // The frame is a local variable, so the pointer is valid only during this call; a receiver
    // that needs the frame later has to take a copy.
    facade->mediaFrameReceived(handle, &frame, display, position);
    return true;
}

// A pause message has different bodies in the two directions: the incoming one read here holds a
// 32-bit reason, while writePauseRequest sends a position under the same type. The reason is
// passed on as a plain number, with no check of its range.
bool PlaybackClientPacketAnalyzer::analyzePauseReason(int32_t handle, Packet* packet, PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_PAUSE);
    uint32_t reason = 0;
    if (readOrDrop("pause reason", handle, [&] { reason = wire::u32(packet->payload()); })) {
        facade->pauseReceived(handle, reason);
    }
    return true;
}

bool PlaybackClientPacketAnalyzer::analyzeEventCalendar(int32_t handle, Packet* packet, PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_EVENT_CALENDAR);
    std::list<Date> dates;
    if (readOrDrop("event calendar", handle, [&] { dates = readDates(packet->payload()); })) {
        facade->eventCalendarReceived(handle, dates);
    }
    return true;
}

// Two flags come before the count and describe the list as a whole. They are delivered with the
// elements, so the receiver sees them even when the list is empty.
bool PlaybackClientPacketAnalyzer::analyzeEventList(int32_t handle, Packet* packet, PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_EVENT_LIST);
    EventList list;
    if (readOrDrop("event list", handle, [&] {
            Packet* body = packet->payload();
            list.first = wire::boolean(body);
            list.second = wire::boolean(body);
            // Each element takes at least 34 bytes, so 100 remaining bytes can hold 2 elements but
            // not 3. The number must be updated together with the reads in the loop.
            const int n = listCount(body, 34);
            for (int i = 0; i < n; ++i) {
                EventListElement element;
                element.first = wire::u8(body);
                element.second = wire::u8(body);
                element.channelMask = wire::mask(body);
                element.dateTime = wire::dateTime(body);
                element.mediaID = wire::u64(body);
                element.position = readPosition(body);
                list.elements.push_back(element);
            }
        })) {
        facade->eventListReceived(handle, list);
    }
    return true;
}

// Builds a text-in frame field by field, partly from the body and partly from fixed values. The
// position comes first on the wire and is delivered beside the frame, not stored in it.
bool PlaybackClientPacketAnalyzer::analyzeTextInElement(int32_t handle, Packet* packet, PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_TEXTIN_ELEMENT);
    TextInFrame frame;
    MediaPosition position;
    if (readOrDrop("text-in element", handle, [&] {
            Packet* body = packet->payload();
            position = readPosition(body);
            frame.setType(MEDIA_TYPE_TEXT_IN);
            frame.setChannelMask(wire::mask(body));
            frame.setMediaID(wire::u64(body));
            frame.setDateTime(wire::dateTimeEx(body));
            // Not read from the body: all 32 bits are set. Likewise the previous position below is
            // set to 0, 0, because the reader takes no such value from the message.
            frame.setRelatedChannelMask(BitMask32(0xFFFFFFFFu));
            frame.setSyncKeyID(wire::u32(body));
            frame.setSyncIndex(wire::u16(body));
            frame.setRecordingSectionID(wire::u32(body));
            frame.setPreviousPosition(0, 0);
            // One char longer than the limit given to wire::text, which leaves room for a
            // terminating zero after a text of full length.
            char text[TextInFrame::TextSize + 1];
            wire::text(body, text, TextInFrame::TextSize);
            frame.setText(text);
            // The flags are an optional tail. With 4 or more bytes left they are read; with 0 to 3
            // left the default mask is used, so a message that ends after the text is still
            // delivered.
            frame.setFlags(body->remaining() >= 4 ? wire::mask(body) : BitMask32());
        })) {
        // The display argument is fixed to true because this message has no such flag, unlike a
        // recorded media frame. The frame pointer is valid only until the callback returns.
        facade->textInElementReceived(handle, &frame, true, position);
    }
    return true;
}

// The head differs from that of the event list: after the two flags comes a 32-bit word that is
// read and thrown away, and only then the count.
bool PlaybackClientPacketAnalyzer::analyzeTextInEventList(int32_t handle, Packet* packet,
                                                          PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_TEXTIN_EVENT_LIST);
    TextInEventList list;
    if (readOrDrop("text-in event list", handle, [&] {
            Packet* body = packet->payload();
            list.first = wire::boolean(body);
            list.second = wire::boolean(body);
            (void)wire::u32(body);
            // The discarded read just above is needed for its side effect of moving past that
            // word. Without it the count would be taken from the wrong four bytes and every later
            // field would be shifted.
            const int n = listCount(body, 93);
            for (int i = 0; i < n; ++i) {
                TextInEventListElement element;
                element.value64 = wire::u64(body);
                element.first = wire::u32(body);
                element.dateTime = wire::dateTime(body);
                element.second = wire::u32(body);
                element.value16 = wire::u16(body);
                element.channelMask = wire::mask(body);
                wire::text(body, element.text, TextInEventListElement::TEXT_LENGTH);
                list.elements.push_back(element);
            }
        })) {
        facade->textInEventListReceived(handle, list);
    }
    return true;
}

// Names vary in length, so the entry size given to listCount is a lower limit and not the exact
// size. The actual length of a name is dealt with when wire::string reads it.
bool PlaybackClientPacketAnalyzer::analyzeStorageList(int32_t handle, Packet* packet, PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_STORAGE_LIST);
    StorageTypeList list;
    if (readOrDrop("storage list", handle, [&] {
            Packet* body = packet->payload();
            const bool first = wire::boolean(body);
            std::list<StorageTypeInfo> storages;
            // A type and at least the length and zero byte of a name.
            const int n = listCount(body, 7);
            for (int i = 0; i < n; ++i) {
                // Read in its own statement so that the type is taken from the body before the
                // name. The cast does not check the number, so a receiver may see a value that
                // matches no enumerator.
                const auto type = static_cast<StorageType>(wire::u32(body));
                // The temporary string lives until the end of this statement, so the pointer from
                // c_str() stays valid while the element is being constructed, but no longer.
                storages.emplace_back(type, wire::string(body, StorageTypeInfo::MAX_NAME_LENGTH).c_str());
            }
            list.first = first;
            list.storages = storages;
        })) {
        facade->storageListReceived(handle, list);
    }
    return true;
}

// The message type alone is the news: no body is read, so there is nothing to drop and the facade
// is told each time.
bool PlaybackClientPacketAnalyzer::analyzeStorageChange(int32_t handle, Packet* packet, PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_STORAGE_CHANGE);
    facade->storageChangeReceived(handle);
    return true;
}

bool PlaybackClientPacketAnalyzer::analyzeAdditionalDataList(int32_t handle, Packet* packet,
                                                             PlaybackClientFacade* facade) {
    NK_CHECK_TYPE(packet, PLAYBACK_MESSAGE_ADDITIONAL_DATA);
    AdditionalDataList list;
    if (readOrDrop("additional data", handle, [&] {
            Packet* body = packet->payload();
            // Here the entry size is the exact sum of the reads in the loop: 4 + 4 + 4 = 12 bytes,
            // so 30 remaining bytes hold 2 elements.
            const int n = listCount(body, 12);
            for (int i = 0; i < n; ++i) {
                DataListElement element;
                element.first = wire::u32(body);
                element.second = wire::u32(body);
                // Copied as 4 raw bytes and not as an integer, so they reach the receiver in wire
                // order.
                wire::bytes(body, element.bytes, 4);
                list.push_back(element);
            }
        })) {
        facade->additionalDataListReceived(handle, list);
    }
    return true;
}

// ------------------------------------------------------------------ writers

bool PlaybackClientPacketAnalyzer::writeRecordingCalendarRequest(Packet* packet, const Date& from, const Date& to) {
    return writeFrame(packet, PLAYBACK_MESSAGE_RECORDING_CALENDAR, [&] {
        packet->putDate(from);
        packet->putDate(to);
    });
}

// Sends the interval before the mask, the reverse of writeSectionListRequest, although both take
// the same parameters. The two bodies are therefore not interchangeable.
bool PlaybackClientPacketAnalyzer::writeRecordingTimeTableRequest(Packet* packet, const Interval& interval,
                                                                  const BitMask32& channels) {
    return writeFrame(packet, PLAYBACK_MESSAGE_RECORDING_TIME_TABLE, [&] {
        packet->putInterval(interval);
        packet->putBitMask32(channels);
    });
}

// Copies the request fields in wire order without checking them, so the caller must have filled in
// all six. The audio mask goes out as a plain integer, whereas the channel mask has its own put
// method.
bool PlaybackClientPacketAnalyzer::writePlayRequest(Packet* packet, const PlayRequest& request) {
    return writeFrame(packet, PLAYBACK_MESSAGE_PLAY, [&] {
        packet->putInt(static_cast<int>(request.type));
        packet->putInterval(request.interval);
        packet->putBitMask32(request.channelMask);
        packet->putInt(static_cast<int>(request.direction));
        packet->putInt(static_cast<int>(request.parameter));
        packet->putInt(static_cast<int>(request.audioMask));
    });
}

bool PlaybackClientPacketAnalyzer::writeSectionListRequest(Packet* packet, const Interval& interval,
                                                           const BitMask32& channels) {
    return writeFrame(packet, PLAYBACK_MESSAGE_SECTION_LIST, [&] {
        packet->putBitMask32(channels);
        packet->putInterval(interval);
    });
}

// Sends a position under the type that brings a reason in the other direction; see
// analyzePauseReason.
bool PlaybackClientPacketAnalyzer::writePauseRequest(Packet* packet, const MediaPosition& position) {
    return writeFrame(packet, PLAYBACK_MESSAGE_PAUSE, [&] { putPosition(packet, position); });
}

// Has the same two dates as the recording calendar request, with one flag added at the end.
bool PlaybackClientPacketAnalyzer::writeEventCalendarRequest(Packet* packet, const Date& from, const Date& to,
                                                             bool flag) {
    return writeFrame(packet, PLAYBACK_MESSAGE_EVENT_CALENDAR, [&] {
        packet->putDate(from);
        packet->putDate(to);
        packet->putBool(flag);
    });
}

bool PlaybackClientPacketAnalyzer::writeEventListRequest(Packet* packet, const EventListRequest& request) {
    return writeFrame(packet, PLAYBACK_MESSAGE_EVENT_LIST, [&] {
        packet->putInterval(request.interval);
        packet->putBitMask32(request.channelMask);
        packet->putInt(static_cast<int>(request.eventTypes));
        packet->putInt(static_cast<int>(request.count));
    });
}

namespace {
// The continuations carry the flag first, then the value.
bool writeContinuation(Packet* packet, int type, uint32_t value, bool flag) {
    // The parameters come in the opposite order to the wire. Swapping the last two arguments at a
    // call would still compile, since bool and uint32_t convert to each other: value 7 with flag
    // false would go out as flag true and value 0.
    return writeFrame(packet, type, [&] {
        packet->putBool(flag);
        packet->putInt(static_cast<int>(value));
    });
}
}  // namespace

bool PlaybackClientPacketAnalyzer::writeEventListContinueRequest(Packet* packet, uint32_t value, bool flag) {
    return writeContinuation(packet, PLAYBACK_MESSAGE_EVENT_LIST_CONTINUE, value, flag);
}

// Shares its message type with writeJumpToEventRequest. This form ends after the 64-bit value,
// while the other goes on with a channel mask.
bool PlaybackClientPacketAnalyzer::writeJumpToPositionRequest(Packet* packet, const MediaPosition& position,
                                                              uint64_t value) {
    return writeFrame(packet, PLAYBACK_MESSAGE_JUMP, [&] {
        putPosition(packet, position);
        packet->putInt64(static_cast<int64_t>(value));
    });
}

bool PlaybackClientPacketAnalyzer::writeJumpToEventRequest(Packet* packet, const MediaPosition& position,
                                                           const BitMask32& channels) {
    return writeFrame(packet, PLAYBACK_MESSAGE_JUMP, [&] {
        putPosition(packet, position);
        // Fills the place where writeJumpToPositionRequest puts its value. Leaving it out would
        // move the mask into that field.
        packet->putInt64(0);
        packet->putBitMask32(channels);
    });
}

// Uses a message type of its own, so its body can place a date and time directly after the
// position where the other jumps have a 64-bit value.
bool PlaybackClientPacketAnalyzer::writeJumpToNearPositionRequest(Packet* packet, const MediaPosition& position,
                                                                  const DateTime& when, int value,
                                                                  const BitMask32& channels) {
    return writeFrame(packet, PLAYBACK_MESSAGE_JUMP_TO_NEAR_POSITION, [&] {
        putPosition(packet, position);
        packet->putDateTime(when);
        packet->putInt(value);
        packet->putBitMask32(channels);
    });
}

bool PlaybackClientPacketAnalyzer::writePlaybackIntervalRequest(Packet* packet, const Interval& interval) {
    return writeFrame(packet, PLAYBACK_MESSAGE_PLAYBACK_INTERVAL, [&] { packet->putInterval(interval); });
}

// The parameter order is not the wire order: value goes before the texts and flag after them. For
// two texts the body is interval, value, 2, first text, second text, flag.
bool PlaybackClientPacketAnalyzer::writeTextInEventListRequest(Packet* packet, const Interval& interval,
                                                               const std::list<std::string>& texts, bool flag,
                                                               uint32_t value) {
    return writeFrame(packet, PLAYBACK_MESSAGE_TEXTIN_EVENT_LIST, [&] {
        packet->putInterval(interval);
        packet->putInt(static_cast<int>(value));
        // The count has to precede the strings, since the flag behind them can be found only by
        // knowing how many to step over. An empty list gives a count of 0 followed directly by the
        // flag.
        packet->putInt(static_cast<int>(texts.size()));
        for (const std::string& text : texts) {
            packet->putString(text.c_str());
        }
        packet->putBool(flag);
    });
}

bool PlaybackClientPacketAnalyzer::writeTextInEventListContinueRequest(Packet* packet, uint32_t value, bool flag) {
    return writeContinuation(packet, PLAYBACK_MESSAGE_TEXTIN_EVENT_LIST_CONTINUE, value, flag);
}

// Addresses the target by media ID instead of by position, so no position words are sent. The
// 64-bit ID keeps its bits through the signed cast.
bool PlaybackClientPacketAnalyzer::writeJumpToMediaIDRequest(Packet* packet, uint32_t value, uint64_t mediaID,
                                                             const BitMask32& channels) {
    return writeFrame(packet, PLAYBACK_MESSAGE_JUMP_TO_MEDIA_ID, [&] {
        packet->putInt(static_cast<int>(value));
        packet->putInt64(static_cast<int64_t>(mediaID));
        packet->putBitMask32(channels);
    });
}

bool PlaybackClientPacketAnalyzer::writeStorageListRequest(Packet* packet, bool flag) {
    return writeFrame(packet, PLAYBACK_MESSAGE_STORAGE_LIST, [&] { packet->putBool(flag); });
}

bool PlaybackClientPacketAnalyzer::writeStorageChangeRequest(Packet* packet, const char* name) {
    // A null name is replaced by an empty string, so putString gets a valid pointer in either case
    // and the request has the same layout with or without a name.
    return writeFrame(packet, PLAYBACK_MESSAGE_STORAGE_CHANGE, [&] { packet->putString(name != nullptr ? name : ""); });
}

// Passes both integers through unchecked after the interval, in parameter order. Both are plain
// ints, so the compiler will not notice if a caller swaps them.
bool PlaybackClientPacketAnalyzer::writeAdditionalDataRequest(Packet* packet, const Interval& interval, int first,
                                                              int second) {
    return writeFrame(packet, PLAYBACK_MESSAGE_ADDITIONAL_DATA, [&] {
        packet->putInterval(interval);
        packet->putInt(first);
        packet->putInt(second);
    });
}

// ------------------------------------------------------------------ facade

template <class Write>
void PlaybackClientFacade::send(int32_t handle, Write&& write) {
    // Common path of the send methods below. As the template body is defined in this source file,
    // calls from other source files could not instantiate it. A false result becomes an exception,
    // so callers of the void send methods learn of it by catching, not by a return value.
    if (!sendWritten<PlaybackClientPacketAnalyzer>(handle, 1, write)) {
        throw Exception("Exception", __FILE__, __LINE__, __PRETTY_FUNCTION__, 0, "Unsupported packet type.", nullptr);
    }
}

using PA = PlaybackClientPacketAnalyzer;

// The send methods follow one pattern: the lambda receives an analyzer and a packet and forwards
// the arguments to the write method of the same request. It captures them by reference, so it must
// run before the call returns and must not be stored for later.
void PlaybackClientFacade::sendRecordingCalendarRequest(int32_t handle, const Date& from, const Date& to) {
    send(handle, [&](PA* a, Packet* p) { return a->writeRecordingCalendarRequest(p, from, to); });
}

void PlaybackClientFacade::sendRecordingTimeTableRequest(int32_t handle, const Interval& interval,
                                                         const BitMask32& channels) {
    send(handle, [&](PA* a, Packet* p) { return a->writeRecordingTimeTableRequest(p, interval, channels); });
}

void PlaybackClientFacade::sendPlayRequest(int32_t handle, const PlayRequest& request) {
    send(handle, [&](PA* a, Packet* p) { return a->writePlayRequest(p, request); });
}

void PlaybackClientFacade::sendSectionListRequest(int32_t handle, const Interval& interval, const BitMask32& channels) {
    send(handle, [&](PA* a, Packet* p) { return a->writeSectionListRequest(p, interval, channels); });
}

void PlaybackClientFacade::sendPauseRequest(int32_t handle, const MediaPosition& position) {
    send(handle, [&](PA* a, Packet* p) { return a->writePauseRequest(p, position); });
}

void PlaybackClientFacade::sendEventCalendarRequest(int32_t handle, const Date& from, const Date& to, bool flag) {
    send(handle, [&](PA* a, Packet* p) { return a->writeEventCalendarRequest(p, from, to, flag); });
}

void PlaybackClientFacade::sendEventListRequest(int32_t handle, const EventListRequest& request) {
    send(handle, [&](PA* a, Packet* p) { return a->writeEventListRequest(p, request); });
}

// Continues an event list with the short flag and value message; the interval and the channel mask
// of the first request are not repeated.
void PlaybackClientFacade::sendEventListContinueRequest(int32_t handle, uint32_t value, bool flag) {
    send(handle, [&](PA* a, Packet* p) { return a->writeEventListContinueRequest(p, value, flag); });
}

void PlaybackClientFacade::sendJumpToPositionRequest(int32_t handle, const MediaPosition& position, uint64_t value) {
    send(handle, [&](PA* a, Packet* p) { return a->writeJumpToPositionRequest(p, position, value); });
}

void PlaybackClientFacade::sendJumpToEventRequest(int32_t handle, const MediaPosition& position,
                                                  const BitMask32& channels) {
    send(handle, [&](PA* a, Packet* p) { return a->writeJumpToEventRequest(p, position, channels); });
}

// Keeps flag before value to match the write method, which then puts them on the wire in the other
// order.
void PlaybackClientFacade::sendTextInEventListRequest(int32_t handle, const Interval& interval,
                                                      const std::list<std::string>& texts, bool flag, uint32_t value) {
    send(handle, [&](PA* a, Packet* p) { return a->writeTextInEventListRequest(p, interval, texts, flag, value); });
}

void PlaybackClientFacade::sendTextInEventListContinueRequest(int32_t handle, uint32_t value, bool flag) {
    send(handle, [&](PA* a, Packet* p) { return a->writeTextInEventListContinueRequest(p, value, flag); });
}

void PlaybackClientFacade::sendJumpToMediaIDRequest(int32_t handle, uint32_t value, uint64_t mediaID,
                                                    const BitMask32& channels) {
    send(handle, [&](PA* a, Packet* p) { return a->writeJumpToMediaIDRequest(p, value, mediaID, channels); });
}

void PlaybackClientFacade::sendJumpToNearPositionRequest(int32_t handle, const MediaPosition& position,
                                                         const DateTime& when, const int value,
                                                         const BitMask32& channels) {
    send(handle,
         [&](PA* a, Packet* p) { return a->writeJumpToNearPositionRequest(p, position, when, value, channels); });
}

void PlaybackClientFacade::sendPlaybackIntervalRequest(int32_t handle, const Interval& interval) {
    send(handle, [&](PA* a, Packet* p) { return a->writePlaybackIntervalRequest(p, interval); });
}

void PlaybackClientFacade::sendStorageListRequest(int32_t handle, bool flag) {
    send(handle, [&](PA* a, Packet* p) { return a->writeStorageListRequest(p, flag); });
}

// The name may be null, because the write method replaces null before it touches the string.
void PlaybackClientFacade::sendStorageChangeRequest(int32_t handle, const char* name) {
    send(handle, [&](PA* a, Packet* p) { return a->writeStorageChangeRequest(p, name); });
}

void PlaybackClientFacade::sendAdditionalDataRequest(int32_t handle, const Interval& interval, int first, int second) {
    send(handle, [&](PA* a, Packet* p) { return a->writeAdditionalDataRequest(p, interval, first, second); });
}
