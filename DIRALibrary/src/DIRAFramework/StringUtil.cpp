/*
 * Cuts text into tokens through a position the caller carries from call to call. GetToken moves it
 * on and sets -1 with the last token, and SplitKeyValue takes a -1 after the key to mean that no
 * value follows.
 */
#include "DIRALibrary/src/DIRAFramework/StringUtil.h"

#include <limits>

namespace {
const char kWhitespace[] = " \t\n\v\f\r";
}

std::string Trim(std::string text) {
    const std::string::size_type first = text.find_first_not_of(kWhitespace);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::string::size_type last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

std::string GetToken(const std::string& text, const std::string& delimiter, int32_t& position) {
    if (position < 0 || static_cast<std::string::size_type>(position) >= text.size()) {
        return std::string();
    }
    const std::string::size_type start = static_cast<std::string::size_type>(position);
    const std::string::size_type found = text.find(delimiter, start);
    if (found == std::string::npos) {
        position = -1;
        return Trim(text.substr(start));
    }
    // A text longer than a signed 32-bit position can address ends the walk.
    if (found >= static_cast<std::string::size_type>(std::numeric_limits<int32_t>::max())) {
        position = -1;
    } else {
        // In "a,b" the comma at 1 gives position 2. In "a," position also becomes 2, the text's
        // size, so the next call returns empty without setting -1.
        position = static_cast<int32_t>(found + 1);
    }
    return Trim(text.substr(start, found - start));
}

bool SplitKeyValue(const std::string& text, const char* delimiter, std::string& key, std::string& value) {
    const std::string delim = delimiter != nullptr ? delimiter : "";
    int32_t position = 0;
    key = GetToken(text, delim, position);
    if (position == -1) {
        return false;
    }
    // For "a=b=c" this starts at 2 and stops at the second delimiter, so value is "b".
    value = GetToken(text, delim, position);
    return true;
}
