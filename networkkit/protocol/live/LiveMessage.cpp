/*
 * Converts the bodies of live messages between wire bytes and structs, with a reader and a writer
 * for each struct. A reader starts behind the kind byte and takes its fields strictly in wire
 * order; where a struct has a kind, its writer puts that byte first and then follows the reader's
 * order, so the two must be changed together. Counts and sizes from the wire are checked before
 * they bound a loop or a copy. Some trailing fields are optional and are recognised only by how
 * many bytes remain.
 */
#include "networkkit/protocol/live/LiveMessage.h"

#include <cstring>

#include "basekit/Exception.h"
#include "networkkit/protocol/WireRead.h"

namespace {
// These helpers narrow by cast and keep the low bits: putU8 sends -1 as 0xFF, and 300 would go out
// as 44. Keeping a value within its field is up to the caller.
void putU8(ByteBuffer* buffer, int v) { buffer->put(static_cast<char>(v)); }
void putU16(ByteBuffer* buffer, int v) { buffer->putShort(static_cast<short>(v)); }
void putU32(ByteBuffer* buffer, uint32_t v) { buffer->putInt(static_cast<int>(v)); }
}  // namespace

// ------------------------------------------------------------- media frame

bool readMediaFrame(ByteBuffer* body, MediaFrame* frame, const char** why) {
    // This one test covers the whole fixed header, so the reads down to the skip need no length
    // checks of their own.
    if (body->remaining() < MediaFrame::HeaderSize) {
        *why = "media frame shorter than its header";
        return false;
    }
    // The type is tested before anything is stored, so an unknown type leaves the frame untouched.
    // The later refusals come after the header fields were set, so a frame must not be used when
    // the result is false.
    const uint16_t type = wire::u16(body);
    if (type != MEDIA_TYPE_VIDEO && type != MEDIA_TYPE_AUDIO) {
        *why = "media frame of an unknown type";
        return false;
    }
    frame->setType(static_cast<MediaType>(type));
    frame->setSyncIndex(wire::u16(body));
    frame->setSyncKeyID(wire::u32(body));
    const BitMask32 channels = wire::mask(body);
    frame->setChannelMask(channels);
    frame->setMediaDataSize(wire::u32(body));
    frame->setMediaID(wire::u64(body));
    frame->setDateTime(wire::dateTimeEx(body));
    frame->setWidth(wire::u16(body));
    frame->setHeight(wire::u16(body));
    frame->setTimeStampScale(wire::u32(body));
    frame->setTimeStamp(wire::u64(body));
    frame->setRelatedChannelMask(wire::mask(body));
    frame->setOptionSize(wire::u32(body));
    // Read into a local first because C++ does not fix the order in which arguments are evaluated;
    // two reads inside one call could swap the two values.
    const uint8_t aspectX = wire::u8(body);
    frame->setAspectRatio(aspectX, wire::u8(body));
    // These six bytes are not kept, but they complete the header: without the skip, the data
    // pointer below would start six bytes early.
    wire::skip(body, 6);
    if (channels.isEmpty()) {
        *why = "media frame for no channel";
        return false;
    }
    // Audio may name several channels, video exactly one. A mask with bits 0 and 2 set has a count
    // of 2, so it passes for audio and is refused for video.
    if (type == MEDIA_TYPE_VIDEO && channels.setCount() != 1) {
        *why = "video frame for more than one channel";
        return false;
    }
    // The comparison is made in 64 bits, so a large size cannot turn negative. A size of 1000 with
    // 900 bytes left is refused, while surplus bytes are accepted. After the test the value fits
    // an int, so the cast to 32 bits loses nothing.
    const uint64_t held = frame->dataSize();
    if (held > static_cast<uint64_t>(body->remaining())) {
        *why = "media frame larger than its payload";
        return false;
    }
    frame->setData(body->buffer(), static_cast<uint32_t>(held));
    return true;
}

// ------------------------------------------------------------------ camera

CameraInfo::CameraInfo() : ICameraInfo(CAMERA_INFO), count(0) {
    std::memset(titles, 0, sizeof(titles));
    std::memset(status, 0, sizeof(status));
    std::memset(covert, 0, sizeof(covert));
    std::memset(ptzAvailable, 0, sizeof(ptzAvailable));
    std::memset(audioAvailable, 0, sizeof(audioAvailable));
    std::memset(colors, 0, sizeof(colors));
    // All bits set stands for a parameter that was not received, which keeps it apart from a
    // received 0.
    for (int i = 0; i < MAX_LIVE_CAMERA_COUNT; ++i) {
        ptzParam1[i] = 0xFFFFFFFFu;
        ptzParam2[i] = 0xFFFFFFFFu;
    }
    std::memset(ptzModelNames, 0, sizeof(ptzModelNames));
}

