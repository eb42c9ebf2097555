/*
 * Encodes and decodes the sync descriptor, the options and the FIN body, field by field in wire
 * order. The read and write halves of a structure take the same fields in the same order, so a
 * change to one needs the same change in the other and in the length sum. A string costs 3 bytes
 * beyond its characters, a 2-byte length and a closing zero, which explains the constants in those
 * sums. Text in fixed buffers is cut to fit, while std::string members keep it whole. A reader
 * that throws may leave its object half filled, so callers discard it.
 */
#include "networkkit/protocol/SyncOptions.h"

#include <cstring>

#include "basekit/Exception.h"

void readKeptString(ByteBuffer* buffer, char* dst, int keep) { buffer->getString(dst, keep + 1); }

// The byte is signed, so 0x80 to 0xFF give 0 rather than a large count. With room for 16 entries
// of 3 bytes, a count of 17 throws at the first test, and a count of 5 throws at the second when
// only 14 bytes are left. Both tests run before an entry is consumed.
int readCount8(ByteBuffer* buffer, int maxEntries, int minEntrySize) {
    const int count = static_cast<signed char>(buffer->get());
    if (count <= 0) {
        return 0;
    }
    if (count > maxEntries) {
        NK_MALFORMED("more entries than there is room for");
    }
    if (static_cast<long long>(count) * minEntrySize > buffer->remaining()) {
        NK_MALFORMED("count larger than the body");
    }
    return count;
}

namespace {
int textLength(const char* text) { return static_cast<int>(std::strlen(text)); }

// dst needs keep + 1 bytes. strncpy writes no terminator when src has keep or more characters, so
// the last byte is set separately. A null src gives an empty text.
void copyKept(char* dst, const char* src, int keep) {
    std::strncpy(dst, src != nullptr ? src : "", static_cast<size_t>(keep));
    dst[keep] = '\0';
}

std::string readWholeString(ByteBuffer* buffer) {
    // getString checks the length and the terminating zero against the view.
    const int length = static_cast<uint16_t>(buffer->getShort(buffer->position()));
    // The length was peeked at the current position without moving it; this call then consumes the
    // string. Building the result from the length rather than the terminator keeps zero bytes
    // inside the text.
    const char* text = buffer->getString();
    return std::string(text, static_cast<size_t>(length));
}
}  // namespace

// ------------------------------------------------------------------ Protocol

Protocol::Protocol() : _name{}, _version(0), _backwardCompatible(false), _endian1(0), _endian2(0) {}

// Exactly 4 bytes are copied, so name must point to at least that many. The zeroed fifth byte of
// _name ends the string that name() returns.
Protocol::Protocol(const char* name, int8_t version, bool backwardCompatible, int endian1, int endian2)
    : _name{}, _version(version), _backwardCompatible(backwardCompatible), _endian1(endian1), _endian2(endian2) {
    std::memcpy(_name, name, 4);
}

const Protocol& Protocol::current() {
    // Built on the first call; the language makes this initialisation happen once even when
    // threads race for it.
    static const Protocol protocol(NAME, 1, false, BigEndian, BigEndian);
    return protocol;
}

// An unknown code becomes 0 and does not refuse the peer, as isCompatible ignores both byte
// orders.
int Protocol::parseProtocolEndian(int code) { return code >= 1 && code <= 3 ? code : 0; }

bool Protocol::isCompatible(const Protocol& peer) const {
    if (std::memcmp(_name, peer._name, 4) != 0) {
        return false;
    }
    // Only the peer's flag counts, not our own. At version 1 we accept a peer of version 0 or 1,
    // and one of version 2 only if it sets the flag.
    return _version >= peer._version || peer._backwardCompatible;
}

void Protocol::implReadFrom(ByteBuffer* buffer) {
    buffer->get(_name, 4);
    _name[4] = '\0';
    _version = static_cast<int8_t>(buffer->get());
    _backwardCompatible = buffer->getBool();
    _endian1 = parseProtocolEndian(static_cast<unsigned char>(buffer->get()));
    _endian2 = parseProtocolEndian(static_cast<unsigned char>(buffer->get()));
}

