/*
 * Builds the XML bodies of the requests that go to the DVR. The constructors copy their arguments
 * and set the command id; the content methods write the elements later, from those copies alone,
 * so a caller's texts need not outlive the constructor. Numeric search and resolution codes become
 * wire names at construction, through two tables indexed by code. Requests that differ only in
 * command and root name share one content builder.
 */
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikrequests.h"

#include "basekit/util/WipeSecret.h"

namespace Pravik {

namespace {

// Indexed by the search command's code, so the order is part of the protocol mapping: code 4 gives
// "Stop". A name inserted in the middle would shift every later code to the wrong command.
const char* const kSearchCommandNames[] = {"PlayFWD", "PlayBWD", "StepFWD", "StepBWD", "Stop", "SeekTime", "SetSpeed"};
// Indexed by the resolution code in the same way: code 2 gives "PerMinute".
const char* const kResolutionNames[] = {"PerSecond",   "Per10Second", "PerMinute",
                                        "Per10Minute", "Per30Minute", "PerHour"};

// Times travel as "%d" of their low 32 bits, read as a signed number: the
// form the DVR expects, without passing a 64-bit value to "%d".
int wireSeconds(int64_t seconds) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds))); }

// Constructing a std::string from a null pointer is undefined, so null becomes an empty text.
std::string copyText(const char* text) { return text ? text : ""; }

}  // namespace

const char* pravikSearchCommandName(unsigned code) {
    // The code is unsigned, so one comparison covers both ends: 7 is past the last name, and a
    // negative number converted to unsigned is far past it. Both give an empty name, not null,
    // which the std::string members need.
    return code < sizeof(kSearchCommandNames) / sizeof(kSearchCommandNames[0]) ? kSearchCommandNames[code] : "";
}

const char* pravikResolutionName(uint8_t code) {
    return code < sizeof(kResolutionNames) / sizeof(kResolutionNames[0]) ? kResolutionNames[code] : "";
}

// ---- Login ----

RequestLogin::RequestLogin(const char* userName, const char* password)
    : m_userName(copyText(userName)), m_password(copyText(password)) {
    setCommand(ImspLogin);
}

// The request holds its own copy of the password for as long as it lives, so that copy is wiped
// here.
RequestLogin::~RequestLogin() { WipeSecret(m_password); }

void RequestLogin::buildContent() {
    buildXml("LoginInfo", "utf-8", [this](TiXmlElement* root) {
        addText(root, "Name", m_userName.c_str());
        // The protocol carries the password itself; it is never traced.
        addText(root, "Password", m_password.c_str());
        addText(root, "HostType", "CMS");
    });
}

RequestLoginSession::RequestLoginSession(const char* masterSessionId, const char* sessionType)
    : m_masterSessionId(copyText(masterSessionId)), m_sessionType(copyText(sessionType)) {
    setCommand(ImspLoginSession);
}

void RequestLoginSession::buildContent() {
    buildXml("SessionInfo", "utf-8", [this](TiXmlElement* root) {
        addText(root, "MasterSessionID", m_masterSessionId.c_str());
        addText(root, "SessionType", m_sessionType.c_str());
    });
}

// ---- Video ----

void RequestVideo::buildVideoContent(const char* rootName) {
    buildXml(rootName, "utf-8", [this](TiXmlElement* root) {
        addNumber(root, "ChannelNo", m_channel);
        addNumber(root, "StreamNo", m_stream);
    });
}

RequestStartVideo::RequestStartVideo(int channel, int stream) : RequestVideo(channel, stream) {
    // Start and stop carry the same channel and stream numbers; the command id set here tells them
    // apart.
    setCommand(ImspStartVideo);
}

RequestStopVideo::RequestStopVideo(int channel, int stream) : RequestVideo(channel, stream) {
    setCommand(ImspStopVideo);
}

// ---- Camera ----

void RequestCamera::buildCameraContent(const char* rootName) {
    // The camera queries pass "utf-16" here, while the other builders in this group of requests
    // pass "utf-8".
    buildXml(rootName, "utf-16", [this](TiXmlElement* root) { addNumber(root, "ChannelNo", m_channel); });
}

RequestCameraInfo::RequestCameraInfo(int channel) : RequestCamera(channel) { setCommand(ImspCameraInfo); }

RequestCameraStatus::RequestCameraStatus(int channel) : RequestCamera(channel) { setCommand(ImspCameraStatus); }

// ---- Search ----