// The table travels by column: all titles, then all status bytes, and so on. The body may end
// before either parameter column. In an object that is read again, the required columns keep old
// contents from row count upwards, so users must go by count.
void CameraInfo::implReadFrom(ByteBuffer* buffer) {
    const int n = wire::u8(buffer);
    if (n > MAX_LIVE_CAMERA_COUNT) {
        NK_MALFORMED("camera count above 16");
    }
    // Titles, status, covert, two booleans and four colour bytes per camera.
    wire::needEntries(buffer, n, MAX_LIVE_TITLE_LENGTH + 8);
    // Stored only after the required columns are known to fit: two cameras need 2 * 40 = 80 bytes.
    // A refused count leaves the old one in place.
    count = n;
    for (int i = 0; i < n; ++i) {
        wire::text(buffer, titles[i], MAX_LIVE_TITLE_LENGTH);
    }
    for (int i = 0; i < n; ++i) {
        // Status and covert are signed bytes: 0xFF reads as -1, and putU8 turns -1 back into 0xFF.
        status[i] = wire::i8(buffer);
    }
    for (int i = 0; i < n; ++i) {
        covert[i] = wire::i8(buffer);
    }
    for (int i = 0; i < n; ++i) {
        ptzAvailable[i] = wire::boolean(buffer);
    }
    for (int i = 0; i < n; ++i) {
        audioAvailable[i] = wire::boolean(buffer);
    }
    for (int i = 0; i < n; ++i) {
        wire::bytes(buffer, colors[i], 4);
    }
    // Resets all 16 rows, not just n, and does so before the early returns below, so that a
    // shorter body cannot leave parameters or names from an earlier read.
    for (int i = 0; i < MAX_LIVE_CAMERA_COUNT; ++i) {
        ptzParam1[i] = 0xFFFFFFFFu;
        ptzParam2[i] = 0xFFFFFFFFu;
        ptzModelNames[i][0] = '\0';
    }
    // Too few bytes for a whole column means the column is absent. With n = 2 and 8 bytes left,
    // the first parameters are read, then the next test finds 0 bytes and returns with the second
    // ones at their default. With n = 0 no test fires and the loops do nothing.
    if (buffer->remaining() < 4 * n) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        ptzParam1[i] = wire::u32(buffer);
    }
    if (buffer->remaining() < 4 * n) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        ptzParam2[i] = wire::u32(buffer);
    }
    // The names belong to the second parameter column: once that was present, 32 bytes per camera
    // must follow, so a short rest is an error here and not an omission.
    if (buffer->remaining() < MAX_LIVE_PTZ_MODEL_NAME_LENGTH * n) {
        NK_MALFORMED("buffer->remaining() >= MAX_LIVE_PTZ_MODEL_NAME_LENGTH * count");
    }
    for (int i = 0; i < n; ++i) {
        wire::text(buffer, ptzModelNames[i], MAX_LIVE_PTZ_MODEL_NAME_LENGTH);
    }
}

// Writes the optional columns too, so the reader takes its full path. Two cameras give 2 + 2 * (40
// + 4 + 4 + 32) = 162 bytes.
void CameraInfo::implWriteTo(ByteBuffer* buffer) const {
    // count is a public field that bounds the loops over arrays of 16, so it is checked before the
    // first byte is written.
    BK_ASSERT(0 <= count && count <= MAX_LIVE_CAMERA_COUNT);
    writeKind(buffer);
    putU8(buffer, count);
    for (int i = 0; i < count; ++i) {
        wire::putText(buffer, titles[i], MAX_LIVE_TITLE_LENGTH);
    }
    for (int i = 0; i < count; ++i) {
        putU8(buffer, status[i]);
    }
    for (int i = 0; i < count; ++i) {
        putU8(buffer, covert[i]);
    }
    for (int i = 0; i < count; ++i) {
        buffer->putBool(ptzAvailable[i]);
    }
    for (int i = 0; i < count; ++i) {
        buffer->putBool(audioAvailable[i]);
    }
    for (int i = 0; i < count; ++i) {
        buffer->put(reinterpret_cast<const char*>(colors[i]), 4);
    }
    for (int i = 0; i < count; ++i) {
        putU32(buffer, ptzParam1[i]);
    }
    for (int i = 0; i < count; ++i) {
        putU32(buffer, ptzParam2[i]);
    }
    for (int i = 0; i < count; ++i) {
        wire::putText(buffer, ptzModelNames[i], MAX_LIVE_PTZ_MODEL_NAME_LENGTH);
    }
}

