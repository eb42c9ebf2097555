/*
 * Holds site records as fixed-size byte blocks and stores a list of them in a binary file. Numbers
 * and texts are read from and written to a record's bytes in place, so load and save move whole
 * records without converting them. The list has two parts under one index: the saved records
 * first, then the run-only ones, which never reach the file. Every list method must be called on
 * the GUI thread.
 */
#include "app/SavedSiteList.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <stdexcept>

#include "app/platform/Paths.h"

namespace app {

namespace {

// Builds the value byte by byte, lowest first, so the stored form doesn't depend on the machine's
// byte order or on alignment: 01 02 00 00 gives 0x0201, 513.
uint32_t readU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void writeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t readU64(const uint8_t* p) { return uint64_t{readU32(p)} | uint64_t{readU32(p + 4)} << 32; }

void writeU64(uint8_t* p, uint64_t v) {
    writeU32(p, static_cast<uint32_t>(v));
    writeU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// False for surrogates and for values above 0x10FFFF, which are no characters on their own.
bool isCharacter(uint32_t unit) { return unit <= 0x10FFFF && (unit < 0xD800 || unit > 0xDFFF); }

}  // namespace

SiteRecord SiteRecord::makeNew() {
    SiteRecord record;
    for (size_t i = 0; i < kChannelEntries; ++i) {
        // Each entry of a new record's channel table starts as its own index: entry 0 holds 0,
        // entry 1 holds 1.
        writeU32(record.m_bytes.data() + kChannelTableOffset + 4 * i, static_cast<uint32_t>(i));
    }
    return record;
}

int32_t SiteRecord::readInt(size_t offset) const { return static_cast<int32_t>(readU32(m_bytes.data() + offset)); }

void SiteRecord::writeInt(size_t offset, int32_t value) {
    writeU32(m_bytes.data() + offset, static_cast<uint32_t>(value));
}

// The enumerator's value is the byte offset of its field in the record.
QString SiteRecord::text(Text field) const {
    return WideTextToString(m_bytes.data() + static_cast<size_t>(field), kTextUnits);
}

bool SiteRecord::setText(Text field, const QString& text) {
    return StringToWideText(m_bytes.data() + static_cast<size_t>(field), kTextUnits, text);
}

// Returns false with the field untouched when the text is too long. At most units - 1 characters
// are taken, so a zero unit always ends the text.
bool StringToWideText(uint8_t* field, size_t units, const QString& text) {
    // The length test counts UTF-16 units, so a character outside the BMP
    // counts twice although it takes one unit of the field.
    if (static_cast<size_t>(text.size()) >= units) return false;
    // Clearing the whole field supplies the ending zero and removes the tail of a longer earlier
    // text.
    std::memset(field, 0, units * 4);
    const QList<uint> characters = text.toUcs4();
    size_t i = 0;
    for (uint c : characters) writeU32(field + 4 * i++, c);
    return true;
}

QString WideTextToString(const uint8_t* field, size_t units) {
    std::u32string characters;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t unit = readU32(field + 4 * i);
        // A field with no zero unit ends at its size.
        if (unit == 0) break;
        characters.push_back(isCharacter(unit) ? static_cast<char32_t>(unit) : U'\uFFFD');
    }
    return QString::fromStdU32String(characters);
}

size_t SavedSiteList::count() const {
    m_guiThread.assertOnThread("SavedSiteList::count");
    return m_saved.size() + m_runOnly.size();
}

const SiteRecord& SavedSiteList::at(size_t index) const {
    m_guiThread.assertOnThread("SavedSiteList::at");
    if (index < m_saved.size()) return m_saved[index];
    // The subtraction can't wrap, since smaller indexes returned above. With 3 saved and 2
    // run-only records, index 4 is m_runOnly[1] and 5 throws.
    if (index - m_saved.size() < m_runOnly.size()) return m_runOnly[index - m_saved.size()];
    throw std::out_of_range("site index");
}

void SavedSiteList::insertAtFront(const SiteRecord& record) {
    m_guiThread.assertOnThread("SavedSiteList::insertAtFront");
    // Moves every existing index up by one, the run-only ones included.
    m_saved.insert(m_saved.begin(), record);
}

void SavedSiteList::addRunOnly(const SiteRecord& record) {
    m_guiThread.assertOnThread("SavedSiteList::addRunOnly");
    m_runOnly.push_back(record);
}

// An index past both parts is ignored here and in replaceAt, whereas at() throws.
void SavedSiteList::removeAt(size_t index) {
    m_guiThread.assertOnThread("SavedSiteList::removeAt");
    if (index < m_saved.size()) {
        m_saved.erase(m_saved.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (index - m_saved.size() < m_runOnly.size()) {
        m_runOnly.erase(m_runOnly.begin() + static_cast<std::ptrdiff_t>(index - m_saved.size()));
    }
}

void SavedSiteList::replaceAt(size_t index, const SiteRecord& record) {
    m_guiThread.assertOnThread("SavedSiteList::replaceAt");
    if (index < m_saved.size()) {
        m_saved[index] = record;
    } else if (index - m_saved.size() < m_runOnly.size()) {
        m_runOnly[index - m_saved.size()] = record;
    }
}

void SavedSiteList::clear() {
    m_guiThread.assertOnThread("SavedSiteList::clear");
    m_saved.clear();
    m_runOnly.clear();
}

bool SavedSiteList::load(const QString& path) {
    m_guiThread.assertOnThread("SavedSiteList::load");
    // Cleared before the file is opened, so a failed load drops the earlier saved records;
    // run-only ones stay.
    m_saved.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) && !file.open(QIODevice::ReadOnly)) return false;
    uint8_t header[kHeaderSize];
    if (file.read(reinterpret_cast<char*>(header), sizeof(header)) != static_cast<qint64>(sizeof(header))) {
        return false;
    }
    if (readU64(header) != kHeaderSize || readU64(header + 8) != kVersion ||
        readU64(header + 16) != SiteRecord::kSize) {
        return false;
    }
    // The count is not trusted: records are read one by one while the file
    // has them, so a huge count costs nothing but the short read at the end.
    const uint64_t declared = readU64(header + 24);
    for (uint64_t i = 0; i < declared; ++i) {
        SiteRecord record;
        const qint64 n = file.read(reinterpret_cast<char*>(record.bytes().data()), SiteRecord::kSize);
        // The complete records read before this one remain in the list although the result is
        // false.
        if (n != static_cast<qint64>(SiteRecord::kSize)) return false;
        m_saved.push_back(record);
    }
    return true;
}

bool SavedSiteList::save(const QString& path) const {
    m_guiThread.assertOnThread("SavedSiteList::save");
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Set before the first byte is written, so the records are never in a file with wider
    // permissions.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    uint8_t header[kHeaderSize];
    writeU64(header, kHeaderSize);
    writeU64(header + 8, kVersion);
    writeU64(header + 16, SiteRecord::kSize);
    writeU64(header + 24, m_saved.size());
    bool ok = file.write(reinterpret_cast<const char*>(header), sizeof(header)) == static_cast<qint64>(sizeof(header));
    for (const SiteRecord& record : m_saved) {
        if (!ok) break;
        ok = file.write(reinterpret_cast<const char*>(record.bytes().data()), SiteRecord::kSize) ==
             static_cast<qint64>(SiteRecord::kSize);
    }
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString SiteListFilePath() { return platform::DocumentsFolder() + "/DVRConnectionInfo.kvr"; }

}  // namespace app
