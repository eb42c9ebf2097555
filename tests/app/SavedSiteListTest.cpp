// The saved site list file, byte for byte.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/SavedSiteList.h"

namespace {

using app::SavedSiteList;
using app::SiteRecord;
using Bytes = std::vector<uint8_t>;

// Shifting out the low byte first makes the result little-endian whatever the host's byte order:
// 1568 (0x620) becomes 20 06 followed by six zero bytes.
void PutU64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Four 8-byte values make 32 bytes, so a header that is valid here gives its own length, 32, as
// its first value. Every value is a parameter so that a test can falsify one and keep the others
// right.
Bytes Header(uint64_t size, uint64_t version, uint64_t recordSize, uint64_t count) {
    Bytes out;
    PutU64(out, size);
    PutU64(out, version);
    PutU64(out, recordSize);
    PutU64(out, count);
    return out;
}

// The check is an EXPECT because ASSERT needs a void function; if setText fails, the test is
// marked failed but still gets a record back.
SiteRecord NamedRecord(const QString& name) {
    SiteRecord r = SiteRecord::makeNew();
    EXPECT_TRUE(r.setText(SiteRecord::Text::Name, name));
    return r;
}

// The names count from "site 0", which lets a test tell the first record of a file from anything
// that was in the list before.
Bytes Records(int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) {
        const SiteRecord r = NamedRecord(QString("site %1").arg(i));
        out.insert(out.end(), r.bytes().begin(), r.bytes().end());
    }
    return out;
}

// The first argument is taken by value, so it can be extended and returned while the caller's own
// bytes stay as they were.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SiteFileTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path() const { return m_dir.filePath("DVRConnectionInfo.kvr"); }
    // An ASSERT in here leaves only this helper; the calling test is marked failed but carries on.
    void write(const Bytes& bytes) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()));
    }
    // A file that cannot be opened reads as empty, which then fails the caller's comparison of
    // content or size.
    Bytes read() const {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QByteArray all = f.readAll();
        return Bytes(all.begin(), all.end());
    }
    QTemporaryDir m_dir;
};

// The result and the record count are separate because a load can return false and still keep the
// records it read whole.
struct LoadCase {
    const char* name;
    Bytes file;
    bool result;
    size_t records;
};

// The count in the header is an upper limit, not a promise. With count 3 and two records present,
// load returns false and keeps two; with UINT64_MAX and one record it keeps that one. Bytes beyond
// the counted records are ignored and the load succeeds, while a wrong version, header size or
// record size, or a header of 31 bytes, yields no records.
TEST_F(SiteFileTest, LoadsWhatTheFileHoldsAndNeverTrustsTheCount) {
    const Bytes header = Header(32, 1, 1568, 0);
    const std::vector<LoadCase> cases = {
        {"header only, count 0", Header(32, 1, 1568, 0), true, 0},
        {"count 3, two records", Concat(Header(32, 1, 1568, 3), Records(2)), false, 2},
        {"version 2", Concat(Header(32, 2, 1568, 1), Records(1)), false, 0},
        {"header size 40", Concat(Header(40, 1, 1568, 1), Records(1)), false, 0},
        {"record size 1000", Concat(Header(32, 1, 1000, 1), Records(1)), false, 0},
        {"short header", Bytes(header.begin(), header.begin() + 31), false, 0},
        {"huge count", Concat(Header(32, 1, 1568, UINT64_MAX), Records(1)), false, 1},
        {"half a record", Concat(Concat(Header(32, 1, 1568, 2), Records(1)), Bytes(700, 0)), false, 1},
        {"bytes after the last record", Concat(Concat(Header(32, 1, 1568, 1), Records(1)), Bytes(10, 7)), true, 1},
    };
    for (const auto& c : cases) {
        write(c.file);
        SavedSiteList list;
        // Gives load something to replace: a stale record that survived, even through a failed
        // load, would raise the count or show up at index 0.
        list.insertAtFront(NamedRecord("stale"));
        EXPECT_EQ(list.load(path()), c.result) << c.name;
        EXPECT_EQ(list.count(), c.records) << c.name;
        if (c.records > 0) {
            EXPECT_EQ(list.at(0).text(SiteRecord::Text::Name), QString("site 0")) << c.name;
        }
    }
    SavedSiteList list;
    EXPECT_FALSE(list.load(m_dir.filePath("missing.kvr")));
    EXPECT_EQ(list.count(), 0u);
}

