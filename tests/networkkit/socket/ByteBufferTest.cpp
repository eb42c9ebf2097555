/*
 * Tests ByteBuffer: its position, limit and capacity rules, its byte order, and the byte layout of
 * strings, booleans, calendar values, intervals and bit masks. Many tests put values, compare the
 * raw bytes through written() or bytesOf(), then flip() and read them back, which pins both the
 * layout and the round trip. failureOf() returns the text of a failed assertion, so rewording a
 * condition in ByteBuffer breaks these tests. GrowingBuffer replaces the primitive puts to show
 * that composite puts go through them.
 */
#include <functional>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basekit/Exception.h"
#include "networkkit/socket/ByteBuffer.h"

namespace {

// Reads by index, so the position stays put and can still be checked afterwards. The range must
// lie within the limit. The unsigned cast lets a byte such as 0xE0 be compared as 224 rather than
// as a negative number.
std::vector<unsigned char> bytesOf(const ByteBuffer& buffer, int from, int to) {
    std::vector<unsigned char> result;
    for (int i = from; i < to; ++i) {
        result.push_back(static_cast<unsigned char>(buffer.get(i)));
    }
    return result;
}

// The position marks the end of the data only until flip() moves it back to 0, so call this before
// flipping.
std::vector<unsigned char> written(const ByteBuffer& buffer) { return bytesOf(buffer, 0, buffer.position()); }

// Returns the text of the assertion that f trips. If f succeeds, the fixed text makes the
// comparison in the test fail with a readable message; an exception of another type passes
// through.
template <class F>
std::string failureOf(F f) {
    try {
        f();
    } catch (const AssertionFailException& e) {
        return e.message();
    }
    return "no failure";
}

// A buffer that grows on demand through the primitive puts, as a protocol's
// packet class does.
class GrowingBuffer : public ByteBuffer {
public:
    explicit GrowingBuffer(int capacity) : ByteBuffer(capacity) {}
    // Counts the growths, so a test can tell that the overrides were really reached.
    int lengthened = 0;

    // Each override makes room first, because the base version asserts that the value fits.
    ByteBuffer* put(char c) override {
        room(1);
        return ByteBuffer::put(c);
    }
    ByteBuffer* putShort(short v) override {
        room(2);
        return ByteBuffer::putShort(v);
    }
    ByteBuffer* putInt(int v) override {
        room(4);
        return ByteBuffer::putInt(v);
    }
    ByteBuffer* put(const char* src, int offset, int length) override {
        room(length);
        return ByteBuffer::put(src, offset, length);
    }

private:
    void room(int n) {
        // Grows by the shortfall alone: with 1 byte left and 4 needed it adds 3. lengthen() raises
        // the limit along with the capacity, so remaining() then covers the put.
        if (remaining() < n) {
            ++lengthened;
            lengthen(n - remaining());
        }
    }
};

}  // namespace

TEST(ByteBufferTest, NewBufferAndRoomChecks) {
    ByteBuffer buffer(16);
    EXPECT_EQ(16, buffer.capacity());
    EXPECT_EQ(16, buffer.limit());
    EXPECT_EQ(0, buffer.position());
    EXPECT_EQ(16, buffer.remaining());
    EXPECT_FALSE(buffer.isWrapped());
    EXPECT_EQ(LittleEndian, buffer.order());
    for (int i = 0; i < 16; ++i) {
        buffer.put(static_cast<char>(i));
    }
    EXPECT_EQ("remaining() > 0", failureOf([&] { buffer.put('x'); }));

    // Three bytes are left from here. Puts of four and eight bytes must be refused before they
    // write anything, so the position and the bytes at 13 and 15 keep their values.
    buffer.position(13);
    buffer.put(13, 'a');
    EXPECT_EQ("remaining() >= 4", failureOf([&] { buffer.putInt(0x01020304); }));
    EXPECT_EQ(13, buffer.position());
    EXPECT_EQ('a', buffer.get(13));
    EXPECT_EQ(15, buffer.get(15));
    EXPECT_EQ("remaining() >= 8", failureOf([&] { buffer.putInt64(1); }));
    EXPECT_EQ("remaining() >= 8", failureOf([&] { buffer.getInt64(); }));
}

