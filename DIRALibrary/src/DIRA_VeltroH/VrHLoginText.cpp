/*
 * Reads the DVR's text answers during login and from them picks the form of the information
 * request. The three parsers walk their text with GetToken, which moves the position on from call
 * to call; a negative position ends the walk. No state is shared: the caller hands the parsed
 * version, capacity and model name to DVRInfoEnciphered.
 */
#include "DIRALibrary/src/DIRA_VeltroH/VrHLoginText.h"

#include <cstdlib>
#include <cstring>

#include "DIRALibrary/src/DIRAFramework/StringUtil.h"

namespace VrH {

bool StartsWith(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

sFirmwareVersion ParseFirmwareVersion(const std::string& text) {
    sFirmwareVersion version;
    if (text.size() <= 15) {
        return version;
    }
    // The lead "DVR_INFO_VER = " is 15 characters long, so the numbers start at index 15; a text
    // without any has returned above with zeros and requestInfo still true.
    const std::string v = text.substr(15);
    int32_t position = 0;
    int i = 0;
    // The loop ends at the end of the text as well: a trailing "." leaves
    // the position where it is.
    while (position >= 0 && position < static_cast<int32_t>(v.size())) {
        const std::string piece = GetToken(v, ".", position);
        // Tested before the store, so a fifth piece never writes past part[3]; the four numbers
        // already read stay.
        if (i > 3) {
            version.requestInfo = false;
            return version;
        }
        version.part[i] = static_cast<uint16_t>(std::atoi(piece.c_str()));
        ++i;
    }
    return version;
}

sModelAnswer ParseModelAnswer(const std::string& text) {
    sModelAnswer answer;
    if (text.size() <= 19) {
        return answer;
    }
    int32_t position = 0;
    (void)GetToken(text, "=", position);
    const std::string v = GetToken(text, "=", position);
    // A position other than -1 means text is left behind the value, such as a second "=";
    // modelName then stays unset.
    if (position != -1) {
        return answer;
    }
    int32_t part = 0;
    answer.modelName = GetToken(v, "-", part);
    int n = 0;
    // A value ending in "-" leaves the position at the end: stop there.
    while (part >= 0 && part < static_cast<int32_t>(v.size())) {
        const std::string piece = GetToken(v, "-", part);
        ++n;
        // The model name was taken before the loop, so the second piece here is the third part:
        // "X-4-240" gives 240.
        if (n == 2) {
            answer.maxFrame = static_cast<uint16_t>(std::atoi(piece.c_str()));
        }
    }
    return answer;
}

void ApplyTimeZoneText(const std::string& text, TIME_ZONE_INFORMATION& tz) {
    tz.Bias = 0;
    int32_t position = 0;
    while (position >= 0 && position < static_cast<int32_t>(text.size())) {
        const std::string item = GetToken(text, ",", position);
        std::string key, value;
        if (!SplitKeyValue(item, "=", key, value)) {
            continue;
        }
        const int n = std::atoi(value.c_str());
        // Two digits each for month, day and weekday: 30200 gives month 3, day 2, weekday 0.
        auto date = [n](SYSTEMTIME& t) {
            t.wDayOfWeek = static_cast<uint16_t>(n % 100);
            t.wDay = static_cast<uint16_t>((n / 100) % 100);
            t.wMonth = static_cast<uint16_t>((n / 10000) % 100);
        };
        auto time = [n](SYSTEMTIME& t) {
            t.wSecond = 0;
            t.wMinute = static_cast<uint16_t>(n % 100);
            t.wHour = static_cast<uint16_t>((n / 100) % 100);
        };
        if (key == "B_H") {
            // The Windows bias is what must be added to local time to get UTC, so B_H=9 gives
            // -540.
            tz.Bias -= n * 60;
        } else if (key == "B_M") {
            tz.Bias += n;
        } else if (key == "DST") {
            tz.DaylightBias = n * -60;
        } else if (key == "S_D") {
            date(tz.DaylightDate);
        } else if (key == "S_T") {
            time(tz.DaylightDate);
        } else if (key == "E_D") {
            date(tz.StandardDate);
        } else if (key == "E_T") {
            time(tz.StandardDate);
        }
    }
}

bool DVRInfoEnciphered(uint16_t maxFrame, const sFirmwareVersion& version, const std::string& modelName) {
    const uint16_t* v = version.part;
    if (maxFrame == 240 && v[0] == 1 && v[1] == 0 && v[2] == 1 && v[3] <= 71) {
        return false;
    }
    if (maxFrame == 480 && v[0] == 1 && v[1] == 0 && v[2] == 0 && v[3] <= 26) {
        return false;
    }
    return !StartsWith(modelName, "ZQ");
}

}  // namespace VrH