// The mask 0777 drops the file type bits from st_mode and leaves the permissions, which must be
// read and write for the owner and nothing for group or others.
TEST_F(SiteFileTest, EmptyListSavesAHeaderOnlyReadableByTheUser) {
    SavedSiteList list;
    ASSERT_TRUE(list.save(path()));
    EXPECT_EQ(read(), Header(32, 1, 1568, 0));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SiteFileTest, FullRecordRoundTripsByteForByte) {
    SiteRecord r = SiteRecord::makeNew();
    ASSERT_TRUE(r.setText(SiteRecord::Text::Name, QString::fromUtf8("Lobby \xF0\x9F\x93\xB7")));
    ASSERT_TRUE(r.setText(SiteRecord::Text::Address, "dvr.example.org"));
    ASSERT_TRUE(r.setText(SiteRecord::Text::User, "admin"));
    ASSERT_TRUE(r.setText(SiteRecord::Text::Password, "s3cret"));
    r.setPort(9010);
    r.setModelId(6);
    r.bytes()[SiteRecord::kFlagOffset] = 0x5A;  // as another writer may have left it
    // Entry 7 of the channel table, at four bytes an entry, gets a value that must come through
    // save and load unchanged, like the flag byte above.
    r.bytes()[SiteRecord::kChannelTableOffset + 4 * 7] = 99;

    // Fields at their offsets, little-endian, texts as UTF-32LE.
    const auto& b = r.bytes();
    // Port 9010 is 0x2332, so the low byte 0x32 comes first.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x32, 0x23, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 12), (Bytes{'L', 0, 0, 0, 'o', 0, 0, 0}));
    // "Lobby " takes units 0 to 5, so the camera character is unit 6. It is U+1F4F7 and fills one
    // UTF-32 unit, F7 F4 01 00, not a surrogate pair; the zero unit after it ends the text.
    EXPECT_EQ(Bytes(b.begin() + 4 + 6 * 4, b.begin() + 4 + 8 * 4), (Bytes{0xF7, 0xF4, 0x01, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 1044, b.begin() + 1048), (Bytes{6, 0, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 1048 + 4 * 128, b.begin() + 1048 + 4 * 129), (Bytes{128, 0, 0, 0}));

    SavedSiteList list;
    list.insertAtFront(r);
    list.insertAtFront(NamedRecord("newer"));
    ASSERT_TRUE(list.save(path()));
    const Bytes file = read();
    ASSERT_EQ(file.size(), 32u + 2 * 1568u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 32), Header(32, 1, 1568, 2));
    // "newer" was inserted in front, so r is the second record and starts at 32 + 1568 = 1600.
    EXPECT_EQ(Bytes(file.begin() + 32 + 1568, file.end()), Bytes(b.begin(), b.end()));

    SavedSiteList loaded;
    ASSERT_TRUE(loaded.load(path()));
    ASSERT_EQ(loaded.count(), 2u);
    EXPECT_EQ(loaded.at(0).text(SiteRecord::Text::Name), QString("newer"));
    EXPECT_EQ(loaded.at(1).bytes(), r.bytes());
    EXPECT_EQ(loaded.at(1).text(SiteRecord::Text::Name), QString::fromUtf8("Lobby \xF0\x9F\x93\xB7"));
    EXPECT_EQ(loaded.at(1).port(), 9010);
}

struct TextCase {
    const char* name;
    QString text;
    bool stored;
};

// The limit counts UTF-16 units, as QString::size() does, not the UTF-32 units stored. 32
// characters outside the BMP count as 64 and fit; 33 count as 66 and are refused, although they
// would need only 33 units of the field.
TEST(SiteTextTest, FieldsHoldAtMost64UnitsOfTheTextsLength) {
    const QString astral = QString::fromUtf8("\xF0\x9F\x93\xB7");  // one character, two UTF-16 units
    const std::vector<TextCase> cases = {
        {"empty", "", true},
        {"64 characters", QString(64, 'x'), true},
        {"65 characters", QString(65, 'x'), false},
        {"32 outside the BMP", astral.repeated(32), true},
        {"33 outside the BMP", astral.repeated(33), false},
    };
    for (const auto& c : cases) {
        uint8_t field[SiteRecord::kTextBytes];
        // The non-zero fill shows both whether a refused text touched the field's start and
        // whether a stored one cleared the rest.
        std::memset(field, 0xAB, sizeof(field));
        EXPECT_EQ(app::StringToWideText(field, SiteRecord::kTextUnits, c.text), c.stored) << c.name;
        if (!c.stored) {
            EXPECT_EQ(field[0], 0xAB) << c.name << ": a refused text leaves the field";
            continue;
        }
        EXPECT_EQ(app::WideTextToString(field, SiteRecord::kTextUnits), c.text) << c.name;
        const size_t characters = static_cast<size_t>(c.text.toUcs4().size());
        // Everything behind the text must be zero, so no remains of an earlier, longer text stay
        // in the record. For 32 characters outside the BMP the check starts at byte 128.
        for (size_t i = characters * 4; i < sizeof(field); ++i) ASSERT_EQ(field[i], 0) << c.name;
    }
}

TEST(SiteTextTest, UnitsThatAreNoCharacterReadAsReplacement) {
    uint8_t field[SiteRecord::kTextBytes] = {};
    // 0xD800 is a lone surrogate and 0x110000 lies just past the last code point, 0x10FFFF. Each
    // must read as one U+FFFD, and reading must go on to the 'B' after them.
    const uint32_t units[] = {'A', 0xD800, 0x110000, 'B'};
    for (size_t i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) field[4 * i + static_cast<size_t>(k)] = static_cast<uint8_t>(units[i] >> (8 * k));
    }
    EXPECT_EQ(app::WideTextToString(field, SiteRecord::kTextUnits), QString::fromUtf8("A\xEF\xBF\xBD\xEF\xBF\xBD"
                                                                                      "B"));
    // A field without any zero unit stops at its end.
    for (size_t i = 0; i < SiteRecord::kTextUnits; ++i) field[4 * i] = 'z', field[4 * i + 1] = 0;
    // Only the length counts here: unit 2 keeps its byte 0x11 from above and still reads as a
    // single replacement character, so 65 units give 65 UTF-16 units.
    EXPECT_EQ(app::WideTextToString(field, SiteRecord::kTextUnits).size(), 65);
}

