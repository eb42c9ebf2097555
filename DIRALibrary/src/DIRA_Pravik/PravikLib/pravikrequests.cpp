#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikrequests.h"

#include <string.h>

namespace {

const char* const kSearchCommandNames[] = {"PlayFWD", "PlayBWD", "StepFWD", "StepBWD", "Stop", "SeekTime", "SetSpeed"};
const char* const kResolutionNames[] = {"PerSecond", "Per10Second", "PerMinute", "Per10Minute", "Per30Minute", "PerHour"};

// Times travel as "%d" of their low 32 bits, read as a signed number: the
// form the DVR expects, without passing a 64-bit value to "%d".
int wireSeconds(int64_t seconds) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds))); }

std::string copyText(const char* text) { return text ? text : ""; }

void wipe(std::string& text) {
    if (!text.empty()) {
        explicit_bzero(text.data(), text.size());
    }
}

}  // namespace

const char* pravikSearchCommandName(unsigned code) {
    return code < sizeof(kSearchCommandNames) / sizeof(kSearchCommandNames[0]) ? kSearchCommandNames[code] : "";
}

const char* pravikResolutionName(uint8_t code) {
    return code < sizeof(kResolutionNames) / sizeof(kResolutionNames[0]) ? kResolutionNames[code] : "";
}

// ---- Login ----

RequestLogin::RequestLogin(const char* userName, const char* password)
    : userName_(copyText(userName)), password_(copyText(password)) {
    setCommand(ImspLogin);
}

RequestLogin::~RequestLogin() { wipe(password_); }

void RequestLogin::buildContent() {
    buildXml("LoginInfo", "utf-8", [this](TiXmlElement* root) {
        addText(root, "Name", userName_.c_str());
        // The protocol carries the password itself; it is never traced.
        addText(root, "Password", password_.c_str());
        addText(root, "HostType", "CMS");
    });
}

RequestLoginSession::RequestLoginSession(const char* masterSessionId, const char* sessionType)
    : masterSessionId_(copyText(masterSessionId)), sessionType_(copyText(sessionType)) {
    setCommand(ImspLoginSession);
}

void RequestLoginSession::buildContent() {
    buildXml("SessionInfo", "utf-8", [this](TiXmlElement* root) {
        addText(root, "MasterSessionID", masterSessionId_.c_str());
        addText(root, "SessionType", sessionType_.c_str());
    });
}

// ---- Video ----

void RequestVideo::buildVideoContent(const char* rootName) {
    buildXml(rootName, "utf-8", [this](TiXmlElement* root) {
        addNumber(root, "ChannelNo", channel_);
        addNumber(root, "StreamNo", stream_);
    });
}

RequestStartVideo::RequestStartVideo(int channel, int stream) : RequestVideo(channel, stream) {
    setCommand(ImspStartVideo);
}

RequestStopVideo::RequestStopVideo(int channel, int stream) : RequestVideo(channel, stream) {
    setCommand(ImspStopVideo);
}

// ---- Camera ----

void RequestCamera::buildCameraContent(const char* rootName) {
    buildXml(rootName, "utf-16", [this](TiXmlElement* root) { addNumber(root, "ChannelNo", channel_); });
}

RequestCameraInfo::RequestCameraInfo(int channel) : RequestCamera(channel) { setCommand(ImspCameraInfo); }

RequestCameraStatus::RequestCameraStatus(int channel) : RequestCamera(channel) { setCommand(ImspCameraStatus); }

// ---- Search ----

void RequestSearchChannels::buildChannelsContent(const char* rootName) {
    buildXml(rootName, "utf-8", [this](TiXmlElement* root) {
        addText(root, "StreamSessionID", streamSessionId_.c_str());
        auto* channels = new TiXmlElement("Channels");
        root->LinkEndChild(channels);
        for (int bit = 0; bit < 32; ++bit) {
            if (channelMask_ & (1u << bit)) {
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

RequestSearchCommand::RequestSearchCommand(const char* streamSessionId, unsigned searchCommand, int speed,
                                           int64_t time)
    : streamSessionId_(copyText(streamSessionId)),
      searchCommand_(searchCommand),
      searchCommandName_(pravikSearchCommandName(searchCommand)),
      time_(time),
      speed_(speed) {
    setCommand(ImspSearchCommand);
}

void RequestSearchCommand::buildContent() {
    buildXml("NSearchCommand", "utf-8", [this](TiXmlElement* root) {
        addText(root, "StreamSessionID", streamSessionId_.c_str());
        addText(root, "SearchCommand", searchCommandName_.c_str());
        if (searchCommand_ == PravikPlayForward || searchCommand_ == PravikPlayBackward ||
            searchCommand_ == PravikSetSpeed) {
            addNumber(root, "Speed", speed_);
        }
        if (searchCommand_ == PravikSeekTime) {
            addNumber(root, "SeekTime", wireSeconds(time_));
            addText(root, "SeekOption", "ForwardNearstTime");
        }
        if (searchCommand_ == PravikStepBackward) {
            addText(root, "SkipMode", "KeyFrame");
        }
    });
}

RequestRecordData::RequestRecordData(const char* streamSessionId, int channel, int64_t startTime, int64_t endTime,
                                     uint8_t resolution)
    : streamSessionId_(copyText(streamSessionId)),
      channel_(channel),
      startTime_(startTime),
      endTime_(endTime),
      resolution_(resolution),
      resolutionName_(pravikResolutionName(resolution)) {
    setCommand(ImspGetRecordData);
}

void RequestRecordData::buildContent() {
    buildXml("NGetRecordData", "utf-8", [this](TiXmlElement* root) {
        addText(root, "StreamSessionID", streamSessionId_.c_str());
        addNumber(root, "ChannelNo", channel_);
        addNumber(root, "StartTime", wireSeconds(startTime_));
        addNumber(root, "EndTime", wireSeconds(endTime_));
        addText(root, "Resolution", resolutionName_.c_str());
    });
}

// ---- PTZ ----

RequestPtz::RequestPtz(int channel, const char* commandType, int speed, int command)
    : channel_(channel), commandType_(copyText(commandType)), speed_(speed), ptzCommand_(command) {
    setCommand(ImspPtzCommand);
}

void RequestPtz::buildContent() {
    buildXml("NPTZCommand", "utf-8", [this](TiXmlElement* root) {
        addNumber(root, "ChannelNo", channel_);
        addText(root, "CommandType", commandType_.c_str());
        if (speed_ != -1) {
            addNumber(root, "Speed", speed_);
        }
        if (ptzCommand_ != -1) {
            addNumber(root, "Command", ptzCommand_);
        }
    });
}
