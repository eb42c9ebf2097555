/*
 * Checks a packed list of typed options, from reading one in either byte order to writing and
 * changing one in place. The list starts with a 2-byte order mark and a 2-byte count, and each
 * option is a 2-byte type, a 2-byte length and its data. Mark bytes 00 00 mean big-endian and FF
 * FF little-endian. One list object serves a buffer after one of the initToRead, initToWrite or
 * initToModify calls, and it works on the caller's memory, which must stay alive meanwhile.
 * Damaged lists are found while searching, not when opened.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basekit/Exception.h"
#include "mediakit/MediaFrameOption.h"
#include "mediakit/codec/CodecInfo.h"

namespace {

std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int v : values) {
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

// Takes the length explicitly because the text may hold zero bytes, at which strlen would stop.
void append(std::vector<uint8_t>& bytes, const char* text, size_t length) {
    bytes.insert(bytes.end(), text, text + length);
}

CodecInfo codecInfoOf(const MediaFrameOption& option) {
    CodecInfo info;
    EXPECT_EQ(20, option.length);
    // Copied rather than cast, since an option's data can start at any address in the list.
    memcpy(&info, option.data, sizeof(info));
    return info;
}

TEST(MediaFrameOptionListTest, BigAndLittleEndianListsGiveTheSameCodecInfo) {
    std::vector<uint8_t> big = bytesOf({0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x14});
    append(big, "KVRXONVFg711pcma\0\0\0\0", 20);
    std::vector<uint8_t> little = bytesOf({0xFF, 0xFF, 0x01, 0x00, 0x02, 0x00, 0x14, 0x00});
    // Only the list's own numbers change with the byte order. The 20 data bytes are the same in
    // both lists and are not swapped, so both give the same CodecInfo.
    append(little, "KVRXONVFg711pcma\0\0\0\0", 20);

    const CodecInfo expected(CodecInfo::CompanyKVRX, CodecInfo::ChipONVF, CodecInfo::CodecG711, CodecInfo::ProfilePCMA,
                             0);
    MediaFrameOptionList list;
    MediaFrameOption option;

    list.initToRead(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(BigEndian, list.endian());
    EXPECT_EQ(1, list.optionCount());
    ASSERT_TRUE(list.find(MediaFrameOption::CODEC_INFO, option));
    EXPECT_EQ(MediaFrameOption::CODEC_INFO, option.type);
    EXPECT_EQ(expected, codecInfoOf(option));

    list.initToRead(little.data(), static_cast<int>(little.size()));
    EXPECT_EQ(LittleEndian, list.endian());
    EXPECT_EQ(1, list.optionCount());
    ASSERT_TRUE(list.find(MediaFrameOption::CODEC_INFO, option));
    EXPECT_EQ(expected, codecInfoOf(option));
}

TEST(MediaFrameOptionListTest, FirstMatchWinsAndEmptyEntriesHaveNoData) {
    // Three entries: type 1 with no data, type 6 with "ab" and type 6 again with "c". A search for
    // type 6 stops at "ab".
    std::vector<uint8_t> bytes = bytesOf({0, 0, 0, 3, 0, 1, 0, 0, 0, 6, 0, 2, 'a', 'b', 0, 6, 0, 1, 'c'});
    MediaFrameOptionList list;
    list.initToRead(bytes.data(), static_cast<int>(bytes.size()));
    MediaFrameOption option;
    ASSERT_TRUE(list.find(MediaFrameOption::TEXT_6, option));
    ASSERT_EQ(2, option.length);
    EXPECT_EQ('a', option.data[0]);
    ASSERT_TRUE(list.find(MediaFrameOption::TEXT_1, option));
    EXPECT_EQ(0, option.length);
    EXPECT_EQ(nullptr, option.data);
    EXPECT_FALSE(list.find(MediaFrameOption::CODEC_INFO, option));
    // A failed search clears the caller's option, so the type 1 found just before does not linger
    // in it.
    EXPECT_EQ(0, option.type);
    EXPECT_EQ(nullptr, option.data);
    EXPECT_TRUE(list.contains(MediaFrameOption::TEXT_6));
    EXPECT_FALSE(list.contains(MediaFrameOption::TEXT_8));
}

TEST(MediaFrameOptionListTest, CountWalkingOffTheEndFailsTheBoundsCheck) {
    // Count 3, two 9-byte entries; the second ends at offset 22, so the third
    // entry's length field would lie across the end of the 24 bytes.
    std::vector<uint8_t> bytes = bytesOf({0, 0, 0, 3, 0, 1, 0, 5, 1, 2, 3, 4, 5, 0, 6, 0, 5, 1, 2, 3, 4, 5, 0, 8});
    ASSERT_EQ(24U, bytes.size());
    MediaFrameOptionList list;
    list.initToRead(bytes.data(), 24);
    MediaFrameOption option;
    // Type 6 lies at offset 13 and is found before the walk gets to the broken third entry. A type
    // that is not there forces the walk on to offset 22, where it throws.
    EXPECT_TRUE(list.find(MediaFrameOption::TEXT_6, option));
    EXPECT_THROW(list.find(MediaFrameOption::CODEC_INFO, option), AssertionFailException);
}

TEST(MediaFrameOptionListTest, EntryRunningPastTheEnd) {
    // One entry of type 1 claiming 50 bytes in a 12-byte list.
    std::vector<uint8_t> bytes = bytesOf({0, 0, 0, 2, 0, 1, 0, 50, 1, 2, 3, 4});
    MediaFrameOptionList list;
    list.initToRead(bytes.data(), static_cast<int>(bytes.size()));
    MediaFrameOption option;
    // The count of 2 sends the walk on, but the next entry would begin at 8 + 50 = 58, outside the
    // 12 bytes, and that ends the search as not found. Asking for type 1 itself throws, since its
    // data would run past the end.
    EXPECT_FALSE(list.find(MediaFrameOption::CODEC_INFO, option));
    EXPECT_THROW(list.find(MediaFrameOption::TEXT_1, option), AssertionFailException);
}

TEST(MediaFrameOptionListTest, NothingWrappedFindsNothing) {
    MediaFrameOptionList list;
    list.initToRead(nullptr, 0);
    MediaFrameOption option;
    EXPECT_FALSE(list.find(MediaFrameOption::CODEC_INFO, option));
    EXPECT_EQ(0, list.optionCount());
}

TEST(MediaFrameOptionListTest, WriteReadRemoveAndReplace) {
    uint8_t memory[64];
    memset(memory, 0xEE, sizeof(memory));
    MediaFrameOptionList writer;
    writer.initToWrite(memory, sizeof(memory));
    EXPECT_EQ(4, writer.length());
    writer.add(MediaFrameOption::TEXT_1, 3, "one");
    writer.add(MediaFrameOption::TEXT_6, 0, nullptr);
    writer.add(MediaFrameOption::TEXT_1, 3, "two");
    writer.add(MediaFrameOption::TEXT_8, 5, "three");
    // The header's 4 bytes, then 4 bytes per option plus its data: 3, 0, 3 and 5, in all 31.
    EXPECT_EQ(4 + 7 + 4 + 7 + 9, writer.length());
    EXPECT_EQ(0xFF, memory[0]);
    EXPECT_EQ(0xFF, memory[1]);
    EXPECT_EQ(4, memory[2]);  // little-endian count
    EXPECT_EQ(0, memory[3]);

    try {
        // Null data is accepted only with length 0, as for TEXT_6 above.
        writer.add(MediaFrameOption::TEXT_11, 2, nullptr);
        FAIL() << "added an option without data";
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ("data", e.message());
    }

    MediaFrameOptionList modifier;
    modifier.initToModify(memory, sizeof(memory));
    // Right after opening, length() covers just the header, although the options take the list to
    // 31 bytes. It gives the real size only once replace() or remove() has run, so don't use it
    // before then to tell how much to send or copy.
    EXPECT_EQ(4, modifier.length());
    modifier.replace(MediaFrameOption::TEXT_1, 4, "ONE!");
    modifier.replace(MediaFrameOption::CODEC_INFO, 2, "xx");  // absent: nothing happens
    // Both TEXT_1 options were replaced, not just the first, and each grew by one byte, so the
    // options behind them had to move: 31 + 2 = 33.
    EXPECT_EQ(4 + 8 + 4 + 8 + 9, modifier.length());
    // remove() takes out both matches and returns the new length, 33 - 16 = 17. For a type that is
    // absent it returns the length unchanged.
    EXPECT_EQ(4 + 4 + 9, modifier.remove(MediaFrameOption::TEXT_1));
    EXPECT_EQ(4 + 4 + 9, modifier.remove(MediaFrameOption::TEXT_11));

    MediaFrameOptionList reader;
    reader.initToRead(memory, modifier.length());
    EXPECT_EQ(2, reader.optionCount());
    MediaFrameOption option;
    EXPECT_FALSE(reader.find(MediaFrameOption::TEXT_1, option));
    ASSERT_TRUE(reader.find(MediaFrameOption::TEXT_8, option));
    EXPECT_EQ("three", std::string(reinterpret_cast<const char*>(option.data), option.length));
    EXPECT_TRUE(reader.contains(MediaFrameOption::TEXT_6));
}

TEST(MediaFrameOptionListTest, ModifyingNeedsAListInHostOrder) {
    std::vector<uint8_t> big = bytesOf({0x00, 0x00, 0x00, 0x00});
    MediaFrameOptionList list;
    try {
        // Changes are written in host order, so a list marked 00 00 is refused rather than ending
        // up with mixed byte orders.
        list.initToModify(big.data(), 4);
        FAIL() << "a big-endian list was opened for change";
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ("byteOrder == 0xFFFFU", e.message());
    }
}

}  // namespace