void RequestSearchChannels::buildChannelsContent(const char* rootName) {
    buildXml(rootName, "utf-8", [this](TiXmlElement* root) {
        addText(root, "StreamSessionID", m_streamSessionId.c_str());
        auto* channels = new TiXmlElement("Channels");
        // Linking hands the element to root, which deletes it with the tree; it must not be
        // deleted here. The pointer stays usable for adding the channel numbers below.
        root->LinkEndChild(channels);
        for (int bit = 0; bit < 32; ++bit) {
            // One ChannelNo per set bit, lowest first: mask 5 lists channels 0 and 2, and mask 0
            // leaves Channels without entries. The unsigned 1u keeps the shift to bit 31 well
            // defined.
            if (m_channelMask & (1u << bit)) {
                addNumber(channels, "ChannelNo", bit);
            }
        }
    });
}

RequestStartSearch::RequestStartSearch(const char* streamSessionId, int channelMask)
    : RequestSearchChannels(streamSessionId, channelMask) {
    setCommand(ImspStartSearch);
}

RequestStopSearch::RequestStopSearch(const char* streamSessionId, int channelMask)
    : RequestSearchChannels(streamSessionId, channelMask) {
    setCommand(ImspStopSearch);
}

// The code is kept beside its name because buildContent picks the optional elements by code. Speed
// and time are stored for any command, even one that will not send them.
RequestSearchCommand::RequestSearchCommand(const char* streamSessionId, unsigned searchCommand, int speed, int64_t time)
    : m_streamSessionId(copyText(streamSessionId)),
      m_searchCommand(searchCommand),
      m_searchCommandName(pravikSearchCommandName(searchCommand)),
      m_time(time),
      m_speed(speed) {
    setCommand(ImspSearchCommand);
}

void RequestSearchCommand::buildContent() {
    buildXml("NSearchCommand", "utf-8", [this](TiXmlElement* root) {
        addText(root, "StreamSessionID", m_streamSessionId.c_str());
        addText(root, "SearchCommand", m_searchCommandName.c_str());
        // Other commands leave Speed out, so a speed given with a stop or a step has no effect on
        // the request.
        if (m_searchCommand == PravikPlayForward || m_searchCommand == PravikPlayBackward ||
            m_searchCommand == PravikSetSpeed) {
            addNumber(root, "Speed", m_speed);
        }
        if (m_searchCommand == PravikSeekTime) {
            // Only the low 32 bits go out, as a signed number: 2147483647 is sent unchanged, but
            // 2147483648 goes out as -2147483648.
            addNumber(root, "SeekTime", wireSeconds(m_time));
            addText(root, "SeekOption", "ForwardNearstTime");
        }
        // Only the backward step names a skip mode; a forward step sends just the session and the
        // command.
        if (m_searchCommand == PravikStepBackward) {
            addText(root, "SkipMode", "KeyFrame");
        }
    });
}

RequestRecordData::RequestRecordData(const char* streamSessionId, int channel, int64_t startTime, int64_t endTime,
                                     uint8_t resolution)
    : m_streamSessionId(copyText(streamSessionId)),
      m_channel(channel),
      m_startTime(startTime),
      m_endTime(endTime),
      m_resolutionName(pravikResolutionName(resolution)) {
    setCommand(ImspGetRecordData);
}

void RequestRecordData::buildContent() {
    buildXml("NGetRecordData", "utf-8", [this](TiXmlElement* root) {
        addText(root, "StreamSessionID", m_streamSessionId.c_str());
        addNumber(root, "ChannelNo", m_channel);
        // Start and end stay 64 bits wide in the request and are narrowed separately here, so a
        // range that crosses 2147483647 has an EndTime numerically below its StartTime.
        addNumber(root, "StartTime", wireSeconds(m_startTime));
        addNumber(root, "EndTime", wireSeconds(m_endTime));
        addText(root, "Resolution", m_resolutionName.c_str());
    });
}

// ---- PTZ ----

RequestPtz::RequestPtz(int channel, const char* commandType, int speed, int command)
    : m_channel(channel), m_commandType(copyText(commandType)), m_speed(speed), m_ptzCommand(command) {
    setCommand(ImspPtzCommand);
}

void RequestPtz::buildContent() {
    buildXml("NPTZCommand", "utf-8", [this](TiXmlElement* root) {
        addNumber(root, "ChannelNo", m_channel);
        addText(root, "CommandType", m_commandType.c_str());
        // -1 marks a value the command does not have, and its element is then left out; 0 is a
        // real value and is sent. Speed and Command are tested independently, so either, both or
        // neither may appear.
        if (m_speed != -1) {
            addNumber(root, "Speed", m_speed);
        }
        if (m_ptzCommand != -1) {
            addNumber(root, "Command", m_ptzCommand);
        }
    });
}

}  // namespace Pravik