void Protocol::implWriteTo(ByteBuffer* buffer) const {
    buffer->put(_name, 4);
    buffer->put(static_cast<char>(_version));
    buffer->putBool(_backwardCompatible);
    buffer->put(static_cast<char>(_endian1));
    buffer->put(static_cast<char>(_endian2));
}

// ------------------------------------------------------------- option lists

int ISyncOption::parseSyncOptionID(int id) {
    // Passing this test does not mean the id has a class: 9 is returned unchanged, yet
    // createSyncOption answers null for it. 3 lies in the gap and becomes INVALID.
    if (id == 1 || id == 2 || (id >= 4 && id <= 28)) {
        return id;
    }
    return INVALID;
}

// The list takes over the pointer, so it must come from new or be NewAliveCheckOption::instance().
// A full list trips the assertion, so callers with outside input check count() first.
void SyncOptionList::addOptionByReference(ISyncOption* option) {
    BK_ASSERT(_count < MAX_OPTION_COUNT);
    _options[_count++] = option;
}

// Duplicates are not refused when adding; the one added first is found. The result stays owned by
// the list and dies with deleteAllOptions.
ISyncOption* SyncOptionList::getOptionByID(int id) const {
    for (int i = 0; i < _count; ++i) {
        if (_options[i]->optionID() == id) {
            return _options[i];
        }
    }
    return nullptr;
}

// A NewAliveCheckOption made for a received body is a separate object and is deleted like the
// others. Afterwards the list is empty and can be filled again, and a second call does nothing.
void SyncOptionList::deleteAllOptions() {
    for (int i = 0; i < _count; ++i) {
        // The process-wide instance is shared, never owned by a list.
        if (_options[i] != NewAliveCheckOption::instance()) {
            delete _options[i];
        }
        _options[i] = nullptr;
    }
    _count = 0;
}

// The wire form has no option count or end mark, so a list cannot find its own end.
// PacketAnalyzer::analyzeSyncPacket does the reading, since it knows the size of the body.
void SyncOptionList::implReadFrom(ByteBuffer*) { BK_ASSERT(false); }

void SyncOptionList::implWriteTo(ByteBuffer* buffer) const {
    for (int i = 0; i < _count; ++i) {
        buffer->put(static_cast<char>(_options[i]->optionID()));
        // The length is sent ahead of the body, so optionLength must foresee what writeTo will
        // produce. Version texts "1.2" and "3" announce 3 + 1 + 6 = 10 bytes.
        buffer->putShort(static_cast<short>(_options[i]->optionLength()));
        const int len = _options[i]->writeTo(buffer);
        // A mismatch would make the peer skip the wrong distance and take its next option id from
        // the middle of other data.
        BK_ASSERT(len == _options[i]->optionLength());
    }
}

FinOption::FinOption(int8_t code, const char* text, uint16_t value) : _code(code), _value(value) {
    copyKept(_text, text, 15);
}

void FinOption::implReadFrom(ByteBuffer* buffer) {
    _code = static_cast<int8_t>(buffer->get());
    // Text past 15 characters is dropped but still consumed; otherwise the value would be read
    // from the middle of the string.
    readKeptString(buffer, _text, 15);
    _value = static_cast<uint16_t>(buffer->getShort());
}

void FinOption::implWriteTo(ByteBuffer* buffer) const {
    buffer->put(static_cast<char>(_code));
    buffer->putString(_text);
    buffer->putShort(static_cast<short>(_value));
}

// ------------------------------------------------------------------ options

bool ProfileList::hasProfile(int profileID) const {
    for (int i = 0; i < _count; ++i) {
        if (_profiles[i].profileID == profileID) {
            return true;
        }
    }
    return false;
}

const Profile& ProfileList::profileByIndex(int index) const {
    BK_ASSERT(0 <= index && index < _count);
    return _profiles[index];
}

// Neither order nor uniqueness is enforced: the same profileID can be stored twice.
void ProfileList::add(const Profile& profile) {
    BK_ASSERT(_count < MAX_PROFILE_COUNT);
    _profiles[_count++] = profile;
}

