#pragma once

// The client functions the windows call, behind an interface so that the
// windows can be driven without a DVR.

#include <cstdint>
#include <functional>
#include <string>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "OpenApiSDK/APIObject/APICallbackItem.h"

namespace platform {

class IClientApi {
public:
    virtual ~IClientApi() = default;
    virtual void create() = 0;
    virtual void destroy() = 0;
    virtual void setCallback(OpenApiCallbackFunc callback, void* context) = 0;
    virtual void connect(int modelId, const std::string& host, int port, const std::string& user,
                         const std::string& password) = 0;
    virtual void disconnect() = 0;
    virtual void openLive(int mode) = 0;
    // The whole live selection at once.
    virtual void setChannelSelection(const ChannelSelection& channels, int streamFlag) = 0;
    virtual void closeLive() = 0;
    virtual void ptzControl(int action, int channel) = 0;
    virtual void openSearch() = 0;
    // The whole search selection at once.
    virtual void setSearchSelection(const ChannelSelection& channels) = 0;
    virtual void closeSearch() = 0;
    virtual void searchJump(int year, int month, int day, int hour, int minute, int second) = 0;
    // A play command code (PlayCommand.h): a play, the pause or a step.
    // `listed`, when given, runs once on the calling thread, at the moment
    // that divides the pause reports older than the command from the later
    // ones (OpenApi_PlayCommandListed).
    virtual void playCommand(unsigned command, const std::function<void()>& listed) = 0;
    // `done` runs once, on any thread, once the client has carried out every
    // search command asked for before (OpenApi_AfterSearchCommands).
    virtual void afterSearchCommands(const std::function<void()>& done) = 0;
    virtual void requestRecordDay(uint16_t year, uint16_t month) = 0;
    virtual void requestRecordMinute(int year, int month, int day) = 0;
};

// The process's client object through the OpenApi_ functions.
class OpenApiClient final : public IClientApi {
public:
    void create() override;
    void destroy() override;
    void setCallback(OpenApiCallbackFunc callback, void* context) override;
    void connect(int modelId, const std::string& host, int port, const std::string& user,
                 const std::string& password) override;
    void disconnect() override;
    void openLive(int mode) override;
    void setChannelSelection(const ChannelSelection& channels, int streamFlag) override;
    void closeLive() override;
    void ptzControl(int action, int channel) override;
    void openSearch() override;
    void setSearchSelection(const ChannelSelection& channels) override;
    void closeSearch() override;
    void searchJump(int year, int month, int day, int hour, int minute, int second) override;
    void playCommand(unsigned command, const std::function<void()>& listed) override;
    void afterSearchCommands(const std::function<void()>& done) override;
    void requestRecordDay(uint16_t year, uint16_t month) override;
    void requestRecordMinute(int year, int month, int day) override;
};

}  // namespace platform