TEST(ByteBufferTest, PreconditionTexts) {
    ByteBuffer buffer(8);
    char scratch[16];
    struct Case {
        const char* expected;
        std::function<void()> call;
    };
    // The rows share one buffer with position 0 and limit 8, so 8 is the first bad index and 9 the
    // first bad position. A call that moved the position before failing would upset the later
    // rows, hence the check after each one.
    const Case cases[] = {
        {"newPosition >= 0 && newPosition <= _limit", [&] { buffer.position(9); }},
        {"newPosition >= 0 && newPosition <= _limit", [&] { buffer.position(-1); }},
        {"newPosition >= 0 && newPosition <= _limit", [&] { buffer.skip(9); }},
        {"newLimit >= position() && newLimit <= _capacity", [&] { buffer.limit(9); }},
        {"_mark >= 0", [&] { buffer.reset(); }},
        {"index >= 0 && index < _limit", [&] { buffer.get(8); }},
        {"index >= 0 && index < _limit", [&] { buffer.put(8, 'x'); }},
        {"index >= 0 && index < _limit", [&] { buffer.getShort(-1); }},
        {"offset >= 0 && length >= 0", [&] { buffer.get(scratch, -1, 1); }},
        {"length <= remaining()", [&] { buffer.get(scratch, 0, 9); }},
        {"offset >= 0 && length >= 0", [&] { buffer.put(scratch, 0, -1); }},
        {"length <= remaining()", [&] { buffer.put(scratch, 0, 9); }},
        {"src != this", [&] { buffer.put(&buffer); }},
        {"maxSize > 0", [&] { buffer.getString(scratch, 0); }},
        {"capacity >= 0", [&] { ByteBuffer bad(-1); }},
        {"offset >= 0 && length >= 0", [&] { ByteBuffer bad(scratch, -1, 4); }},
        {"length >= 0", [&] { buffer.wrap(scratch, -1, BigEndian); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, failureOf(c.call));
        EXPECT_EQ(0, buffer.position());
    }
    // The source still has its 8 bytes remaining, twice what fits here.
    ByteBuffer small(4);
    EXPECT_EQ("src->remaining() <= remaining()", failureOf([&] { small.put(&buffer); }));
}

TEST(ByteBufferTest, IndexedReadsAndWritesLeavePosition) {
    ByteBuffer buffer(8);
    buffer.order(BigEndian);
    // A position that none of the indexes below uses, so an indexed call that moved it would be
    // noticed.
    buffer.position(1);
    buffer.putShort(2, 0x1234);
    buffer.putInt(4, 0x0A0B0C0D);
    EXPECT_EQ(1, buffer.position());
    EXPECT_EQ(0x1234, buffer.getShort(2));
    EXPECT_EQ(0x0A0B0C0D, buffer.getInt(4));
    EXPECT_EQ(1, buffer.position());
    EXPECT_EQ((std::vector<unsigned char>{0x12, 0x34, 0x0A, 0x0B, 0x0C, 0x0D}), bytesOf(buffer, 2, 8));
    // A failing indexed access leaves the position at the index.
    EXPECT_EQ("remaining() >= 4", failureOf([&] { buffer.putInt(6, 1); }));
    // Index 6 is below the limit of 8, but two bytes are too few for an int, so the failure comes
    // from the room check after the move.
    EXPECT_EQ(6, buffer.position());
}

TEST(ByteBufferTest, ByteOrderOfMultiByteValues) {
    struct Case {
        Endian order;
        std::vector<unsigned char> shortBytes, intBytes, longBytes;
    };
    const Case cases[] = {
        {LittleEndian, {0x34, 0x12}, {0x04, 0x03, 0x02, 0x01}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {BigEndian, {0x12, 0x34}, {0x01, 0x02, 0x03, 0x04}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        // The three values take 2 + 4 + 8 = 14 bytes and fill the buffer exactly. That nothing
        // remains after reading shows that each get consumed what its put wrote.
        ByteBuffer buffer(14);
        buffer.order(c.order);
        buffer.putShort(0x1234)->putInt(0x01020304)->putInt64(0x0102030405060708LL);
        EXPECT_EQ(c.shortBytes, bytesOf(buffer, 0, 2));
        EXPECT_EQ(c.intBytes, bytesOf(buffer, 2, 6));
        EXPECT_EQ(c.longBytes, bytesOf(buffer, 6, 14));
        buffer.flip();
        EXPECT_EQ(0x1234, buffer.getShort());
        EXPECT_EQ(0x01020304, buffer.getInt());
        EXPECT_EQ(0x0102030405060708LL, buffer.getInt64());
        EXPECT_FALSE(buffer.hasRemaining());
    }
    // swapEndian() reverses the bytes whatever the order of a buffer, so it needs no instance.
    EXPECT_EQ(static_cast<short>(0x3412), ByteBuffer::swapEndian(static_cast<short>(0x1234)));
    EXPECT_EQ(0x04030201, ByteBuffer::swapEndian(0x01020304));
    EXPECT_EQ(0x0807060504030201LL, ByteBuffer::swapEndian(static_cast<int64_t>(0x0102030405060708LL)));
}

TEST(ByteBufferTest, FlipClearRewindSkip) {
    ByteBuffer buffer(16);
    buffer.put("abcdef", 6);
    buffer.flip();
    EXPECT_EQ(6, buffer.limit());
    EXPECT_EQ(0, buffer.position());
    buffer.skip(2);
    EXPECT_EQ('c', *buffer.buffer());
    // rewind() moves just the position and keeps the limit at 6, while clear() below also raises
    // the limit back to the capacity.
    buffer.rewind();
    EXPECT_EQ(0, buffer.position());
    EXPECT_EQ(6, buffer.limit());
    buffer.clear();
    EXPECT_EQ(16, buffer.limit());
    EXPECT_EQ(0, buffer.position());
}

TEST(ByteBufferTest, StringForm) {
    ByteBuffer buffer(32);
    buffer.order(BigEndian);
    buffer.putString("abc");
    // A string is a two-byte length, the characters and a zero byte that the length does not
    // count: length 3, but 6 bytes in total.
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x03, 'a', 'b', 'c', 0x00}), written(buffer));
    buffer.putString("");
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x00, 0x00}), bytesOf(buffer, 6, 9));
    buffer.putString("abc");
    buffer.flip();

    const char* text = buffer.getString();
    EXPECT_STREQ("abc", text);
    // The position is 6 after the read, so going back 4 gives index 2, the first character after
    // the length. The returned pointer is therefore tied to the buffer's storage.
    EXPECT_EQ(text, buffer.buffer() - 4);  // in place, not copied
    EXPECT_EQ(6, buffer.position());
    EXPECT_STREQ("", buffer.getString());
    char small[3];
    // Room for three gives two characters and the terminator. The string is still consumed whole,
    // as the position check shows.
    buffer.getString(small, 3);
    EXPECT_STREQ("ab", small);
    EXPECT_EQ(buffer.limit(), buffer.position());
}