void ProfileList::implReadFrom(ByteBuffer* buffer) {
    _count = 0;
    // The limit passed here keeps add() from tripping its assertion. An entry whose id is outside
    // 1 to 3 is still stored, with id 0, so count() matches the count that was sent.
    const int n = readCount8(buffer, MAX_PROFILE_COUNT, 3);
    for (int i = 0; i < n; ++i) {
        Profile profile;
        profile.profileID = Profile::parseProfileID(static_cast<unsigned char>(buffer->get()));
        profile.param = static_cast<uint8_t>(buffer->get());
        profile.flag = buffer->getBool();
        add(profile);
    }
}

void ProfileList::implWriteTo(ByteBuffer* buffer) const {
    buffer->put(static_cast<char>(_count));
    for (int i = 0; i < _count; ++i) {
        buffer->put(static_cast<char>(_profiles[i].profileID));
        buffer->put(static_cast<char>(_profiles[i].param));
        buffer->putBool(_profiles[i].flag);
    }
}

// Exact match against the table: 108 comes back as 108, while 109 comes back as 0. A new code has
// to be added here or received ProductInfo objects will report 0 for it.
uint32_t ProductInfo::parseProductCode(uint32_t code) {
    static const uint32_t known[] = {1,    108,  116,  204,  208,  216,  304,  308,  316, 404,  504,
                                     508,  604,  608,  616,  704,  708,  716,  804,  904, 1008, 1016,
                                     1102, 1104, 1108, 1116, 1504, 1508, 1516, 1608, 1616};
    for (uint32_t k : known) {
        if (k == code) {
            return code;
        }
    }
    return 0;
}

ProductInfo::ProductInfo(int type, uint32_t code, const char* text1, const char* text2) : _type(type), _code(code) {
    copyKept(_text1, text1, 16);
    copyKept(_text2, text2, 16);
}

// One byte of type, four of code and 3 for each string make the 11. Texts "ab" and "" give 2 + 0 +
// 11 = 13.
int ProductInfo::optionLength() const { return textLength(_text1) + textLength(_text2) + 11; }

void ProductInfo::implReadFrom(ByteBuffer* buffer) {
    _type = parseProductType(static_cast<unsigned char>(buffer->get()));
    _code = parseProductCode(static_cast<uint32_t>(buffer->getInt()));
    readKeptString(buffer, _text1, 16);
    readKeptString(buffer, _text2, 16);
}

void ProductInfo::implWriteTo(ByteBuffer* buffer) const {
    buffer->put(static_cast<char>(_type));
    buffer->putInt(static_cast<int>(_code));
    buffer->putString(_text1);
    buffer->putString(_text2);
}

// Copied as raw bytes, so byte order plays no part.
void EncryptionKey::implReadFrom(ByteBuffer* buffer) { buffer->get(reinterpret_cast<char*>(_key), 4); }

void EncryptionKey::implWriteTo(ByteBuffer* buffer) const { buffer->put(reinterpret_cast<const char*>(_key), 4); }

int RemoteSystemInfo::optionLength() const { return textLength(_text) + 15; }

// values must point to 5 readable bytes. Clearing _raw and the text leaves nothing from an earlier
// read or set.
void RemoteSystemInfo::set(int videoSignalType, const uint8_t values[5]) {
    std::memset(_raw, 0, sizeof(_raw));
    _videoSignalType = videoSignalType;
    std::memcpy(_values, values, sizeof(_values));
    _text[0] = '\0';
}

void RemoteSystemInfo::implReadFrom(ByteBuffer* buffer) {
    buffer->get(reinterpret_cast<char*>(_raw), 6);
    _videoSignalType = parseVideoSignalType(static_cast<unsigned char>(buffer->get()));
    buffer->get(reinterpret_cast<char*>(_values), 5);
    // The longest text stored is 32 characters, so an option written back after a longer one was
    // received is shorter than the original.
    readKeptString(buffer, _text, 32);
}

void RemoteSystemInfo::implWriteTo(ByteBuffer* buffer) const {
    buffer->put(reinterpret_cast<const char*>(_raw), 6);
    buffer->put(static_cast<char>(_videoSignalType));
    buffer->put(reinterpret_cast<const char*>(_values), 5);
    buffer->putString(_text);
}