CameraTitleInfo::CameraTitleInfo() : ICameraInfo(TITLE), camera(0) { std::memset(title, 0, sizeof(title)); }

void CameraTitleInfo::implReadFrom(ByteBuffer* buffer) {
    // Any value from 0 to 255 can arrive here; bounding it is left to whoever uses it as an index.
    camera = wire::u8(buffer);
    // Text arrays are one byte longer than their wire field, 33 for 32 here, which leaves room for
    // a terminator behind a title of full length.
    wire::text(buffer, title, MAX_LIVE_TITLE_LENGTH);
}

void CameraTitleInfo::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    putU8(buffer, camera);
    wire::putText(buffer, title, MAX_LIVE_TITLE_LENGTH);
}

// Serves both status and covert messages; only the kind given at construction tells them apart.
void CameraByteInfo::implReadFrom(ByteBuffer* buffer) {
    camera = wire::u8(buffer);
    value = wire::i8(buffer);
}

void CameraByteInfo::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    putU8(buffer, camera);
    putU8(buffer, value);
}

CameraPtzAvailableInfo::CameraPtzAvailableInfo()
    : ICameraInfo(PTZ_AVAILABLE), camera(0), available(false), param1(0xFFFFFFFFu), param2(0xFFFFFFFFu) {
    std::memset(modelName, 0, sizeof(modelName));
}

// Single-camera form of the optional columns in CameraInfo. With 6 bytes left after the flag,
// param1 takes 4, the remaining 2 are too few for param2, and both param2 and the name fall back
// to their defaults.
void CameraPtzAvailableInfo::implReadFrom(ByteBuffer* buffer) {
    camera = wire::u8(buffer);
    available = wire::boolean(buffer);
    param1 = buffer->remaining() >= 4 ? wire::u32(buffer) : 0xFFFFFFFFu;
    if (buffer->remaining() < 4) {
        param2 = 0xFFFFFFFFu;
        modelName[0] = '\0';
        return;
    }
    param2 = wire::u32(buffer);
    // A body that carries param2 must carry the full name field as well.
    if (buffer->remaining() < MAX_LIVE_PTZ_MODEL_NAME_LENGTH) {
        NK_MALFORMED("buffer->remaining() >= MAX_LIVE_PTZ_MODEL_NAME_LENGTH");
    }
    wire::text(buffer, modelName, MAX_LIVE_PTZ_MODEL_NAME_LENGTH);
}

void CameraPtzAvailableInfo::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    putU8(buffer, camera);
    buffer->putBool(available);
    putU32(buffer, param1);
    putU32(buffer, param2);
    wire::putText(buffer, modelName, MAX_LIVE_PTZ_MODEL_NAME_LENGTH);
}

void CameraAudioAvailableInfo::implReadFrom(ByteBuffer* buffer) {
    camera = wire::u8(buffer);
    available = wire::boolean(buffer);
}

void CameraAudioAvailableInfo::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    putU8(buffer, camera);
    buffer->putBool(available);
}

void CameraColorInfo::implReadFrom(ByteBuffer* buffer) {
    camera = wire::u8(buffer);
    // The four bytes are copied as they stand, with no byte order applied.
    wire::bytes(buffer, color, 4);
}

void CameraColorInfo::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    putU8(buffer, camera);
    buffer->put(reinterpret_cast<const char*>(color), 4);
}

// ------------------------------------------------------------------- event

ChannelEventInfo::ChannelEventInfo(EventInfoID id) : INetEventInfo(id), dateTime(DateTime::currentAsLocal()) {}

// Four bytes and the mask are required. The time is taken when at least 8 bytes remain; otherwise
// dateTime keeps the local time set by the constructor.
void ChannelEventInfo::implReadFrom(ByteBuffer* buffer) {
    wire::bytes(buffer, fields, 4);
    mask = wire::mask(buffer);
    if (buffer->remaining() >= 8) {
        dateTime = wire::dateTime(buffer);
    }
}