TEST(ByteBufferTest, StringLengthIsUnsignedSixteenBits) {
    // Two length bytes, the characters and the terminator. 40000 is 0x9C40, which would be
    // negative as a signed 16-bit value.
    std::vector<char> storage(2 + 40000 + 1, 'x');
    storage[0] = static_cast<char>(40000 >> 8);
    storage[1] = static_cast<char>(40000 & 0xFF);
    storage.back() = '\0';
    ByteBuffer buffer(static_cast<int>(storage.size()), storage.data());
    buffer.order(BigEndian);
    EXPECT_EQ(40000u, std::strlen(buffer.getString()));

    // One more than 16 bits can hold; with one character removed, 65535 is accepted. The refused
    // call must leave the position at 0, because the read below starts there.
    std::string tooLong(65536, 'y');
    ByteBuffer big(70000);
    EXPECT_EQ("0 <= len && len <= (32767 *2 +1)", failureOf([&] { big.putString(tooLong.c_str()); }));
    tooLong.pop_back();
    big.putString(tooLong.c_str());
    big.flip();
    EXPECT_EQ(65535u, std::strlen(big.getString()));
}

TEST(ByteBufferTest, MalformedStringsFailWithoutOverread) {
    struct Case {
        std::vector<char> bytes;
        const char* expected;
    };
    // The rows fail at different steps: reading the length, moving past the characters, reading
    // the terminator and comparing it. In the last row 0xFFFF has to count as 65535; as -1 it
    // would move the position from 2 to 1, which the position check accepts.
    const Case cases[] = {
        {{0x00, 0x05, 'a', 'b'}, "newPosition >= 0 && newPosition <= _limit"},  // runs past the limit
        {{0x00, 0x02, 'a', 'b'}, "remaining() > 0"},                            // no terminator
        {{0x00, 0x02, 'a', 'b', 'c'}, "null == '\\0'"},                         // wrong terminator
        {{0x00}, "remaining() >= 2"},
        {{static_cast<char>(0xFF), static_cast<char>(0xFF), 'a'}, "newPosition >= 0 && newPosition <= _limit"},
    };
    for (const Case& c : cases) {
        // The table is const, so the buffer views a copy, which has to outlive it.
        std::vector<char> bytes = c.bytes;
        ByteBuffer buffer;
        buffer.wrap(bytes.data(), static_cast<int>(bytes.size()), BigEndian);
        EXPECT_EQ(c.expected, failureOf([&] { buffer.getString(); }));
    }
}