NewAliveCheckOption* NewAliveCheckOption::instance() {
    // Created once and not freed. Lists may hold this pointer repeatedly, because deleteAllOptions
    // recognises it by address.
    static NewAliveCheckOption* const option = new NewAliveCheckOption();
    return option;
}

// Gives the name a value until a body is read; the code stays 0.
RemoteOemInfo::RemoteOemInfo() { copyKept(_name, "Unknown", 32); }

int RemoteOemInfo::optionLength() const { return textLength(_name) + 7; }

void RemoteOemInfo::implReadFrom(ByteBuffer* buffer) {
    _code = static_cast<uint32_t>(buffer->getInt());
    readKeptString(buffer, _name, 32);
}

void RemoteOemInfo::implWriteTo(ByteBuffer* buffer) const {
    buffer->putInt(static_cast<int>(_code));
    buffer->putString(_name);
}

void RemoteAudioInfo::implReadFrom(ByteBuffer* buffer) {
    field1 = static_cast<uint16_t>(buffer->getShort());
    field2 = static_cast<uint32_t>(buffer->getInt());
    sampleRate = static_cast<uint32_t>(buffer->getInt());
    samplesPerFrame = static_cast<uint32_t>(buffer->getInt());
    channels = static_cast<uint16_t>(buffer->getShort());
    bitsPerSample = static_cast<uint16_t>(buffer->getShort());
}

void RemoteAudioInfo::implWriteTo(ByteBuffer* buffer) const {
    buffer->putShort(static_cast<short>(field1));
    buffer->putInt(static_cast<int>(field2));
    buffer->putInt(static_cast<int>(sampleRate));
    buffer->putInt(static_cast<int>(samplesPerFrame));
    buffer->putShort(static_cast<short>(channels));
    buffer->putShort(static_cast<short>(bitsPerSample));
}

void LiveQueryOption::implReadFrom(ByteBuffer* buffer) {
    _types.clear();
    // The full 32-bit count is read, so the size check multiplies in 64 bits: 1073741824 entries
    // need 4294967296 bytes, which a 32-bit product could not hold. Zero or a negative count
    // leaves the set empty.
    const int n = buffer->getInt();
    if (n <= 0) {
        return;
    }
    // Checked before anything is read: 4 bytes per value.
    if (static_cast<long long>(n) * 4 > buffer->remaining()) {
        NK_MALFORMED("count larger than the body");
    }
    for (int i = 0; i < n; ++i) {
        // Repeated values collapse in the set, so types().size() can be below the count sent.
        _types.insert(static_cast<uint32_t>(buffer->getInt()));
    }
}

void LiveQueryOption::implWriteTo(ByteBuffer* buffer) const {
    buffer->putInt(static_cast<int>(_types.size()));
    // Values leave in ascending order, whatever order they arrived in.
    for (uint32_t type : _types) {
        buffer->putInt(static_cast<int>(type));
    }
}

int ProductVersion::optionLength() const { return static_cast<int>(_text1.size() + _text2.size()) + 6; }

void ProductVersion::implReadFrom(ByteBuffer* buffer) {
    // The two strings follow each other, so the first must be consumed completely for the second
    // to start at the right byte.
    _text1 = readWholeString(buffer);
    _text2 = readWholeString(buffer);
}

void ProductVersion::implWriteTo(ByteBuffer* buffer) const {
    buffer->putString(_text1.c_str());
    buffer->putString(_text2.c_str());
}

void PushNotifyOption::implReadFrom(ByteBuffer* buffer) {
    mask1 = buffer->getBitMask32();
    mask2 = buffer->getBitMask32();
}

void PushNotifyOption::implWriteTo(ByteBuffer* buffer) const {
    buffer->putBitMask32(mask1);
    buffer->putBitMask32(mask2);
}

void WebSetupOption::implReadFrom(ByteBuffer* buffer) { _text = readWholeString(buffer); }