// A saved site goes ahead of the run-only one although it was added later. The file holds one
// record, 32 + 1568 bytes; loading it replaces the saved site and keeps the other, so the count
// stays 2 instead of falling to 1 or growing to 3.
TEST_F(SiteFileTest, SitesOfThisRunAreListedButNeverWritten) {
    SavedSiteList list;
    list.addRunOnly(NamedRecord("Demo DVR"));
    list.insertAtFront(NamedRecord("saved"));
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.at(1).text(SiteRecord::Text::Name), QString("Demo DVR"));
    ASSERT_TRUE(list.save(path()));
    EXPECT_EQ(read().size(), 32u + 1568u);
    ASSERT_TRUE(list.load(path()));  // loading keeps them
    EXPECT_EQ(list.count(), 2u);
    list.removeAt(1);
    EXPECT_EQ(list.count(), 1u);
}

// The parent folder does not exist and save must not create it: it returns false and leaves no
// file behind.
TEST_F(SiteFileTest, SaveThatCannotCreateTheFileFails) {
    SavedSiteList list;
    list.insertAtFront(NamedRecord("new"));
    const QString inMissingFolder = m_dir.filePath("missing/DVRConnectionInfo.kvr");
    EXPECT_FALSE(list.save(inMissingFolder));
    EXPECT_FALSE(QFile::exists(inMissingFolder));
}

}  // namespace