TEST(ByteBufferTest, BooleanForm) {
    ByteBuffer buffer(8);
    // The third value is a raw 1. putBool() writes true as 0xFF, but getBool() must accept 1 as
    // true as well.
    buffer.putBool(true)->putBool(false)->put(static_cast<char>(1));
    EXPECT_EQ((std::vector<unsigned char>{0xFF, 0x00, 0x01}), written(buffer));
    buffer.flip();
    EXPECT_TRUE(buffer.getBool());
    EXPECT_FALSE(buffer.getBool());
    EXPECT_TRUE(buffer.getBool());
}

TEST(ByteBufferTest, CalendarForms) {
    ByteBuffer buffer(64);
    buffer.order(BigEndian);
    const Date date(2016, 3, 7);
    // The last argument is the offset from UTC, which none of the byte forms below carries.
    const Time time(10, 20, 30, 32400);
    buffer.putDate(date);
    buffer.putTime(time);
    buffer.putDateTimeEx(DateTime(date, time));
    buffer.putDateTime(DateTime(date, time));
    // The year takes two bytes, 2016 being 0x07E0, followed by month and day.
    EXPECT_EQ((std::vector<unsigned char>{0x07, 0xE0, 0x03, 0x07}), bytesOf(buffer, 0, 4));
    // A time starts with a zero byte before hour, minute and second.
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x0A, 0x14, 0x1E}), bytesOf(buffer, 4, 8));
    // The extended form puts the clock straight after the date and has its zero byte at the end,
    // so it cannot be exchanged with the plain form.
    EXPECT_EQ((std::vector<unsigned char>{0x07, 0xE0, 0x03, 0x07, 0x0A, 0x14, 0x1E, 0x00}), bytesOf(buffer, 8, 16));
    // The plain date-time is the date form followed by the time form, as written separately at the
    // start.
    EXPECT_EQ(bytesOf(buffer, 0, 8), bytesOf(buffer, 16, 24));

    buffer.flip();
    EXPECT_EQ(date, buffer.getDate());
    const Time readTime = buffer.getTime();
    // The two compare equal although their offsets differ, so the offset needs the check of its
    // own below.
    EXPECT_EQ(time, readTime);
    EXPECT_EQ(0, readTime.offsetUTC());  // the offset does not travel
    EXPECT_EQ(DateTime(date, Time(10, 20, 30, 0)), buffer.getDateTimeEx());
    EXPECT_EQ(DateTime(date, time), buffer.getDateTime());
}