// One byte for the count, then 3 bytes over the size of each text: two texts of 4 and 6 characters
// give 1 + 7 + 9 = 17.
int HddSmartInfoOption::optionLength() const {
    int length = 1;
    for (int i = 0; i < _count; ++i) {
        length += static_cast<int>(_texts[i].size()) + 3;
    }
    return length;
}

void HddSmartInfoOption::implReadFrom(ByteBuffer* buffer) {
    _count = 0;
    // An empty text still takes 3 bytes, which is the minimum entry size used for the check.
    const int n = readCount8(buffer, MAX_TEXTS, 3);
    for (int i = 0; i < n; ++i) {
        _texts[i] = readWholeString(buffer);
        // Raised after each complete text, so an exception halfway leaves count() covering only
        // the texts that were read.
        _count = i + 1;
    }
}

void HddSmartInfoOption::implWriteTo(ByteBuffer* buffer) const {
    buffer->put(static_cast<char>(_count));
    for (int i = 0; i < _count; ++i) {
        buffer->putString(_texts[i].c_str());
    }
}

// ------------------------------------------------------- options 15, 20, 24

DigitalSignageImportType::DigitalSignageImportType(const char* text1, int64_t value, const char* text2)
    : _value(value) {
    copyKept(_text1, text1, 255);
    copyKept(_text2, text2, 255);
}

// Two strings at 3 bytes each plus the 8-byte value make the 14; texts of 5 and 2 characters give
// 21.
int DigitalSignageImportType::length() const { return textLength(_text1) + textLength(_text2) + 14; }

void DigitalSignageImportType::implReadFrom(ByteBuffer* buffer) {
    readKeptString(buffer, _text1, 255);
    _value = buffer->getInt64();
    readKeptString(buffer, _text2, 255);
}

void DigitalSignageImportType::implWriteTo(ByteBuffer* buffer) const {
    buffer->putString(_text1);
    buffer->putInt64(_value);
    buffer->putString(_text2);
}

// Starts at 1 for the count byte, which is sent even when the list is empty.
int DigitalSignageImportTypeList::lengthByBytes() const {
    int length = 1;
    for (int i = 0; i < _count; ++i) {
        length += _items[i].length();
    }
    return length;
}

void DigitalSignageImportTypeList::add(const DigitalSignageImportType& item) {
    BK_ASSERT(_count < MAX_ITEMS);
    _items[_count++] = item;
}

void DigitalSignageImportTypeList::implReadFrom(ByteBuffer* buffer) {
    _count = 0;
    // Unlike readCount8, a count above the room is accepted: 7 announced items leave the first 5.
    // A negative count ends the loop at once and leaves the list empty.
    const int n = static_cast<signed char>(buffer->get());
    // At most five are kept; the rest of the body is skipped by the option
    // reader, which knows the declared length.
    for (int i = 0; i < n && i < MAX_ITEMS; ++i) {
        _items[i].readFrom(buffer);
        _count = i + 1;
    }
}

void DigitalSignageImportTypeList::implWriteTo(ByteBuffer* buffer) const {
    buffer->put(static_cast<char>(_count));
    for (int i = 0; i < _count; ++i) {
        _items[i].writeTo(buffer);
    }
}

void DigitalSignageImportOption::implReadFrom(ByteBuffer* buffer) {
    value1 = buffer->getShort();
    value2 = buffer->getInt64();
    value3 = buffer->getInt();
    value4 = buffer->getInt();
    // The list has to be the last field: with more than five items it stops early, and a field
    // after it would be read from the sixth item.
    _types.readFrom(buffer);
}

void DigitalSignageImportOption::implWriteTo(ByteBuffer* buffer) const {
    buffer->putShort(value1);
    buffer->putInt64(value2);
    buffer->putInt(value3);
    buffer->putInt(value4);
    _types.writeTo(buffer);
}

void MotionZoneOption::implReadFrom(ByteBuffer* buffer) {
    // Iterates by reference so that the values land in the array and not in a copy.
    for (int16_t& v : values) {
        v = buffer->getShort();
    }
}

void MotionZoneOption::implWriteTo(ByteBuffer* buffer) const {
    for (int16_t v : values) {
        buffer->putShort(v);
    }
}
