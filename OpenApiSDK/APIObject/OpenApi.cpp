/*
 * Gates the client functions on one running client object: a call reaches the object only between
 * the end of OpenApi_Create and the start of OpenApi_Destroy, and is otherwise dropped or, where a
 * completion function is passed, answered by running that at once. Start and stop take a mutex,
 * while the other calls read only two atomics and so do not wait here for a start or stop.
 * Arguments are passed on, at times reordered or with a fixed value added.
 */
#include "OpenApiSDK/APIObject/OpenApi.h"

#include <atomic>

#include "OpenApiSDK/APIObject/APIObject.h"
#include "basekit/thread/Mutex.h"

namespace {

// The client object is made once and never freed: threads that report late
// may still hold it.
std::atomic<APIObject*> g_client{nullptr};
// True from the end of init to the start of uninit. It is kept apart from g_client because that
// pointer stays set after a stop.
std::atomic<bool> g_running{false};
// Serialises the client's start and stop (OpenApi_Create, OpenApi_Destroy);
// taken before every lock those calls take in the layers below.
Mutex g_lifecycleMutex;

// Callers keep the returned pointer and do not ask twice, so a stop in between cannot turn it into
// null. The client may already be stopping while such a call runs; the pointer stays valid because
// the object is not freed.
APIObject* Running() { return g_running.load() ? g_client.load() : nullptr; }

// A play command to the running client; with none, `listed` runs at once.
void ToClientListed(const std::function<void()>& listed, const std::function<void(APIObject&)>& call) {
    if (APIObject* client = Running()) {
        call(*client);
    } else if (listed) {
        listed();
    }
}

}  // namespace

// The tests' view of the running client object, declared in their support
// code only: nothing in the product reaches the object but through the
// client functions.
APIObject* OpenApi_InstanceForTest() { return Running(); }

void OpenApi_Create() {
    LocalMutex lock(g_lifecycleMutex);
    if (g_running.load()) {
        return;
    }
    APIObject* client = g_client.load();
    if (client == nullptr) {
        client = new APIObject();
        g_client = client;
    }
    // Runs on each start, also when the object is left from an earlier run. The flag goes up only
    // afterwards, so no call reaches a client whose init has not returned.
    client->init();
    g_running = true;
}

void OpenApi_Destroy() {
    LocalMutex lock(g_lifecycleMutex);
    // The flag drops before uninit, so calls that begin from here on no longer reach the client
    // while it stops. The exchange also makes a second stop, or one without a start, return here,
    // so uninit runs at most once for each init.
    if (!g_running.exchange(false)) {
        return;
    }
    g_client.load()->uninit();
}

const char* OpenApi_GetVersion() { return "1.4"; }

int OpenApi_SetCallback(OpenApiCallbackFunc callback, void* context) {
    if (APIObject* client = Running()) {
        client->setCallback(callback, context);
    }
    return 0;
}

int OpenApi_Connect(int modelId, const char* host, int port, const char* user, const char* password) {
    if (APIObject* client = Running()) {
        client->setConnectionInfo(modelId, host, port, user, password);
        client->connect();
    }
    return 0;
}

int OpenApi_Disconnect() {
    if (APIObject* client = Running()) {
        client->disconnect();
    }
    return 0;
}

int OpenApi_OpenLive(int mode) {
    if (APIObject* client = Running()) {
        // Only 1 gives true; 0, 2 or a negative mode all give false.
        client->openLiveSession(mode == 1);
    }
    return 0;
}

int OpenApi_SetChannelMask(int bank, unsigned mask, int streamFlag) {
    if (APIObject* client = Running()) {
        client->setChannelMask(DIRA_STREAM_VIDEO, bank, mask, streamFlag);
    }
    return 0;
}

int OpenApi_SetChannelSelection(const ChannelSelection& channels, int streamFlag) {
    if (APIObject* client = Running()) {
        client->setChannels(DIRA_STREAM_VIDEO, channels, streamFlag);
    }
    return 0;
}

