#pragma once

// Cutting short DVR answer texts (dotted versions, key=value lines, dashed
// dates, comma and line lists) into trimmed tokens. Single-byte text only.

#include <cstdint>
#include <string>

// The text without leading and trailing blanks, tabs, line feeds, vertical
// tabs, form feeds and carriage returns.
std::string Trim(std::string text);

// The next trimmed token at or after position, up to the next occurrence of
// delimiter. position moves just past the delimiter's first character, or
// becomes -1 when no delimiter follows. A negative position, or one at or past
// the end, gives the empty text and leaves position unchanged.
std::string GetToken(const std::string& text, const std::string& delimiter, int32_t& position);

// Splits at the first delimiter into trimmed key and value (the value ends at
// the next delimiter). False when there is no delimiter: key then holds the
// whole trimmed text and value is left untouched.
bool SplitKeyValue(const std::string& text, const char* delimiter, std::string& key, std::string& value);
