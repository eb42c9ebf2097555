#pragma once

// The one client object behind the client functions. It starts the site agent
// with its three client managers, the 64 frame decoders and the audio decoder
// thread; keeps the callback, the channel selection, the viewing mode, the
// search time and the connection parameters; hands requests to the site
// agent; and turns every report that comes back into a callback record,
// delivered on the reporting thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "OpenApiSDK/APIObject/APICallbackItem.h"
#include "OpenApiSDK/APIObject/ILiveClientManagerListener.h"
#include "OpenApiSDK/APIObject/INetworkAgentListener.h"
#include "OpenApiSDK/APIObject/ISearchClientListener.h"
#include "OpenApiSDK/APIObject/ISetupClientManagerListener.h"
#include "basekit/thread/Mutex.h"
#include "mediakit/IAudioDecoderThreadListener.h"
#include "mediakit/codec/CodecInfo.h"
#include "mediakit/decoder/IFrameDecoderListener.h"

class AudioDecoderThread;
class DecodeManager;
class NetworkAgent;

class APIObject final : public INetworkAgentListener,
                        public ILiveClientManagerListener,
                        public ISearchClientListener,
                        public ISetupClientManagerListener,
                        public IFrameDecoderListener,
                        public IAudioDecoderThreadListener {
public:
    enum ViewingMode : int32_t { ModeNone = 0, ModeLive = 1, ModeSearch = 2 };

    // Channels of the record-minute table and bytes of it.
    static constexpr int kTableChannels = 64;
    static constexpr size_t kTableBytes = size_t{kTableChannels} * DIRA_MINUTES_PER_DAY;
    // Entries copied from one event list or event calendar report at most.
    static constexpr int kMaxListEntries = 65536;

    APIObject();
    ~APIObject();

    // Starts the site agent, the frame decoders and the audio decoder thread;
    // nothing when they run already.
    void init();
    // Disconnects and stops every thread that init started.
    void uninit();
    bool isInitialized() const { return _initialized.load(); }

    void setCallback(OpenApiCallbackFunc callback, void* context);
    void setConnectionInfo(int modelId, const char* host, int port, const char* user, const char* password);
    void connect();
    void disconnect();
    void openLiveSession(bool param);
    void closeLiveSession();
    void openSearchSession();
    void closeSearchSession();
    // One word of the video selection (bank 0: channels 0-31, else 32-63); the
    // other channels keep theirs.
    bool setChannelMask(int streamType, int bank, unsigned mask, int streamFlag);
    // The whole selection at once: one decoder reset and one request to the
    // back-end, never a selection half changed in between.
    bool setChannels(int streamType, const ChannelSelection& channels, int streamFlag);
    bool setSearchDateTime(int year, int month, int day, int hour, int minute, int second, int mode);
    // A command code (PlayCommand.h), turned here, once, into the play, the
    // pause or the step it stands for. `listed` runs once, on this thread, at
    // the moment that orders the command against the pause reports
    // (SearchClientManager), or at once when the command is not listed.
    void searchCommand(unsigned command, const std::function<void()>& listed = {});
    // `done` runs once every search command asked for before has been carried
    // out (NetworkAgent::afterSearchCommands); at once when none can be.
    void afterSearchCommands(std::function<void()> done);
    bool requestRecordDay(int year, int month);
    bool requestRecordMinute(int year, int month, int day);
    void requestEventCalendar();
    void requestEventList(_DIRA_SYSTEMTIME from, unsigned mask1, unsigned mask2, int count);
    void requestEventListContinue(int value, bool flag);
    void controlPTZ(int channel, int command, float speed);
    void controlPreset(int channel, int action, unsigned preset);
    void controlRelay(int relay, bool on);
    void openSetupSession();
    void exitSetupSession();
    void setupClicked(int x, int y);
    void requestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME time);

    // The client state, for tests and diagnostics.
    int32_t viewingMode() const { return _viewingMode.load(); }
    ChannelSelection selection();
    _DIRA_SYSTEMTIME searchTime();
    DecodeManager* decodeManager() const { return _decodeManager; }
    // Copies row c (1440 bytes) of the record-minute table.
    void copyRecordMinuteRow(int channel, uint8_t* out);

    // The codec description live audio of a codec id is decoded with.
    static CodecInfo audioCodecInfo(eDIRACodecID codec);

    // INetworkAgentListener
    void mainSessionConnected() override;
    void mainSessionConnectFailed() override;
    void mainSessionDisconnected() override;
    void liveSessionConnected() override;
    void liveSessionConnectFailed() override;
    void liveSessionDisconnected() override;
    void searchSessionConnected() override;
    void searchSessionConnectFailed() override;
    void searchSessionDisconnected() override;
    void setupSessionConnected() override;
    void setupSessionConnectFailed() override;
    void setupSessionDisconnected() override;

    // ILiveClientManagerListener
    void motionEventReceived(unsigned mask) override;
    void sensorEventReceived(unsigned mask) override;
    void relayStatusReceived(sRelayInfo relay) override;
    void relayListReceived(sRelayList relays) override;
    void videoFrameReceived(eDIRACodecID codec, unsigned channel, const uint8_t* data, int size) override;
    void audioFrameReceived(eDIRACodecID codec, const uint8_t* data, int size) override;
    void liveSessionClosed(int reason) override;
    bool cameraCovertReceived(uint8_t channel, bool covert) override;

    // ISearchClientListener
    void searchVideoFrameReceived(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                                  int size, bool isKey, int width, int height) override;
    void searchReferenceFrameReceived(eDIRACodecID codec, unsigned channel, const uint8_t* data, int size) override;
    void searchAudioFrameReceived(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                                  int size) override;
    void recordDayReceived(uint16_t year, uint8_t month, uint32_t dayMask) override;
    void recordMinuteReceived(uint16_t year, uint8_t month, uint8_t day, uint8_t channelCount, const uint8_t* table,
                              int sectionCount) override;
    void pauseReasonReceived(int reason) override;
    void eventListReceived(unsigned long listenerId, const DIRA_EventListElement* elements, int count, bool flag1,
                           bool flag2) override;
    void eventCalendarReceived(unsigned long listenerId, const _DIRA_SYSTEMTIME* dates, int count) override;
    void searchSessionClosed(int reason) override;
    void sectionCountReceived(unsigned long listenerId, unsigned count) override;

    // ISetupClientManagerListener
    void setupSessionClosed(int reason) override;
    void osdImageReceived(const uint8_t* data, int size, int width, int height) override;
    void osdSizeInfoReceived(int v1, int v2, int v3, int v4, int v5, int v6) override;

    // IFrameDecoderListener
    void decodedFrameReceived(int channel, int width, int height, uint8_t* pixels, int size, bool hasTime,
                              _DIRA_SYSTEMTIME time) override;

    // IAudioDecoderThreadListener
    void decodedAudioReceived(const void* pcm, int byteCount, int sampleRate, int bitsPerSample, bool mono) override;

    // Whether any of the first 10 bytes of a block is not zero.
    static bool hasNonZeroHead(const uint8_t* block);
    // Hands a record to the registered callback.
    void sendCallback(_APICallbackItem* item);

    APIObject(const APIObject&) = delete;
    APIObject& operator=(const APIObject&) = delete;