void ChannelEventInfo::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    buffer->put(reinterpret_cast<const char*>(fields), 4);
    buffer->putBitMask32(mask);
    buffer->putDateTime(dateTime);
}

SystemEventInfo::SystemEventInfo() : INetEventInfo(SYSTEM), flags{}, dateTime(DateTime::currentAsLocal()) {}

void SystemEventInfo::implReadFrom(ByteBuffer* buffer) {
    // One wire byte per flag; the array's length sets the number of bytes, so resizing it changes
    // the message layout.
    for (bool& flag : flags) {
        flag = wire::boolean(buffer);
    }
}

void SystemEventInfo::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    for (bool flag : flags) {
        buffer->putBool(flag);
    }
    buffer->putDateTime(dateTime);
}

void EventInfo::implReadFrom(ByteBuffer* buffer) {
    // Each part's own kind byte is skipped unchecked.
    wire::skip(buffer, 1);
    // readFrom expects to start behind the kind byte, hence the skip before each part. The bytes
    // of later parts count as remaining in ChannelEventInfo's test, so a channel part is expected
    // to include its time here: 1 + 4 + 4 + 8 = 17 bytes.
    motion.readFrom(buffer);
    wire::skip(buffer, 1);
    sensor.readFrom(buffer);
    wire::skip(buffer, 1);
    textIn.readFrom(buffer);
    wire::skip(buffer, 1);
    system.readFrom(buffer);
}

// Each writeTo puts the part's own kind byte first, which is the byte the reader skips. The order
// of the four parts is fixed, since the reader does not look at those bytes.
void EventInfo::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    motion.writeTo(buffer);
    sensor.writeTo(buffer);
    textIn.writeTo(buffer);
    system.writeTo(buffer);
}

// --------------------------------------------------------------------- PTZ

CameraPtzCommand::CameraPtzCommand(int channel, int function, int action, int speed)
    : ICameraPtzCommand(PTZ), channel(channel), function(function), action(action), speed(speed) {}

// All four fields are unsigned bytes, and neither function nor action is checked against known
// values.
void CameraPtzCommand::implReadFrom(ByteBuffer* buffer) {
    channel = wire::u8(buffer);
    function = wire::u8(buffer);
    action = wire::u8(buffer);
    speed = wire::u8(buffer);
}

void CameraPtzCommand::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    putU8(buffer, channel);
    putU8(buffer, function);
    putU8(buffer, action);
    putU8(buffer, speed);
}

CameraPtzPresetCommand::CameraPtzPresetCommand(int channel, int action, int preset)
    : ICameraPtzCommand(PRESET), channel(channel), action(action), preset(preset) {
    std::memset(name, 0, sizeof(name));
}

void CameraPtzPresetCommand::implReadFrom(ByteBuffer* buffer) {
    channel = wire::u8(buffer);
    action = wire::u8(buffer);
    preset = wire::u8(buffer);
    // The name field exists on the wire only for these two actions. For others, name keeps what it
    // held, which is empty in a new object. The writer must test the same condition, or the two
    // sides disagree on the length.
    if (action == 0 || action == 1) {
        wire::text(buffer, name, MAX_LIVE_PTZ_PRESET_NAME_LENGTH);
    }
}

void CameraPtzPresetCommand::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    putU8(buffer, channel);
    putU8(buffer, action);
    putU8(buffer, preset);
    if (action == 0 || action == 1) {
        wire::putText(buffer, name, MAX_LIVE_PTZ_PRESET_NAME_LENGTH);
    }
}

CameraPtzPresetListCommand::CameraPtzPresetListCommand()
    : ICameraPtzCommand(PRESET_LIST), camera(0), count(MAX_LIVE_PTZ_PRESET_COUNT) {
    std::memset(names, 0, sizeof(names));
}

// Unlike the camera table, an empty list is malformed: the count must be 1 to 16.
void CameraPtzPresetListCommand::implReadFrom(ByteBuffer* buffer) {
    camera = wire::u8(buffer);
    const int n = wire::u8(buffer);
    if (n <= 0 || n > MAX_LIVE_PTZ_PRESET_COUNT) {
        NK_MALFORMED("0 < count && count <= MAX_LIVE_PTZ_PRESET_COUNT");
    }
    wire::needEntries(buffer, n, MAX_LIVE_PTZ_PRESET_NAME_LENGTH);
    // Assigned after both checks, so a refused body leaves the old count and names untouched.
    count = n;
    for (int i = 0; i < n; ++i) {
        wire::text(buffer, names[i], MAX_LIVE_PTZ_PRESET_NAME_LENGTH);
    }
}

