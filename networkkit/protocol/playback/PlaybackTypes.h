/*
 * Defines the plain records that playback requests are written from and playback replies are read
 * into. The list records hold their elements by value, so copying one copies everything in it, and
 * a copy made inside a hook stays valid afterwards. Numeric fields start at zero and flags at
 * false, which keeps a partly filled record predictable.
 */
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "basekit/BitMask32.h"
#include "basekit/Date.h"
#include "basekit/DateTime.h"
#include "basekit/Interval.h"

// Values of the playback connection: what a request is built from and what
// a reply is read into. Plain values; lists own their elements.

// The DVR's position of one recorded unit: opaque, sent back unchanged.
struct MediaPosition {
    uint32_t words[3] = {0, 0, 0};
    // Equal only if all three words match; no order between positions is defined, since the words
    // are opaque here.
    bool operator==(const MediaPosition& other) const {
        return words[0] == other.words[0] && words[1] == other.words[1] && words[2] == other.words[2];
    }
};

class TimeSlice {
public:
    TimeSlice(unsigned sectionID, const Interval& interval, const BitMask32& channelMask)
        : _sectionID(sectionID), _interval(interval), _channelMask(channelMask) {}

    unsigned sectionID() const { return _sectionID; }
    const Interval& interval() const { return _interval; }
    const BitMask32& channelMask() const { return _channelMask; }

    // Time-table order: section first (unsigned), then the start.
    static bool timeTableLess(const TimeSlice& a, const TimeSlice& b) {
        // Section 1 at 12:00 comes before section 2 at 08:00, because the start counts only within
        // one section. Slices with the same section and start are equivalent even if their
        // channels differ.
        if (a._sectionID != b._sectionID) {
            return a._sectionID < b._sectionID;
        }
        return a._interval.from() < b._interval.from();
    }

private:
    unsigned _sectionID;
    Interval _interval;
    BitMask32 _channelMask;
};

struct EventListElement {
    uint8_t first = 0;
    DateTime dateTime;
    BitMask32 channelMask;
    MediaPosition position;
    uint64_t mediaID = 0;
    uint8_t second = 0;
};

struct EventList {
    std::list<EventListElement> elements;
    bool first = false;
    bool second = false;
};

struct TextInEventListElement {
    static constexpr int TEXT_LENGTH = 63;
    uint64_t value64 = 0;
    uint32_t first = 0;
    DateTime dateTime;
    uint32_t second = 0;
    uint16_t value16 = 0;
    BitMask32 channelMask;
    // One byte more than TEXT_LENGTH, so 63 characters still leave room for the closing zero.
    char text[TEXT_LENGTH + 1] = {};
};

struct TextInEventList {
    std::list<TextInEventListElement> elements;
    bool first = false;
    bool second = false;
};

enum StorageType : uint32_t { STORAGE_TYPE_UNDEFINED = 0 };

class StorageTypeInfo {
public:
    static constexpr int MAX_NAME_LENGTH = 255;

    StorageTypeInfo() = default;
    // A null name becomes an empty one, because a std::string must not be built from a null
    // pointer.
    StorageTypeInfo(StorageType type, const char* name) : type(type), name(name != nullptr ? name : "") {}
    StorageTypeInfo(const StorageTypeInfo& other) = default;
    StorageTypeInfo(StorageTypeInfo&& other) noexcept : type(other.type), name(std::move(other.name)) {
        // A moved-from string has an unspecified value by the standard; clearing it makes the
        // source's name reliably empty. Its type stays as it was.
        other.name.clear();
    }
    // Declaring this copy assignment means no move assignment is generated, so assigning from a
    // temporary copies the name.
    StorageTypeInfo& operator=(const StorageTypeInfo& other) = default;

    StorageType type = STORAGE_TYPE_UNDEFINED;
    std::string name;
};

struct StorageTypeList {
    bool first = false;
    std::list<StorageTypeInfo> storages;
};

struct DataListElement {
    uint32_t first = 0;
    uint32_t second = 0;
    uint8_t bytes[4] = {0, 0, 0, 0};
};

typedef std::list<DataListElement> AdditionalDataList;

struct PlayRequest {
    enum Type : uint32_t { PLAY = 1, STEP = 2, JUMP = 3 };
    enum Direction : uint32_t { FORWARD = 1, BACKWARD = 2 };

    // Type and direction are plain integers whose default 0 matches no enumerator, so the caller
    // has to set both.
    uint32_t type = 0;
    Interval interval;
    BitMask32 channelMask;
    uint32_t direction = 0;
    uint32_t parameter = 0;  // speed, 1 for a step, the section for a jump
    uint32_t audioMask = 0;
};

struct EventListRequest {
    Interval interval;
    BitMask32 channelMask;
    uint32_t eventTypes = 0;
    uint32_t count = 0;
};
