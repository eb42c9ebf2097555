#pragma once

// The Pravik requests: one class per command, each complete when its
// constructor returns. KeepAlive and NDeviceInfo have no content and are
// plain IMSPRequest objects completed with setCommand.

#include <cstdint>
#include <string>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/imspcommand.h"

namespace Pravik {

// SearchCommand texts by code; empty for an unknown code.
const char* pravikSearchCommandName(unsigned code);
// Resolution texts by code; empty for an unknown code.
const char* pravikResolutionName(uint8_t code);

enum PravikSearchCode : unsigned {
    PravikPlayForward = 0,
    PravikPlayBackward = 1,
    PravikStepForward = 2,
    PravikStepBackward = 3,
    PravikStop = 4,
    PravikSeekTime = 5,
    PravikSetSpeed = 6,
};

class RequestLogin : public IMSPRequest {
public:
    RequestLogin(const char* userName, const char* password);
    ~RequestLogin() override;
    void buildContent() override;

private:
    std::string m_userName;
    std::string m_password;
};

class RequestLoginSession : public IMSPRequest {
public:
    RequestLoginSession(const char* masterSessionId, const char* sessionType);
    void buildContent() override;

private:
    std::string m_masterSessionId;
    std::string m_sessionType;
};

// NStartVideo and NStopVideo share their content; only the root differs.
class RequestVideo : public IMSPRequest {
protected:
    RequestVideo(int channel, int stream) : m_channel(channel), m_stream(stream) {}
    void buildVideoContent(const char* root);

private:
    int m_channel;
    int m_stream;
};

class RequestStartVideo : public RequestVideo {
public:
    RequestStartVideo(int channel, int stream);
    void buildContent() override { buildVideoContent("NStartVideo"); }
};

class RequestStopVideo : public RequestVideo {
public:
    RequestStopVideo(int channel, int stream);
    void buildContent() override { buildVideoContent("NStopVideo"); }
};

// NCameraInfo and NCameraStatus: one channel, declared as utf-16.
class RequestCamera : public IMSPRequest {
protected:
    explicit RequestCamera(int channel) : m_channel(channel) {}
    void buildCameraContent(const char* root);

private:
    int m_channel;
};

class RequestCameraInfo : public RequestCamera {
public:
    explicit RequestCameraInfo(int channel);
    void buildContent() override { buildCameraContent("NCameraInfo"); }
};

class RequestCameraStatus : public RequestCamera {
public:
    explicit RequestCameraStatus(int channel);
    void buildContent() override { buildCameraContent("NCameraStatus"); }
};

// NStartSearch and NStopSearch: the stream session and a channel list.
class RequestSearchChannels : public IMSPRequest {
protected:
    RequestSearchChannels(const char* streamSessionId, int channelMask)
        : m_streamSessionId(streamSessionId ? streamSessionId : ""),
          m_channelMask(static_cast<uint32_t>(channelMask)) {}
    void buildChannelsContent(const char* root);

private:
    std::string m_streamSessionId;
    uint32_t m_channelMask;
};

class RequestStartSearch : public RequestSearchChannels {
public:
    RequestStartSearch(const char* streamSessionId, int channelMask);
    void buildContent() override { buildChannelsContent("NStartSearch"); }
};

class RequestStopSearch : public RequestSearchChannels {
public:
    RequestStopSearch(const char* streamSessionId, int channelMask);
    void buildContent() override { buildChannelsContent("NStopSearch"); }
};

class RequestSearchCommand : public IMSPRequest {
public:
    RequestSearchCommand(const char* streamSessionId, unsigned searchCommand, int speed, int64_t time);
    void buildContent() override;

private:
    std::string m_streamSessionId;
    unsigned m_searchCommand;
    std::string m_searchCommandName;
    int64_t m_time;
    int m_speed;
};

class RequestRecordData : public IMSPRequest {
public:
    RequestRecordData(const char* streamSessionId, int channel, int64_t startTime, int64_t endTime, uint8_t resolution);
    void buildContent() override;

private:
    std::string m_streamSessionId;
    int m_channel;
    int64_t m_startTime;
    int64_t m_endTime;
    std::string m_resolutionName;
};

class RequestPtz : public IMSPRequest {
public:
    // speed or command -1: the element is left out.
    RequestPtz(int channel, const char* commandType, int speed, int command);
    void buildContent() override;

private:
    int m_channel;
    std::string m_commandType;
    int m_speed;
    int m_ptzCommand;
};

}  // namespace Pravik
