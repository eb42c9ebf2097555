#pragma once

// The user's saved sites and their file, "DVRConnectionInfo.kvr" in the
// documents folder: a 32-byte header of four little-endian 64-bit words
// {32, 1, 1568, count} and then count records of 1568 bytes.

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "basekit/thread/OwnerThread.h"

namespace app {

// One site, held exactly as in the file (little-endian integers, texts as
// 65 UTF-32LE units ending in at least one zero unit).
class SiteRecord {
public:
    static constexpr size_t kSize = 1568;
    static constexpr size_t kTextUnits = 65;
    static constexpr size_t kTextBytes = kTextUnits * 4;
    static constexpr size_t kPortOffset = 0;
    static constexpr size_t kNameOffset = 4;
    static constexpr size_t kAddressOffset = 264;
    static constexpr size_t kUserOffset = 524;
    static constexpr size_t kPasswordOffset = 784;
    static constexpr size_t kModelOffset = 1044;
    static constexpr size_t kChannelTableOffset = 1048;
    static constexpr size_t kChannelEntries = 129;
    static constexpr size_t kFlagOffset = 1564;

    enum class Text : size_t {
        Name = kNameOffset,
        Address = kAddressOffset,
        User = kUserOffset,
        Password = kPasswordOffset,
    };

    // All zero.
    SiteRecord() { m_bytes.fill(0); }
    // A new record: channel table 0 ... 128, flag 0, everything else zero.
    static SiteRecord makeNew();

    int32_t port() const { return readInt(kPortOffset); }
    void setPort(int32_t port) { writeInt(kPortOffset, port); }
    int32_t modelId() const { return readInt(kModelOffset); }
    void setModelId(int32_t id) { writeInt(kModelOffset, id); }
    QString text(Text field) const;
    // False, with the field untouched, for a text too long for the field.
    bool setText(Text field, const QString& text);

    const std::array<uint8_t, kSize>& bytes() const { return m_bytes; }
    std::array<uint8_t, kSize>& bytes() { return m_bytes; }

private:
    int32_t readInt(size_t offset) const;
    void writeInt(size_t offset, int32_t value);

    std::array<uint8_t, kSize> m_bytes;
};

// Fills a text field of units UTF-32LE units: false (field untouched) when
// the text is units or more UTF-16 units long; else the field is zeroed and
// the text's characters copied to its start.
bool StringToWideText(uint8_t* field, size_t units, const QString& text);
// The characters of a field up to its first zero unit (at most units);
// units that are no character read as U+FFFD.
QString WideTextToString(const uint8_t* field, size_t units);

// A site list (the program has one, made by main and given to the views),
// used on the GUI thread only (m_guiThread, the thread that made it).
// Besides the saved sites it may hold sites of this run only (the demo DVR),
// listed after them and never written to the file.
class SavedSiteList {
public:
    static constexpr uint64_t kHeaderSize = 32;
    static constexpr uint64_t kVersion = 1;

    // Replaces the saved sites with the file's records. False when the file
    // cannot be opened or its header is not this format (the list stays
    // empty), or when it ends inside a record (the whole records before stay).
    bool load(const QString& path);
    // Writes the header and every saved site, replacing the file at once
    // (readable by the user only). False, with the file as it was, on any
    // failure.
    bool save(const QString& path) const;

    size_t count() const;
    const SiteRecord& at(size_t index) const;
    void insertAtFront(const SiteRecord& record);
    void removeAt(size_t index);
    void replaceAt(size_t index, const SiteRecord& record);
    // Adds a site of this run only, after every other.
    void addRunOnly(const SiteRecord& record);
    void clear();

private:
    OwnerThread m_guiThread;
    std::vector<SiteRecord> m_saved GUARDED_BY(m_guiThread);
    std::vector<SiteRecord> m_runOnly GUARDED_BY(m_guiThread);
};

// The path of the list file in the user's documents folder.
QString SiteListFilePath();

}  // namespace app