TEST(ByteBufferTest, InvalidCalendarValuesSurviveAndOutOfRangeReadsAsInvalid) {
    ByteBuffer buffer(16);
    buffer.order(BigEndian);
    buffer.putDate(Date::InvalidDate);
    buffer.putTime(Time::InvalidTime);
    // An invalid date is four FF bytes, while an invalid time keeps its leading zero byte.
    EXPECT_EQ((std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF}), written(buffer));
    buffer.flip();
    EXPECT_EQ(Date::InvalidDate, buffer.getDate());
    EXPECT_EQ(Time::InvalidTime, buffer.getTime());

    struct DateCase {
        std::vector<char> bytes;
        bool valid;
    };
    const DateCase dates[] = {
        {{0x07, static_cast<char>(0xE0), 0x0D, 0x01}, false},  // month 13
        {{0x07, static_cast<char>(0xE0), 0x00, 0x01}, false},  // month 0
        {{0x07, static_cast<char>(0xE0), 0x01, 0x20}, false},  // day 32
        {{0x07, static_cast<char>(0xE0), 0x01, 0x00}, false},  // day 0
        {{static_cast<char>(0x80), 0x00, 0x01, 0x01}, false},  // negative year
        {{0x07, static_cast<char>(0xE0), 0x02, 0x1F}, true},   // day 31 in February is accepted
    };
    for (const DateCase& c : dates) {
        std::vector<char> bytes = c.bytes;
        ByteBuffer in(4, bytes.data());
        // The order matters for the two-byte year: read as little-endian, 07 E0 would be 0xE007, a
        // negative year, and the valid row would fail.
        in.order(BigEndian);
        EXPECT_EQ(c.valid, in.getDate() != Date::InvalidDate);
    }
    struct TimeCase {
        std::vector<char> bytes;
        bool valid;
    };
    const TimeCase times[] = {
        {{0x00, 0x18, 0x00, 0x00}, false},                     // hour 24
        {{0x00, 0x00, 0x3C, 0x00}, false},                     // minute 60
        {{0x00, 0x00, 0x00, 0x3E}, false},                     // second 62
        {{0x00, static_cast<char>(0x80), 0x00, 0x00}, false},  // negative byte
        {{0x7F, 0x17, 0x3B, 0x3D}, true},                      // first byte ignored; 23:59:61
    };
    for (const TimeCase& c : times) {
        std::vector<char> bytes = c.bytes;
        // The fields of a time are single bytes, so no byte order is set here.
        ByteBuffer in(4, bytes.data());
        EXPECT_EQ(c.valid, in.getTime() != Time::InvalidTime);
    }
}

TEST(ByteBufferTest, ExtendedDateTimeRejectsOutOfRangeClock) {
    // The hour byte 0x18 is 24. getTime() turns such a value into InvalidTime, but getDateTimeEx()
    // fails an assertion instead.
    char bytes[] = {0x07, static_cast<char>(0xE0), 0x03, 0x07, 0x18, 0x00, 0x00, 0x00};
    ByteBuffer buffer(8, bytes);
    buffer.order(BigEndian);
    EXPECT_EQ("0 <= hour && hour < 24", failureOf([&] { buffer.getDateTimeEx(); }));
}

TEST(ByteBufferTest, IntervalForm) {
    const DateTime early(2016, 3, 7, 10, 0, 0, 0);
    const DateTime late(2016, 3, 7, 11, 0, 0, 0);
    ByteBuffer buffer(64);
    buffer.putInterval(Interval(early, late));
    EXPECT_EQ(16, buffer.position());
    // An interval is two date-times of 8 bytes each, start first. Writing the ends one by one
    // produces pairs that are not built as an Interval here.
    buffer.putDateTime(late)->putDateTime(early);                       // reversed ends
    buffer.putDateTime(DateTime::InvalidDateTime)->putDateTime(early);  // open start
    buffer.flip();
    EXPECT_EQ(Interval(early, late), buffer.getInterval());
    // The failing read still has to consume its 16 bytes, because the next one must start at the
    // open interval.
    EXPECT_THROW(buffer.getInterval(), AssertionFailException);
    const Interval open = buffer.getInterval();
    // An invalid start stands for an open end and is exempt from the order check.
    EXPECT_EQ(DateTime::InvalidDateTime, open.from());
    EXPECT_EQ(early, open.to());
}

TEST(ByteBufferTest, ChannelMaskForm) {
    ByteBuffer buffer(4);
    buffer.order(BigEndian);
    // The highest bit is set to show that the mask survives the trip through a 32-bit value
    // without sign trouble.
    buffer.putBitMask32(BitMask32(0x80000005u));
    EXPECT_EQ((std::vector<unsigned char>{0x80, 0x00, 0x00, 0x05}), written(buffer));
    buffer.flip();
    EXPECT_EQ(0x80000005u, buffer.getBitMask32().asUint32());
}

TEST(ByteBufferTest, CompositePutKeepsWhatFitted) {
    ByteBuffer buffer(5);
    buffer.order(BigEndian);
    // The value needs 8 bytes and 5 are there: four go to the date and one to the hour, and the
    // minute fails. Nothing is rolled back, so after such a failure the buffer holds a partial
    // value.
    EXPECT_EQ("remaining() > 0", failureOf([&] { buffer.putDateTimeEx(DateTime(2016, 3, 7, 1, 2, 3, 0)); }));
    EXPECT_EQ(5, buffer.position());
    EXPECT_EQ((std::vector<unsigned char>{0x07, 0xE0, 0x03, 0x07, 0x01}), written(buffer));
}

