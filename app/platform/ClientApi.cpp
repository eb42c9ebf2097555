/*
 * Forwards the windows' client calls to the global OpenApi_ functions. OpenApiClient has no fields
 * of its own, so two instances would drive the same client, and create() or destroy() on one
 * counts for both. Arguments go through unchecked, and no result comes back from these calls.
 */
#include "app/platform/ClientApi.h"

#include "OpenApiSDK/APIObject/OpenApi.h"

namespace platform {

void OpenApiClient::create() { OpenApi_Create(); }
void OpenApiClient::destroy() { OpenApi_Destroy(); }
void OpenApiClient::setCallback(OpenApiCallbackFunc callback, void* context) { OpenApi_SetCallback(callback, context); }
void OpenApiClient::connect(int modelId, const std::string& host, int port, const std::string& user,
                            const std::string& password) {
    // The pointers from c_str() belong to the caller's strings and are good only while those live
    // unchanged.
    OpenApi_Connect(modelId, host.c_str(), port, user.c_str(), password.c_str());
}
void OpenApiClient::disconnect() { OpenApi_Disconnect(); }
void OpenApiClient::openLive(int mode) { OpenApi_OpenLive(mode); }
void OpenApiClient::setChannelSelection(const ChannelSelection& channels, int streamFlag) {
    OpenApi_SetChannelSelection(channels, streamFlag);
}
void OpenApiClient::closeLive() { OpenApi_CloseLive(); }
void OpenApiClient::ptzControl(int action, int channel) { OpenApi_PTZControl(action, channel); }
void OpenApiClient::openSearch() { OpenApi_OpenSearch(); }
void OpenApiClient::setSearchSelection(const ChannelSelection& channels) { OpenApi_SetSearchSelection(channels); }
void OpenApiClient::closeSearch() { OpenApi_CloseSearch(); }
void OpenApiClient::searchJump(int year, int month, int day, int hour, int minute, int second) {
    OpenApi_SearchJump(year, month, day, hour, minute, second);
}
void OpenApiClient::playCommand(unsigned command, const std::function<void()>& listed) {
    // An empty std::function tests false, so passing nullptr as listed takes the plain call below,
    // and a lambda takes this one.
    if (listed) {
        OpenApi_PlayCommandListed(command, listed);
    } else {
        OpenApi_PlayCommand(command, nullptr);
    }
}
void OpenApiClient::afterSearchCommands(const std::function<void()>& done) { OpenApi_AfterSearchCommands(done); }
// Year and month are 16 bits wide here, unlike the ints of requestRecordMinute(): an int of -1
// would arrive as 65535.
void OpenApiClient::requestRecordDay(uint16_t year, uint16_t month) { OpenApi_RequestRecordDay(year, month); }
void OpenApiClient::requestRecordMinute(int year, int month, int day) { OpenApi_RequestRecordMinute(year, month, day); }

}  // namespace platform
