/*
 * Declares the data model of a sync body, a protocol descriptor followed by tagged options, and
 * the body of a FIN. An option class supplies its id, its body length and a read and write pair,
 * which INetStruct's readFrom and writeTo drive. When sending, SyncOptionList puts id and
 * optionLength ahead of the body, so a length formula and its implWriteTo have to change together.
 * When receiving, PacketAnalyzer picks the class from the id and fills a fresh object. Codes that
 * have a parse function become 0 when they are not recognised.
 */
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "basekit/BitMask32.h"
#include "networkkit/protocol/NetStruct.h"

// The protocol descriptor at the start of every sync body: name, version,
// backward-compatibility flag and two byte-order codes (8 bytes).
class Protocol : public INetStruct {
public:
    // The name this client speaks and expects.
    static constexpr const char* NAME = "VEVO";

    // Everything starts at zero; the sync reader uses such an object to receive the peer's
    // descriptor.
    Protocol();
    Protocol(const char* name, int8_t version, bool backwardCompatible, int endian1, int endian2);

    // The descriptor of this system; built once, never changed.
    static const Protocol& current();
    static int parseProtocolEndian(int code);

    // Same name, and this side is at least the peer's version or the peer
    // says it is backward compatible.
    bool isCompatible(const Protocol& peer) const;

    const char* name() const { return _name; }
    int8_t version() const { return _version; }
    bool backwardCompatible() const { return _backwardCompatible; }
    int endian1() const { return _endian1; }
    int endian2() const { return _endian2; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    // Four characters as sent, plus a zero that does not travel.
    char _name[5];
    int8_t _version;
    bool _backwardCompatible;
    int _endian1;
    int _endian2;
};

// One tagged option of a sync: u8 id, u16 body length, the body.
class ISyncOption : public INetStruct {
public:
    // These numbers go on the wire as one byte and must not be renumbered. A new option also needs
    // a case in PacketAnalyzer::createSyncOption, or its received body is skipped;
    // REQUEST_OPTION_LIST has none.
    enum SyncOptionID : int {
        INVALID = 0,
        PROFILE_LIST = 1,
        PRODUCT_INFO = 2,
        ENCRYPTION_KEY = 4,
        REMOTE_SYSTEM_INFO = 5,
        REQUEST_OPTION_LIST = 8,
        NEW_ALIVE_CHECK = 13,
        DIGITAL_SIGNAGE_IMPORT = 15,
        REMOTE_OEM_INFO = 16,
        REMOTE_AUDIO_INFO = 17,
        MAX_MEDIA_SIZE = 18,
        LIVE_QUERY = 19,
        MOTION_ZONE = 20,
        PRODUCT_VERSION = 21,
        SYSTEM_ALARM_TYPE = 22,
        PUSH_NOTIFY = 23,
        PRIVACY_ZONE = 24,
        ENABLE_SETUP_BTS = 25,
        WEB_SETUP = 26,
        GPS_DATA = 27,
        HDD_SMART_INFO = 28,
    };

    // Valid ids are 1, 2 and 4 to 28; anything else is 0.
    static int parseSyncOptionID(int id);

    // Must equal the number of bytes implWriteTo produces for the current field values;
    // SyncOptionList asserts this while writing. The length field is 16 bits wide, so a body may
    // have at most 65535 bytes.
    virtual int optionLength() const = 0;
    virtual int optionID() const = 0;
};

// An ordered list of at most 255 options. The list does not delete its
// options by itself: deleteAllOptions does.
class SyncOptionList : public INetStruct {
public:
    static constexpr int MAX_OPTION_COUNT = 255;

    SyncOptionList() = default;
    ~SyncOptionList() override = default;
    // A copy would hold the same pointers, and deleteAllOptions on both lists would delete the
    // options twice.
    SyncOptionList(const SyncOptionList&) = delete;
    SyncOptionList& operator=(const SyncOptionList&) = delete;