// A new object has a count of 16 and empty names, so it can be written as it is: 3 + 16 * 16 = 259
// bytes.
void CameraPtzPresetListCommand::implWriteTo(ByteBuffer* buffer) const {
    BK_ASSERT_TEXT(0 < count && count <= MAX_LIVE_PTZ_PRESET_COUNT, "0 < count && count <= MAX_LIVE_PTZ_PRESET_COUNT");
    writeKind(buffer);
    putU8(buffer, camera);
    putU8(buffer, count);
    for (int i = 0; i < count; ++i) {
        wire::putText(buffer, names[i], MAX_LIVE_PTZ_PRESET_NAME_LENGTH);
    }
}

// -------------------------------------------------------- media capability

void MediaCapability::implReadFrom(ByteBuffer* buffer) {
    // Takes the whole rest of the buffer as the body. Skipping what was copied marks it as
    // consumed, so the caller finds nothing left over.
    body.assign(buffer->buffer(), static_cast<size_t>(buffer->remaining()));
    buffer->skip(buffer->remaining());
}

// No kind byte is written, as this struct has none. An empty body writes nothing.
void MediaCapability::implWriteTo(ByteBuffer* buffer) const { buffer->put(body.data(), static_cast<int>(body.size())); }

// ------------------------------------------------------------------- relay

AlarmCommand::AlarmCommand() : AlarmCommand(0, false) {}

AlarmCommand::AlarmCommand(int relay, bool on)
    : IAlarmCommand(ALARM), relay(relay), flag1(false), on(on), flag3(false) {
    std::memset(name, 0, sizeof(name));
}

// Separate from implReadFrom so that AlarmListCommand can read its entries with it after skipping
// their kind bytes. It consumes 4 + 32 = 36 bytes.
void AlarmCommand::readBody(ByteBuffer* buffer) {
    relay = wire::u8(buffer);
    flag1 = wire::boolean(buffer);
    on = wire::boolean(buffer);
    flag3 = wire::boolean(buffer);
    wire::text(buffer, name, MAX_LIVE_ALARM_NAME_LENGTH);
}

void AlarmCommand::implReadFrom(ByteBuffer* buffer) { readBody(buffer); }

void AlarmCommand::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    putU8(buffer, relay);
    buffer->putBool(flag1);
    buffer->putBool(on);
    buffer->putBool(flag3);
    wire::putText(buffer, name, MAX_LIVE_ALARM_NAME_LENGTH);
}

// The list is n entries followed by one more that the count does not include, so even a count of 0
// needs one entry of 37 bytes. A count of 2 needs 3 * 37 = 111.
void AlarmListCommand::implReadFrom(ByteBuffer* buffer) {
    const int n = wire::u8(buffer);
    if (n > MAX_LIVE_ALARM_COUNT) {
        NK_MALFORMED("relay list of more than 16 entries");
    }
    // Each entry and the further one: kind byte and 36 bytes.
    wire::needEntries(buffer, n + 1, 1 + 4 + MAX_LIVE_ALARM_NAME_LENGTH);
    count = n;
    for (int i = 0; i < n; ++i) {
        // The entry's kind byte is passed over unchecked; readBody starts behind it.
        wire::skip(buffer, 1);
        alarms[i].readBody(buffer);
    }
    wire::skip(buffer, 1);
    further.readBody(buffer);
}

void AlarmListCommand::implWriteTo(ByteBuffer* buffer) const {
    BK_ASSERT(0 <= count && count <= MAX_LIVE_ALARM_COUNT);
    writeKind(buffer);
    putU8(buffer, count);
    for (int i = 0; i < count; ++i) {
        // writeTo and not a bare body: it adds the kind byte that the reader skips for each entry.
        alarms[i].writeTo(buffer);
    }
    further.writeTo(buffer);
}

// ------------------------------------------------------------------- voice

