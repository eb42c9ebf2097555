/*
 * Pins down how error texts are built: a fixed-size buffer cuts what does not fit, and exceptions
 * print themselves into a buffer the caller supplies. The printed forms are compared whole, so a
 * change in layout or default text fails here. The system error tests also cover a copy outliving
 * its original.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "basekit/Exception.h"
#include "basekit/FormatableBuffer.h"

TEST(FormatableBuffer, CutsTooLongTextAndReusesBuffer) {
    FormatableBuffer<32> buffer;
    std::string forty(40, 'x');
    // 32 bytes leave room for 31 characters and the terminating zero, so 40 are cut to 31 and the
    // result is false.
    EXPECT_FALSE(buffer.format("%s", forty.c_str()));
    EXPECT_EQ(std::string(buffer.toString()), forty.substr(0, 31));
    EXPECT_TRUE(buffer.format("%s", "abc"));
    EXPECT_STREQ(buffer.toString(), "abc");
}

TEST(FormatableBuffer, ExactFitThenFurtherFormatWritesNothing) {
    FormatableBuffer<32> buffer;
    std::string thirtyOne(31, 'y');
    EXPECT_TRUE(buffer.format("%s", thirtyOne.c_str()));
    EXPECT_EQ(buffer.length(), 31);
    va_list none{};
    (void)none;
    // Only a variadic function can start a va_list, hence the lambda. vaformat adds after the 31
    // characters already held, so nothing more fits.
    auto appendMore = [&](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        bool r = buffer.vaformat(fmt, args);
        va_end(args);
        return r;
    };
    EXPECT_FALSE(appendMore("%s", "z"));
    EXPECT_EQ(std::string(buffer.toString()), thirtyOne);
}

TEST(FormatableBuffer, LengthOfCutLargeBuffer) {
    std::string text(300, 'a');
    FormatableBuffer<256> buffer("%s", text.c_str());
    // Length counts the 255 characters kept, not the 300 given.
    EXPECT_EQ(buffer.length(), 255);
}

TEST(Exception, NullTextsPrintEmpty) {
    Exception e("Name", "basekit/X", 12, "void f()", 0, nullptr, nullptr);
    FormatableBuffer<256> sink;
    EXPECT_STREQ(e.toString(&sink), "Name: \n\tat void f()(basekit/X:12)\n\tat Ext: ");
    EXPECT_STREQ(e.message(), "");
    EXPECT_STREQ(e.extMessage(), "");
}

TEST(Exception, AssertionCarriesConditionText) {
    try {
        int timeoutInMillis = -1;
        // The message is the condition's source text, so renaming the variable breaks the
        // expectation below.
        BK_ASSERT(timeoutInMillis >= 0);
        FAIL() << "no exception";
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ(e.message(), "timeoutInMillis >= 0");
        EXPECT_STREQ(e.name(), "AssertionFailException");
        EXPECT_EQ(e.errorCode(), 0);
        EXPECT_STREQ(e.extMessage(), "");
        // The source unit is named from the project folder on.
        EXPECT_EQ(std::string(e.file()).rfind("tests/basekit/", 0), 0u) << e.file();
    }
}

TEST(Exception, StandardAndUnknownTextForms) {
    std::runtime_error inner("boom");
    StandardException s(inner);
    FormatableBuffer<256> sink;
    EXPECT_STREQ(s.toString(&sink), "StandardException: boom");
    UnknownException u;
    EXPECT_STREQ(u.toString(&sink), "UnknownException");
    EXPECT_STREQ(u.message(), "unknown_message");
}

TEST(SystemException, MessageIsSystemTextCutAndSurvivesCopy) {
    char expected[32];
    // This form of strerror_r may return a static string and leave the array untouched, so only
    // the returned pointer is read.
    const char* text = strerror_r(ENOENT, expected, sizeof(expected));
    std::string want = std::string(text).substr(0, 31);

    SystemException* original = new SystemException("SystemException", "f", 1, "g", ENOENT);
    SystemException copy(*original);
    EXPECT_EQ(std::string(original->message()), want);
    delete original;
    // The copy's message points into the copy's own buffer.
    EXPECT_EQ(std::string(copy.message()), want);
    EXPECT_EQ(copy.errorCode(), ENOENT);

    // Without a code argument the constructor takes errno, so nothing that may change it belongs
    // in between.
    errno = EACCES;
    SystemException fromErrno("SystemException", "f", 1, "g");
    EXPECT_EQ(fromErrno.errorCode(), EACCES);
    EXPECT_LE(std::strlen(fromErrno.message()), 31u);
    EXPECT_GT(std::strlen(fromErrno.message()), 0u);
}