    // Stores the pointer itself, not a copy; the option must stay valid until deleteAllOptions.
    void addOptionByReference(ISyncOption* option);
    ISyncOption* getOptionByID(int id) const;
    bool hasOption(int id) const { return getOptionByID(id) != nullptr; }
    void deleteAllOptions();
    int count() const { return _count; }
    // The index is not checked: keep it from 0 to count() - 1. The list keeps ownership of the
    // result.
    ISyncOption* at(int index) const { return _options[index]; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    // Slots from _count upwards hold null.
    ISyncOption* _options[MAX_OPTION_COUNT] = {};
    int _count = 0;
};

// The body of a FIN: code, a text kept up to 15 characters, a value.
class FinOption : public INetStruct {
public:
    FinOption() = default;
    FinOption(int8_t code, const char* text, uint16_t value);
    int8_t code() const { return _code; }
    const char* text() const { return _text; }
    uint16_t value() const { return _value; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    int8_t _code = 0;
    // Fifteen characters and the terminating zero.
    char _text[16] = {};
    uint16_t _value = 0;
};

// ---- the catalogue ----

struct Profile {
    enum { LIVE = 1, PLAYBACK = 2, SETUP = 3 };
    // Ids outside 1 to 3 become 0, which matches none of the named profiles.
    static int parseProfileID(int id) { return id >= 1 && id <= 3 ? id : 0; }
    int profileID = 0;
    uint8_t param = 0;
    bool flag = false;
};

// The read-only face of a profile list; filling one needs the concrete ProfileList.
class IProfileList : public ISyncOption {
public:
    virtual int count() const = 0;
    // 0 <= index < count().
    virtual const Profile& profileByIndex(int index) const = 0;
    virtual bool hasProfile(int profileID) const = 0;
};

class ProfileList : public IProfileList {
public:
    static constexpr int MAX_PROFILE_COUNT = 16;
    // A count byte, then id, param and flag at one byte each: 2 profiles take 7 bytes, the full 16
    // take 49.
    int optionLength() const override { return 3 * _count + 1; }
    int optionID() const override { return PROFILE_LIST; }
    int count() const override { return _count; }
    const Profile& profileByIndex(int index) const override;
    bool hasProfile(int profileID) const override;
    void add(const Profile& profile);

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    Profile _profiles[MAX_PROFILE_COUNT];
    int _count = 0;
};

// If a received body of this option cannot be read, the whole sync is refused. An unknown type or
// code is no such failure: it is stored as 0.
class ProductInfo : public ISyncOption {
public:
    static constexpr int PRODUCT_TYPE_VIDEO_RECORDER = 2;
    static int parseProductType(int type) { return type >= 1 && type <= 5 ? type : 0; }
    static uint32_t parseProductCode(uint32_t code);