void VoiceData::implReadFrom(ByteBuffer* buffer) {
    // The length is a signed 16-bit value, so 0x8000 and above arrive negative and are refused
    // together with 0.
    const int n = wire::i16(buffer);
    if (n <= 0 || n > MAX_VOICE_DATA_SIZE) {
        NK_MALFORMED("0 < length && length <= MAX_VOICE_DATA_SIZE");
    }
    wire::skip(buffer, 6);
    // Copies into the caller's area. The limit tested above is the only bound on this copy, so
    // data must point at room for 2048 bytes whatever length was given at construction.
    wire::bytes(buffer, data, n);
    // Set last, so length keeps its old value if the copy fails. The cast is lossless because n is
    // at most 2048.
    length = static_cast<short>(n);
}

void VoiceData::implWriteTo(ByteBuffer* buffer) const {
    BK_ASSERT_TEXT(0 < length && length <= MAX_VOICE_DATA_SIZE, "0 < length && length <= MAX_VOICE_DATA_SIZE");
    writeKind(buffer);
    putU16(buffer, length);
    // Fills the six bytes the reader skips. A block of 160 voice bytes becomes 1 + 2 + 6 + 160 =
    // 169 bytes.
    for (int i = 0; i < 6; ++i) {
        putU8(buffer, 0);
    }
    buffer->put(reinterpret_cast<const char*>(data), length);
}

void VoiceReadyCommand::implReadFrom(ByteBuffer* buffer) {
    wire::bytes(buffer, fields, 4);
    value = wire::u32(buffer);
    // The codec description crosses the wire as the struct's memory image, so a change to
    // CodecInfo's members, packing or size changes the message.
    wire::bytes(buffer, &codec, sizeof(codec));
}

void VoiceReadyCommand::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    buffer->put(reinterpret_cast<const char*>(fields), 4);
    putU32(buffer, value);
    buffer->put(reinterpret_cast<const char*>(&codec), sizeof(codec));
}

void VoiceStoppedCommand::implReadFrom(ByteBuffer* buffer) { wire::bytes(buffer, fields, 4); }

void VoiceStoppedCommand::implWriteTo(ByteBuffer* buffer) const {
    writeKind(buffer);
    buffer->put(reinterpret_cast<const char*>(fields), 4);
}

// ----------------------------------------------------------------- queries

int LiveQueryResult::readFrom(ByteBuffer* buffer) {
    // The position is noted before the common part, so the returned length covers that part and
    // the type's own body.
    const int start = buffer->position();
    interval = wire::interval(buffer);
    channelMask = wire::mask(buffer);
    // Must be read before implReadFrom, because the event list takes its number of entries from
    // it.
    itemCount = wire::i32(buffer);
    implReadFrom(buffer);
    return buffer->position() - start;
}

void EventListLiveQueryResult::implReadFrom(ByteBuffer* buffer) {
    // A zero or negative count means an empty list, not an error. A positive one is checked
    // against the bytes left, at 4 + 4 + 8 = 16 per entry, before anything is allocated: 3 entries
    // need 48.
    const int n = itemCount <= 0 ? 0 : itemCount;
    wire::needEntries(buffer, n, 16);
    for (int i = 0; i < n; ++i) {
        Item item;
        item.value1 = wire::u32(buffer);
        item.value2 = wire::u32(buffer);
        item.dateTime = wire::dateTime(buffer);
        // Entries are added behind whatever the list already holds.
        items.push_back(item);
    }
}

// Writes the entries alone, without the interval, mask and item count that readFrom takes first.
void EventListLiveQueryResult::implWriteTo(ByteBuffer* buffer) const {
    for (const Item& item : items) {
        putU32(buffer, item.value1);
        putU32(buffer, item.value2);
        buffer->putDateTime(item.dateTime);
    }
}

// Kept apart from the inherited interval, which readFrom has already filled from the common part.
void RecordingIntervalLiveQueryResult::implReadFrom(ByteBuffer* buffer) { recorded = wire::interval(buffer); }

void RecordingIntervalLiveQueryResult::implWriteTo(ByteBuffer* buffer) const { buffer->putInterval(recorded); }

void StorageSpaceLiveQueryResult::implReadFrom(ByteBuffer* buffer) {
    // Read as unsigned and reinterpreted, so the 64 bits are kept and a value with the top bit set
    // becomes negative.
    first = static_cast<int64_t>(wire::u64(buffer));
    second = static_cast<int64_t>(wire::u64(buffer));
}

void StorageSpaceLiveQueryResult::implWriteTo(ByteBuffer* buffer) const {
    buffer->putInt64(first);
    buffer->putInt64(second);
}

