/*
 * Checks how the string helpers trim, tokenise and split text. GetToken keeps its scan state in
 * the caller's position, so successive calls walk one string and their order matters.
 */
#include <gtest/gtest.h>

#include "DIRALibrary/src/DIRAFramework/StringUtil.h"

TEST(Trim, DropsOuterWhitespaceOnly) {
    EXPECT_EQ(Trim(" \t\n\v\f\rab c\r\n "), "ab c");
    EXPECT_EQ(Trim(" \t \t"), "");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(Trim("x"), "x");
}

TEST(GetToken, WalksDottedText) {
    const std::string text = "1.2.3";
    int32_t position = 0;
    EXPECT_EQ(GetToken(text, ".", position), "1");
    EXPECT_EQ(position, 2);
    EXPECT_EQ(GetToken(text, ".", position), "2");
    EXPECT_EQ(GetToken(text, ".", position), "3");
    // No dot follows the last token, so the position becomes -1; further calls then return empty
    // text and leave it there.
    EXPECT_EQ(position, -1);
    EXPECT_EQ(GetToken(text, ".", position), "");
    EXPECT_EQ(position, -1);
}

TEST(GetToken, PositionRulesAndEmptyDelimiter) {
    int32_t position = 5;
    EXPECT_EQ(GetToken("abc", ",", position), "");
    EXPECT_EQ(position, 5);
    position = -3;
    EXPECT_EQ(GetToken("abc", ",", position), "");
    EXPECT_EQ(position, -3);
    position = 1;
    EXPECT_EQ(GetToken("abc", "", position), "");
    // An empty delimiter yields an empty token yet still moves the position on by one.
    EXPECT_EQ(position, 2);
    position = 0;
    EXPECT_EQ(GetToken("a, b ,c", ",", position), "a");
    EXPECT_EQ(GetToken("a, b ,c", ",", position), "b");
}

TEST(SplitKeyValue, Cases) {
    struct Case {
        const char* text;
        bool found;
        const char* key;
        const char* value;  // expected value; "untouched" keeps the sentinel
    };
    // In "a=b=c" the value ends at the second delimiter; without any delimiter, the whole trimmed
    // text becomes the key.
    const Case cases[] = {
        {" B_H = 3 \n", true, "B_H", "3"}, {"a=b=c", true, "a", "b"}, {"  lonely  ", false, "lonely", "untouched"},
        {"key=", true, "key", ""},         {"", true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string key = "sentinel-key";
        std::string value = "untouched";
        EXPECT_EQ(SplitKeyValue(c.text, "=", key, value), c.found);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value);
    }
}