    ProductInfo() = default;
    // Texts are copied and cut at 16 characters; null counts as empty. type and code are stored as
    // given, without the parse functions used on received data.
    ProductInfo(int type, uint32_t code, const char* text1, const char* text2);
    int optionLength() const override;
    int optionID() const override { return PRODUCT_INFO; }
    int productType() const { return _type; }
    uint32_t productCode() const { return _code; }
    const char* text1() const { return _text1; }
    const char* text2() const { return _text2; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    int _type = 0;
    uint32_t _code = 0;
    // Room for 16 characters and a zero. Changing the size means changing the limit of 16 in the
    // constructor and in implReadFrom as well.
    char _text1[17] = {};
    char _text2[17] = {};
};

// Holds 4 key bytes, the number writeLoginRequest appends to the password before hashing. A
// received body shorter than that refuses the sync.
class EncryptionKey : public ISyncOption {
public:
    int optionLength() const override { return 4; }
    int optionID() const override { return ENCRYPTION_KEY; }
    const uint8_t* key() const { return _key; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    uint8_t _key[4] = {};
};

// The body has 12 fixed bytes, 6 raw, 1 signal type and 5 values, followed by one string. With an
// empty text it is 15 bytes long.
class RemoteSystemInfo : public ISyncOption {
public:
    static int parseVideoSignalType(int type) { return type >= 1 && type <= 3 ? type : 0; }
    int optionLength() const override;
    int optionID() const override { return REMOTE_SYSTEM_INFO; }
    // Sets every field; the text becomes empty.
    void set(int videoSignalType, const uint8_t values[5]);
    const uint8_t* raw() const { return _raw; }
    int videoSignalType() const { return _videoSignalType; }
    // Valid indexes are 0 to 4; there is no check.
    uint8_t value(int index) const { return _values[index]; }
    const char* text() const { return _text; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    uint8_t _raw[6] = {};
    int _videoSignalType = 0;
    uint8_t _values[5] = {};
    char _text[33] = {};
};

// Written as a single zero byte. Reading takes nothing from the buffer, and createSyncOption does
// not build this class, so it is used for sending only.
class RequestOptionList : public ISyncOption {
public:
    int optionLength() const override { return 1; }
    int optionID() const override { return REQUEST_OPTION_LIST; }

protected:
    void implReadFrom(ByteBuffer*) override {}
    void implWriteTo(ByteBuffer* buffer) const override { buffer->put(static_cast<char>(0)); }
};

// An option whose presence is its whole meaning.
class EmptyOption : public ISyncOption {
public:
    explicit EmptyOption(int id) : _id(id) {}
    int optionLength() const override { return 0; }
    int optionID() const override { return _id; }

protected:
    // Reads nothing even if the peer sent a body; the sync reader then skips the declared length.
    void implReadFrom(ByteBuffer*) override {}
    void implWriteTo(ByteBuffer*) const override {}

private:
    // Set at construction, because one class serves several ids. It must be an id the peer can
    // parse, as it is written as the tag.
    int _id;
};

// Exists in two forms: the shared instance(), which lists do not delete, and separate objects made
// for received options, which they do.
class NewAliveCheckOption : public EmptyOption {
public:
    NewAliveCheckOption() : EmptyOption(NEW_ALIVE_CHECK) {}
    static NewAliveCheckOption* instance();
};

// Until a body is read, the code is 0 and the name is "Unknown". A received name is kept up to 32
// characters.
class RemoteOemInfo : public ISyncOption {
public:
    RemoteOemInfo();
    int optionLength() const override;
    int optionID() const override { return REMOTE_OEM_INFO; }
    uint32_t makerCode() const { return _code; }
    const char* makerName() const { return _name; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    uint32_t _code = 0;
    char _name[33] = {};
};

// The 18 bytes are three 16-bit and three 32-bit fields. Values are stored as received, with no
// range check, so a user of sampleRate or channels has to expect 0.
class RemoteAudioInfo : public ISyncOption {
public:
    int optionLength() const override { return 18; }
    int optionID() const override { return REMOTE_AUDIO_INFO; }
    uint16_t field1 = 1;
    uint32_t field2 = 0;
    uint32_t sampleRate = 0;
    uint32_t samplesPerFrame = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

// The size is 0 until a body has been read, and the class has no setter.
class MaxMediaSizeOption : public ISyncOption {
public:
    int optionLength() const override { return 4; }
    int optionID() const override { return MAX_MEDIA_SIZE; }
    uint32_t size() const { return _size; }

protected:
    void implReadFrom(ByteBuffer* buffer) override { _size = static_cast<uint32_t>(buffer->getInt()); }
    void implWriteTo(ByteBuffer* buffer) const override { buffer->putInt(static_cast<int>(_size)); }

private:
    uint32_t _size = 0;
};

class LiveQueryOption : public ISyncOption {
public:
    // Counts distinct values: 3 types give 4 * 3 + 4 = 16 bytes.
    int optionLength() const override { return 4 * static_cast<int>(_types.size()) + 4; }
    int optionID() const override { return LIVE_QUERY; }
    bool has(uint32_t type) const { return _types.count(type) != 0; }
    // Refers to the set inside the option, so it is valid only as long as the option lives.
    const std::set<uint32_t>& types() const { return _types; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    std::set<uint32_t> _types;
};

// Both texts are kept at full length, unlike those of ProductInfo; the 16-bit length field of a
// string is the limit.
class ProductVersion : public ISyncOption {
public:
    int optionLength() const override;
    int optionID() const override { return PRODUCT_VERSION; }
    const std::string& version1() const { return _text1; }
    const std::string& version2() const { return _text2; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    std::string _text1;
    std::string _text2;
};

class PushNotifyOption : public ISyncOption {
public:
    int optionLength() const override { return 8; }
    int optionID() const override { return PUSH_NOTIFY; }
    // A newly built option starts with 3 here and 0 in mask2; reading a body replaces both.
    BitMask32 mask1{3};
    BitMask32 mask2{0};

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

// The body is one 32-bit mask, empty until it is read or assigned.
class EnableSetupBtsOption : public ISyncOption {
public:
    int optionLength() const override { return 4; }
    int optionID() const override { return ENABLE_SETUP_BTS; }
    BitMask32 mask{0};

protected:
    void implReadFrom(ByteBuffer* buffer) override { mask = buffer->getBitMask32(); }
    void implWriteTo(ByteBuffer* buffer) const override { buffer->putBitMask32(mask); }
};

class WebSetupOption : public ISyncOption {
public:
    // The 3 covers the string's length field and closing zero, so an empty text still takes 3
    // bytes.
    int optionLength() const override { return static_cast<int>(_text.size()) + 3; }
    int optionID() const override { return WEB_SETUP; }
    const std::string& text() const { return _text; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override { buffer->putString(_text.c_str()); }

private:
    std::string _text;
};

class HddSmartInfoOption : public ISyncOption {
public:
    // A received count above this makes the option malformed, and it is left out of the list as a
    // whole, not cut to 8.
    static constexpr int MAX_TEXTS = 8;
    int optionLength() const override;
    int optionID() const override { return HDD_SMART_INFO; }
    int count() const { return _count; }
    // The index is not checked against count(). After a second, shorter read, slots past count()
    // can still hold older texts.
    const std::string& text(int index) const { return _texts[index]; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    std::string _texts[MAX_TEXTS];
    int _count = 0;
};

// ---- options 15, 20 and 24 ----

class DigitalSignageImportType : public INetStruct {
public:
    DigitalSignageImportType() = default;
    DigitalSignageImportType(const char* text1, int64_t value, const char* text2);
    // Size of this item on the wire, not of its text alone; the enclosing list adds these up.
    int length() const;
    const char* text1() const { return _text1; }
    int64_t value() const { return _value; }
    const char* text2() const { return _text2; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    // Each text holds up to 255 characters and a zero. With two such arrays per item and five
    // items per list, the option object takes over 2500 bytes.
    char _text1[256] = {};
    int64_t _value = 0;
    char _text2[256] = {};
};

// Keeps up to five items by value, so added items are copied and the caller's object may go away.
// add() asserts when the list is full, while a received list with more items is cut.
class DigitalSignageImportTypeList : public INetStruct {
public:
    static constexpr int MAX_ITEMS = 5;
    int lengthByBytes() const;
    int count() const { return _count; }
    // Valid from 0 to count() - 1; later slots exist but hold default or older items.
    const DigitalSignageImportType& at(int index) const { return _items[index]; }
    void add(const DigitalSignageImportType& item);

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    DigitalSignageImportType _items[MAX_ITEMS];
    int _count = 0;
};

class DigitalSignageImportOption : public ISyncOption {
public:
    // The fixed part is 2 + 8 + 4 + 4 = 18 bytes. An empty list adds its count byte, for 19.
    int optionLength() const override { return 18 + _types.lengthByBytes(); }
    int optionID() const override { return DIGITAL_SIGNAGE_IMPORT; }
    int16_t value1 = 1;
    int64_t value2 = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;
    // Gives write access to the list itself, so items added through it are sent and raise
    // optionLength.
    DigitalSignageImportTypeList& types() { return _types; }
    const DigitalSignageImportTypeList& types() const { return _types; }

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;

private:
    DigitalSignageImportTypeList _types;
};

// Four signed 16-bit numbers and nothing else, hence the constant 8. There is no count to check; a
// shorter body cannot fill the array.
class MotionZoneOption : public ISyncOption {
public:
    int optionLength() const override { return 8; }
    int optionID() const override { return MOTION_ZONE; }
    int16_t values[4] = {0, 0, 0, 0};

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

// Only the presence of the option is kept: whatever body the peer sends with it is skipped.
class PrivacyZoneOption : public EmptyOption {
public:
    PrivacyZoneOption() : EmptyOption(PRIVACY_ZONE) {}
};