// After the offset and flag come two groups of the same shape, three raw bytes and a time, first
// for the start and then for the end.
void TimeZoneLiveQueryResult::implReadFrom(ByteBuffer* buffer) {
    offset = wire::i32(buffer);
    flag = wire::boolean(buffer);
    wire::bytes(buffer, startFields, 3);
    startTime = wire::time(buffer);
    wire::bytes(buffer, endFields, 3);
    endTime = wire::time(buffer);
}

void TimeZoneLiveQueryResult::implWriteTo(ByteBuffer* buffer) const {
    // The cast keeps the bits: an offset of -1 goes out as 0xFFFFFFFF and reads back as -1.
    putU32(buffer, static_cast<uint32_t>(offset));
    buffer->putBool(flag);
    buffer->put(reinterpret_cast<const char*>(startFields), 3);
    buffer->putTime(startTime);
    buffer->put(reinterpret_cast<const char*>(endFields), 3);
    buffer->putTime(endTime);
}

void RebootTimeLiveQueryResult::implReadFrom(ByteBuffer* buffer) { rebootTime = wire::dateTime(buffer); }

void RebootTimeLiveQueryResult::implWriteTo(ByteBuffer* buffer) const { buffer->putDateTime(rebootTime); }

// ------------------------------------------------------------------- zones

int MotionZoneInfoCommand::gridSize() const {
    // A negative dimension gives -1; without that test, two negative ones would multiply to a
    // plausible positive size. The product of two 16-bit values fits an int: 80 by 60 gives 4800,
    // and the largest is 32767 * 32767.
    return values[2] < 0 || values[3] < 0 ? -1 : static_cast<int>(values[2]) * static_cast<int>(values[3]);
}

void MotionZoneInfoCommand::implReadFrom(ByteBuffer* buffer) {
    wire::bytes(buffer, fields, 4);
    for (int16_t& value : values) {
        value = wire::i16(buffer);
    }
    // Can be computed only now, as the dimensions have just been read. The size must fit the
    // owner's area before the copy; a dimension of 0 gives an empty grid, which is accepted.
    const int size = gridSize();
    if (size < 0 || size > gridCapacity) {
        NK_MALFORMED("motion grid larger than its area");
    }
    wire::bytes(buffer, grid, size);
}

void MotionZoneInfoCommand::implWriteTo(ByteBuffer* buffer) const {
    // Taken from values and not from a stored length, so the dimensions must match the grid's
    // contents before writing.
    const int size = gridSize();
    BK_ASSERT(0 <= size && size <= gridCapacity);
    writeKind(buffer);
    buffer->put(reinterpret_cast<const char*>(fields), 4);
    for (int16_t value : values) {
        putU16(buffer, value);
    }
    buffer->put(reinterpret_cast<const char*>(grid), size);
}

void PrivacyZoneInfoCommand::implReadFrom(ByteBuffer* buffer) {
    wire::bytes(buffer, fields, 4);
    values[0] = wire::i16(buffer);
    values[1] = wire::i16(buffer);
    // One byte cannot exceed the limit of 255, and the arrays hold 256 entries, so no range check
    // is needed. Widening this field would call for one.
    const int n = wire::u8(buffer);
    wire::needEntries(buffer, n, 8);
    for (int i = 0; i < n; ++i) {
        // The wire holds the four values of one zone side by side, while memory holds four
        // parallel arrays. Three zones take 3 * 8 = 24 bytes.
        rect1[i] = wire::i16(buffer);
        rect2[i] = wire::i16(buffer);
        rect3[i] = wire::i16(buffer);
        rect4[i] = wire::i16(buffer);
    }
    // Updated after the loop, so count never covers entries that were not read.
    count = n;
}

void PrivacyZoneInfoCommand::implWriteTo(ByteBuffer* buffer) const {
    // The upper limit is also the largest value the count byte can carry; 256 would go out as 0
    // with 256 zones behind it.
    BK_ASSERT(0 <= count && count <= MAX_PRIVACY_ZONE_COUNT);
    writeKind(buffer);
    buffer->put(reinterpret_cast<const char*>(fields), 4);
    putU16(buffer, values[0]);
    putU16(buffer, values[1]);
    putU8(buffer, count);
    for (int i = 0; i < count; ++i) {
        putU16(buffer, rect1[i]);
        putU16(buffer, rect2[i]);
        putU16(buffer, rect3[i]);
        putU16(buffer, rect4[i]);
    }
}
