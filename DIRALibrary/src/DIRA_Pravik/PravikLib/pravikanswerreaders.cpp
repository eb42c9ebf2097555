/*
 * Turns the parsed XML of a DVR answer into plain values. The readers go down one chain of
 * lookups, from the response to the document root, to a named child, to that child's text, and a
 * null at one step is handed on to the next, so the default is chosen in one place at the end. The
 * time zone is the exception: its values sit one level deeper, under their own element, and are
 * read with the same helpers. Nothing is kept between calls.
 */
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikanswerreaders.h"

#include <cstring>

namespace Pravik {

namespace {

// The text of an element, or null when the element is absent or its first
// child is not text.
const char* textOf(const TiXmlElement* element) {
    if (element == nullptr) {
        return nullptr;
    }
    // An element written without content has no child node, so it reads the same as an absent one.
    // The pointer returned below belongs to the document and is lost when the response is reset.
    const TiXmlNode* first = element->FirstChild();
    if (first == nullptr || first->ToText() == nullptr) {
        return nullptr;
    }
    return first->Value();
}

const char* childText(const TiXmlElement* parent, const char* name) {
    return parent == nullptr ? nullptr : textOf(parent->FirstChildElement(name));
}

const char* rootChildText(IMSPResponse* response, const char* name) {
    return response == nullptr ? nullptr : childText(response->xmlDoc().RootElement(), name);
}

std::string textReader(IMSPResponse* response, const char* name) {
    const char* text = rootChildText(response, name);
    // Copied into a string because the response is reused for the next answer, and its reset
    // clears the document behind the pointer.
    return text ? text : "";
}

int numberReader(IMSPResponse* response, const char* name) {
    const char* text = rootChildText(response, name);
    return text ? imspDecimal(text) : 0;
}

bool equalsReader(IMSPResponse* response, const char* name, const char* expected) {
    const char* text = rootChildText(response, name);
    return text != nullptr && std::strcmp(text, expected) == 0;
}

// Not the negation of equalsReader: both give false for an absent element. With no Assigned
// element, parseCameraAssigned and parseCameraNotAssigned are both false.
bool differsReader(IMSPResponse* response, const char* name, const char* expected) {
    const char* text = rootChildText(response, name);
    return text != nullptr && std::strcmp(text, expected) != 0;
}

// A child that is absent leaves the field as it is (zero).
bool childNumber(const TiXmlElement* parent, const char* name, int* value) {
    const char* text = childText(parent, name);
    if (text == nullptr) {
        return false;
    }
    *value = imspDecimal(text);
    return true;
}

// "S_D"-style dates: month, day and day of the week as decimal digit pairs
// (MMDDWW); "S_T"-style times: hour and minute (HHMM). Stored as read.
void setDate(SYSTEMTIME& date, int value) {
    // The text 031402 arrives as the number 31402: 31402 / 10000 = 3, 314 % 100 = 14 and 31402 %
    // 100 = 2, so month 3, day 14, day of the week 2.
    date.wMonth = static_cast<uint16_t>(value / 10000);
    date.wDay = static_cast<uint16_t>((value / 100) % 100);
    date.wDayOfWeek = static_cast<uint16_t>(value % 100);
}

void setTime(SYSTEMTIME& date, int value) {
    // 230 gives hour 2 and minute 30.
    date.wHour = static_cast<uint16_t>(value / 100);
    date.wMinute = static_cast<uint16_t>(value % 100);
}

}  // namespace

std::string parseSessionID(IMSPResponse* response) { return textReader(response, "SessionID"); }

int parseCameraCapacity(IMSPResponse* response) { return numberReader(response, "CameraCapacity"); }

int parseAudioCapacity(IMSPResponse* response) { return numberReader(response, "AudioCapacity"); }

int parseSensorCapacity(IMSPResponse* response) { return numberReader(response, "SensorCapacity"); }

int parseRelayCapacity(IMSPResponse* response) { return numberReader(response, "RelayCapacity"); }

void parseTimeZone(IMSPResponse* response, TIME_ZONE_INFORMATION* out) {
    if (out == nullptr) {
        return;
    }
    // Cleared before the checks below, so an answer without a zone leaves all fields zero and not
    // the values of an earlier answer.
    std::memset(out, 0, sizeof(*out));
    if (response == nullptr) {
        return;
    }
    const TiXmlElement* root = response->xmlDoc().RootElement();
    const TiXmlElement* zone = root ? root->FirstChildElement("TimeZone") : nullptr;
    if (zone == nullptr) {
        return;
    }
    int value = 0;
    if (childNumber(zone, "B", &value)) {
        out->Bias = value;
    }
    if (childNumber(zone, "S_B", &value)) {
        out->StandardBias = value;
    }
    if (childNumber(zone, "D_B", &value)) {
        out->DaylightBias = value;
    }
    // The answer names one transition; both dates are filled from it.
    if (childNumber(zone, "S_D", &value)) {
        setDate(out->StandardDate, value);
        setDate(out->DaylightDate, value);
    }
    if (childNumber(zone, "S_T", &value)) {
        setTime(out->StandardDate, value);
        setTime(out->DaylightDate, value);
    }
}

std::string parseStreamSessionID(IMSPResponse* response) { return textReader(response, "StreamSessionID"); }

bool parseCameraAssigned(IMSPResponse* response) { return equalsReader(response, "Assigned", "true"); }

bool parseSupportPTZ(IMSPResponse* response) { return equalsReader(response, "SupportPTZ", "true"); }

bool parseSupportDualStream(IMSPResponse* response) { return equalsReader(response, "SupportDualStream", "true"); }

std::string parseCameraName(IMSPResponse* response) { return textReader(response, "CameraName"); }

bool parseCameraNotAssigned(IMSPResponse* response) { return differsReader(response, "Assigned", "true"); }

bool parseSignalLost(IMSPResponse* response) { return differsReader(response, "Signal", "OK"); }

}  // namespace Pravik