int OpenApi_SetAudioChannelMask(int bank, unsigned mask) {
    if (APIObject* client = Running()) {
        client->setChannelMask(DIRA_STREAM_AUDIO, bank, mask, -1);
    }
    return 0;
}

int OpenApi_CloseLive() {
    if (APIObject* client = Running()) {
        client->closeLiveSession();
    }
    return 0;
}

int OpenApi_OpenSearch() {
    if (APIObject* client = Running()) {
        client->openSearchSession();
    }
    return 0;
}

int OpenApi_SetSearchMask(int bank, unsigned mask) {
    if (APIObject* client = Running()) {
        // The same client call as for live video. It does not name the session, so a search mask
        // differs here only in the fixed -1 passed as stream flag.
        client->setChannelMask(DIRA_STREAM_VIDEO, bank, mask, -1);
    }
    return 0;
}

int OpenApi_SetSearchSelection(const ChannelSelection& channels) {
    if (APIObject* client = Running()) {
        client->setChannels(DIRA_STREAM_VIDEO, channels, -1);
    }
    return 0;
}

int OpenApi_SearchJump(int year, int month, int day, int hour, int minute, int second) {
    if (APIObject* client = Running()) {
        client->setSearchDateTime(year, month, day, hour, minute, second, 0);
    }
    return 0;
}

int OpenApi_PlayCommand(unsigned command, void*) { return OpenApi_PlayCommandListed(command, {}); }

int OpenApi_PlayCommandListed(unsigned command, const std::function<void()>& listed) {
    // The lambda may hold its captures by reference because ToClientListed calls it before
    // returning or not at all.
    ToClientListed(listed, [&](APIObject& client) { client.searchCommand(command, listed); });
    return 0;
}

int OpenApi_AfterSearchCommands(const std::function<void()>& done) {
    if (APIObject* client = Running()) {
        client->afterSearchCommands(done);
    } else if (done) {
        // With no running client there is nothing to wait for, so `done` runs before this function
        // returns.
        done();
    }
    return 0;
}

int OpenApi_PTZControl(int command, int channel) {
    if (APIObject* client = Running()) {
        // The client takes the channel first, the reverse of this function's order; both are ints,
        // so a swap would compile unnoticed.
        client->controlPTZ(channel, command, 1.0f);
    }
    return 0;
}

int OpenApi_PresetControl(int action, unsigned preset, int channel) {
    if (APIObject* client = Running()) {
        client->controlPreset(channel, action, preset);
    }
    return 0;
}

int OpenApi_RelayControl(int relay, bool on) {
    if (APIObject* client = Running()) {
        client->controlRelay(relay, on);
    }
    return 0;
}

int OpenApi_RequestRecordDay(int year, int month) {
    if (APIObject* client = Running()) {
        client->requestRecordDay(year, month);
    }
    return 0;
}

int OpenApi_RequestRecordMinute(int year, int month, int day) {
    if (APIObject* client = Running()) {
        client->requestRecordMinute(year, month, day);
    }
    return 0;
}

int OpenApi_RequestEventCalendar() {
    if (APIObject* client = Running()) {
        client->requestEventCalendar();
    }
    return 0;
}

int OpenApi_RequestEventList(_DIRA_SYSTEMTIME from, unsigned mask1, unsigned mask2, int count) {
    if (APIObject* client = Running()) {
        client->requestEventList(from, mask1, mask2, count);
    }
    return 0;
}

int OpenApi_EventListContinue(int value, bool flag) {
    if (APIObject* client = Running()) {
        client->requestEventListContinue(value, flag);
    }
    return 0;
}

int OpenApi_CloseSearch() {
    if (APIObject* client = Running()) {
        client->closeSearchSession();
    }
    return 0;
}

int OpenApi_OpenSetup() {
    if (APIObject* client = Running()) {
        client->openSetupSession();
    }
    return 0;
}

int OpenApi_ExitSetup() {
    if (APIObject* client = Running()) {
        client->exitSetupSession();
    }
    return 0;
}

int OpenApi_SetupClicked(int x, int y) {
    if (APIObject* client = Running()) {
        client->setupClicked(x, y);
    }
    return 0;
}