TEST(ByteBufferTest, LengthenKeepsContentAndPosition) {
    ByteBuffer buffer(16);
    for (int i = 0; i < 16; ++i) {
        buffer.put(static_cast<char>(i));
    }
    buffer.position(5);
    // The argument is the increase, not the new size: 16 + 10 = 26. The limit rises with the
    // capacity.
    buffer.lengthen(10);
    EXPECT_EQ(26, buffer.capacity());
    EXPECT_EQ(26, buffer.limit());
    EXPECT_EQ(5, buffer.position());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(i, buffer.get(i));
    }
    EXPECT_EQ("size >= 0", failureOf([&] { buffer.lengthen(-1); }));

    // This memory belongs to the caller, so the buffer may not replace it with a larger block.
    char storage[4];
    ByteBuffer wrapped(4, storage);
    EXPECT_EQ("_wrapped == false", failureOf([&] { wrapped.lengthen(10); }));
}

TEST(ByteBufferTest, CompositePutsGoThroughThePrimitiveSlots) {
    // Two bytes are too few for each composite value below. The puts succeed only by calling the
    // virtual primitives, where room() grows the buffer; one that wrote to the storage directly
    // would fail or leave it too small.
    GrowingBuffer buffer(2);
    buffer.order(BigEndian);
    buffer.putString("hello");
    buffer.putDateTime(DateTime(2016, 3, 7, 10, 20, 30, 0));
    buffer.putInterval(Interval());
    buffer.putBitMask32(BitMask32(7));
    buffer.putBool(true);
    EXPECT_GT(buffer.lengthened, 0);
    // "hello" takes 2 + 5 + 1 = 8 bytes, the date-time 8, the interval 16, the mask 4 and the
    // boolean 1, which makes 37.
    EXPECT_EQ(8 + 8 + 16 + 4 + 1, buffer.position());
    buffer.flip();
    EXPECT_STREQ("hello", buffer.getString());
    EXPECT_EQ(DateTime(2016, 3, 7, 10, 20, 30, 0), buffer.getDateTime());
    EXPECT_EQ(Interval(), buffer.getInterval());
    EXPECT_EQ(7u, buffer.getBitMask32().asUint32());
    EXPECT_TRUE(buffer.getBool());
}

TEST(ByteBufferTest, CopyFromAnotherBufferLeavesSourcePosition) {
    ByteBuffer source(8);
    source.put("abcdef", 6)->flip();
    // Moves the source past 'a', so the copy has to start at its position rather than at index 0.
    source.get();
    ByteBuffer target(8);
    target.put(&source);
    // The source is not consumed: its five remaining bytes could be copied again.
    EXPECT_EQ(1, source.position());
    EXPECT_EQ(5, target.position());
    // One byte more than is copied, zero-filled, so the result ends as a C string.
    char out[6] = {};
    target.flip();
    target.get(out, 5);
    EXPECT_STREQ("bcdef", out);
}

TEST(ByteBufferTest, WrapViewsCallerMemory) {
    char bytes[] = {0x00, 0x01, 0x00, 0x02, 0x7F};
    // A view of four bytes that starts at bytes[1], which becomes index 0 of the buffer.
    ByteBuffer buffer(bytes, 1, 4);
    EXPECT_TRUE(buffer.isWrapped());
    EXPECT_EQ(4, buffer.capacity());
    EXPECT_EQ(0x0001, buffer.getShort());  // bytes 01 00 in native little-endian order

    ByteBuffer view;
    EXPECT_TRUE(view.isWrapped());
    // A default buffer has no room until wrap() points it at memory.
    EXPECT_EQ(0, view.capacity());
    view.wrap(bytes, 4, BigEndian);
    EXPECT_EQ(4, view.limit());
    EXPECT_EQ(1, view.getShort());
    // The read above left the position at 2, so these two bytes land in bytes[2] and bytes[3] of
    // the caller's array.
    view.putShort(0x0304);
    EXPECT_EQ(0x03, bytes[2]);
    // Wrapping again starts over at position 0, so the next read returns bytes[4].
    view.wrap(bytes + 4, 1, BigEndian);
    EXPECT_EQ(0x7F, view.get());

    // Re-pointing an owning buffer gives up its own storage without a leak.
    ByteBuffer owner(32);
    owner.wrap(bytes, 5, LittleEndian);
    EXPECT_TRUE(owner.isWrapped());
    EXPECT_EQ(5, owner.capacity());
}