private:
    struct Callback {
        OpenApiCallbackFunc function = nullptr;
        void* context = nullptr;
    };

    // Requests need the site agent and the media objects that init makes.
    bool ready() const { return _networkAgent != nullptr && _decodeManager != nullptr; }
    // Hands `push` the `listed` to give the site agent when the search
    // session is up; `listed` runs once either way.
    void pushPlayCommand(const std::function<void()>& listed,
                         const std::function<void(const std::function<void()>&)>& push);
    // What a session report tells: the one table of event codes turns each
    // into its record.
    enum class SessionReport : uint8_t { Connected, ConnectFailed, Disconnected };
    void sessionReport(int kind, SessionReport report);
    Callback currentCallback();
    void sendNetworkEvent(int code);
    // A connect failure's event, with the reason the site agent read from the back-end.
    void sendConnectFailed(int code);
    void sendSiteInfo();
    // Whether a channel selection can be sent: the main session and the
    // session of the viewing mode (live, else search) are connected.
    bool selectionSessionUp(bool live);
    // Changes the selection (video: by change, from the selection held then;
    // the decoders reset for shownChannels) and sends it.
    bool select(int streamType, int streamFlag, const std::function<ChannelSelection(const ChannelSelection&)>& change,
                int shownChannels);
    // Hands the selection to the back-end of the viewing mode.
    void sendSelection(int streamType, const ChannelSelection& channels, bool live, int streamFlag);
    // Whether a frame of the channel is wanted: chosen, and one the frame decoders have.
    bool channelSelected(unsigned channel);

    NetworkAgent* _networkAgent = nullptr;
    DecodeManager* _decodeManager = nullptr;
    AudioDecoderThread* _audioDecoderThread = nullptr;

    Mutex _callbackMutex;
    Callback _callback GUARDED_BY(_callbackMutex);

    // Read by the frame-delivering threads for each frame; changed whole, so a
    // frame is filtered by one whole selection, never half of each.
    Mutex _selectionMutex;
    ChannelSelection _selection GUARDED_BY(_selectionMutex);
    // Which session's pictures are wanted, set by opening the live or the
    // search session: the one gate for pictures. Live frames are dropped
    // while the search session is wanted and recorded ones while the live
    // session is; the desktop client keeps no gate of its own.
    std::atomic<int32_t> _viewingMode{ModeNone};

    // Guards the record-minute table (one report at a time).
    Mutex _tableMutex;
    std::unique_ptr<uint8_t[]> _recordMinuteTable GUARDED_BY(_tableMutex);

    // Guards the search time, the jump mode and the connection parameters,
    // which client functions on several threads may touch.
    Mutex _stateMutex;
    _DIRA_SYSTEMTIME _searchTime GUARDED_BY(_stateMutex){};
    int32_t _jumpMode GUARDED_BY(_stateMutex) = 0;
    int32_t _modelId GUARDED_BY(_stateMutex) = 0;
    std::string _host GUARDED_BY(_stateMutex);
    int32_t _port GUARDED_BY(_stateMutex) = 0;
    std::string _user GUARDED_BY(_stateMutex);
    std::string _password GUARDED_BY(_stateMutex);

    std::atomic<bool> _initialized{false};
};
