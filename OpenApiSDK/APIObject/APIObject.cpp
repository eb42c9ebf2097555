/*
 * Stands between the client's requests and the access layer's reports. Requests check ready() and,
 * where needed, the session, then go to the NetworkAgent; the answers come back as report methods
 * on this same object and leave as records through the one registered callback. Live and search
 * video and live audio first pass through DecodeManager and AudioDecoderThread and return as
 * decodedFrameReceived and decodedAudioReceived. The viewing mode and the channel selection decide
 * which video frames get that far. init has to precede the requests, and the mutexes used here are
 * released before the callback runs.
 */
#include "OpenApiSDK/APIObject/APIObject.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "OpenApiSDK/APIObject/NetworkAgent.h"
#include "OpenApiSDK/APIObject/PlayCommand.h"
#include "basekit/Date.h"
#include "basekit/logging/Log.h"
#include "mediakit/AudioDecoderThread.h"
#include "mediakit/codec/AudioDecoders.h"
#include "mediakit/decoder/DecodeManager.h"

namespace {

// init puts this selection back each time it takes effect; only video calls to select change it
// afterwards.
constexpr ChannelSelection kInitialSelection = ChannelSelection::Range(0, 16);
// Must not exceed the Channels array of _CallbackItem_SiteInfo, which sendSiteInfo fills up to
// this count.
constexpr int kMaxSiteChannels = 128;
// Matches the Relays array of _CallbackItem_RelayList, so a capped count never points past it.
constexpr uint8_t kMaxRelays = 16;

// clear alone would leave the characters in the buffer, and a plain memset before it could be
// optimised away. The zeroing has to come first, because after clear the size is 0.
void Wipe(std::string& text) {
    if (!text.empty()) {
        explicit_bzero(text.data(), text.size());
    }
    text.clear();
}

// Names reach the windows as C texts: the last byte is always a terminator.
void TerminateRelayName(sRelayInfo& relay) { relay.szName[sizeof(relay.szName) - 1] = '\0'; }

// What a session report becomes: an event code, or one of these.
constexpr int kSiteInfo = -1;  // the site description record
// Both markers are negative, so they cannot collide with the event codes, which start at 0.
constexpr int kNoEvent = -2;   // nothing

// By session kind (main, live, search, setup), then report (connected,
// connect failed, disconnected). A failed connect's event carries why.
constexpr int kSessionEvents[4][3] = {
    {API_EVENT_MAIN_CONNECTED, API_EVENT_MAIN_CONNECT_FAILED, API_EVENT_MAIN_DISCONNECTED},
    {kSiteInfo, API_EVENT_LIVE_CONNECT_FAILED, API_EVENT_LIVE_DISCONNECTED},
    {kSiteInfo, API_EVENT_SEARCH_CONNECT_FAILED, API_EVENT_SEARCH_DISCONNECTED},
    {API_EVENT_SETUP_CONNECTED, API_EVENT_SETUP_CONNECT_FAILED, kNoEvent},
};

}  // namespace

APIObject::APIObject() = default;

// uninit comes first, so that the agent and the decoders, which report to this object, are shut
// down before they are destroyed. On an object that never saw init, uninit returns at once and the
// deletes meet null pointers.
APIObject::~APIObject() {
    uninit();
    NetworkAgent::destroyInstance();
    delete _decodeManager;
    delete _audioDecoderThread;
    LocalMutex lock(_stateMutex);
    Wipe(_password);
}

// A repeated call does nothing until uninit has run. After that, init may run again and reuses the
// decode manager and audio thread that uninit stopped but did not delete.
void APIObject::init() {
    if (_initialized.load()) {
        return;
    }
    DIRA_RegisterFamilies();
    _networkAgent = NetworkAgent::getInstance();
    // The agent takes four receivers, and this object serves as all of them.
    _networkAgent->init(this, this, this, this);
    if (_decodeManager == nullptr) {
        _decodeManager = new DecodeManager();
    }
    _decodeManager->init(this);
    if (_audioDecoderThread == nullptr) {
        _audioDecoderThread = new AudioDecoderThread();
    }
    _audioDecoderThread->start(this);
    {
        LocalMutex lock(_selectionMutex);
        _selection = kInitialSelection;
    }
    _viewingMode = ModeNone;
    {
        LocalMutex lock(_tableMutex);
        // make_unique zeroes the array, so a new init also drops the minutes of an earlier run.
        _recordMinuteTable = std::make_unique<uint8_t[]>(kTableBytes);
    }
    // Set last, because uninit goes by this flag alone and then uses the agent, the decode manager
    // and the audio thread without null checks.
    _initialized = true;
}

void APIObject::uninit() {
    // The exchange lets just one caller through, even when two threads call uninit together.
    if (!_initialized.exchange(false)) {
        return;
    }
    // The agent goes first, since its reports push frames into the two decoders shut down after
    // it.
    _networkAgent->uninit();
    _decodeManager->release();
    _audioDecoderThread->stop();
}

// Function and context change under one lock, so a report never pairs a new function with an old
// context. A null function turns delivery off.
void APIObject::setCallback(OpenApiCallbackFunc callback, void* context) {
    LocalMutex lock(_callbackMutex);
    _callback.function = callback;
    _callback.context = context;
}

APIObject::Callback APIObject::currentCallback() {
    LocalMutex lock(_callbackMutex);
    return _callback;
}

// The callback is called on a copy, with no lock held, so it may itself call setCallback or issue
// requests. A callback replaced at that moment can still receive this record. Without a callback
// the record is silently dropped.
void APIObject::sendCallback(_APICallbackItem* item) {
    const Callback callback = currentCallback();
    if (callback.function != nullptr && item != nullptr) {
        callback.function(item, callback.context);
    }
}

// Looks at the first ten bytes only, so the block must hold at least ten; data that starts after
// ten zeros counts as empty.
bool APIObject::hasNonZeroHead(const uint8_t* block) {
    if (block == nullptr) {
        return false;
    }
    for (int i = 0; i < 10; ++i) {
        if (block[i] != 0) {
            return true;
        }
    }
    return false;
}

ChannelSelection APIObject::selection() {
    LocalMutex lock(_selectionMutex);
    return _selection;
}

_DIRA_SYSTEMTIME APIObject::searchTime() {
    LocalMutex lock(_stateMutex);
    return _searchTime;
}

// Writes one row of 1440 minutes, which out must have room for; channel 2 starts at byte 2880 of
// the table. A bad channel leaves out untouched, while a table not yet made gives a row of zeros.
void APIObject::copyRecordMinuteRow(int channel, uint8_t* out) {
    if (out == nullptr || channel < 0 || channel >= kTableChannels) {
        return;
    }
    LocalMutex lock(_tableMutex);
    if (_recordMinuteTable) {
        std::memcpy(out, _recordMinuteTable.get() + size_t(channel) * DIRA_MINUTES_PER_DAY, DIRA_MINUTES_PER_DAY);
    } else {
        std::memset(out, 0, DIRA_MINUTES_PER_DAY);
    }
}

// ---- requests ----

void APIObject::setConnectionInfo(int modelId, const char* host, int port, const char* user, const char* password) {
    // Only stores the values; connect reads them later. Null texts become empty ones, as a
    // std::string must not be built from null.
    LocalMutex lock(_stateMutex);
    _modelId = modelId;
    _host = host != nullptr ? host : "";
    _port = port;
    _user = user != nullptr ? user : "";
    // Zeroed before the assignment, which could otherwise free or partly overwrite a buffer still
    // holding the old password.
    Wipe(_password);
    _password = password != nullptr ? password : "";
}

void APIObject::connect() {
    if (!ready()) {
        return;
    }
    int modelId = 0;
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    {
        // The values are copied out so that the agent is called without _stateMutex; reports and
        // other requests that need the mutex are then not blocked by the connect.
        LocalMutex lock(_stateMutex);
        modelId = _modelId;
        host = _host;
        port = _port;
        user = _user;
        password = _password;
    }
    _networkAgent->connect(static_cast<eDIRAModelID>(modelId), host.c_str(), port, user.c_str(), password.c_str());
    // Only the local copy is wiped; the member stays, so connect can be called again without new
    // connection data.
    Wipe(password);
}

void APIObject::disconnect() {
    if (ready()) {
        _networkAgent->disconnect();
    }
}

void APIObject::openLiveSession(bool param) {
    if (!ready()) {
        return;
    }
    // The mode changes before the search session is closed, so search frames still arriving are
    // refused by searchVideoFrameReceived and cannot refill the decoders just reset.
    _viewingMode = ModeLive;
    _decodeManager->resetAll();
    closeSearchSession();
    if (_networkAgent->isConnected(NetworkAgent::KindLive)) {
        // The session is already up and no new report will come, so the connected report is
        // repeated by hand; it sends the site description again.
        liveSessionConnected();
    } else {
        _networkAgent->openLiveSession(param ? 1 : 0);
    }
}

void APIObject::closeLiveSession() {
    if (!ready()) {
        return;
    }
    if (_networkAgent->isConnected(NetworkAgent::KindLive)) {
        _networkAgent->closeLiveSession();
    }
}

void APIObject::openSearchSession() {
    if (!ready()) {
        return;
    }
    // Mirrors openLiveSession: from here on videoFrameReceived refuses live frames, even before
    // the live session is closed below.
    _viewingMode = ModeSearch;
    _decodeManager->resetAll();
    {
        const Date today = Date::current();
        LocalMutex lock(_stateMutex);
        // The search position starts at midnight of today; clearing the whole record also zeroes
        // the fields that setSearchDateTime does not set.
        _searchTime = {};
        _searchTime.wYear = static_cast<uint16_t>(today.year());
        _searchTime.wMonth = static_cast<uint16_t>(today.month());
        _searchTime.wDay = static_cast<uint16_t>(today.day());
    }
    closeLiveSession();
    if (_networkAgent->isConnected(NetworkAgent::KindSearch)) {
        searchSessionConnected();
    } else {
        _networkAgent->openSearchSession();
    }
}

void APIObject::closeSearchSession() {
    if (!ready()) {
        return;
    }
    if (_networkAgent->isConnected(NetworkAgent::KindSearch)) {
        _networkAgent->closeSearchSession();
    }
}

// A selection needs the main session as well as the one of the current mode.
bool APIObject::selectionSessionUp(bool live) {
    return _networkAgent->isConnected(NetworkAgent::KindMain) &&
           _networkAgent->isConnected(live ? NetworkAgent::KindLive : NetworkAgent::KindSearch);
}

// The stream flag exists for live only; a search selection goes out without it.
void APIObject::sendSelection(int streamType, const ChannelSelection& channels, bool live, int streamFlag) {
    if (live) {
        _networkAgent->setLiveMask(streamType, channels, streamFlag);
    } else {
        _networkAgent->setSearchChannelMask(static_cast<eDIRAStreamType>(streamType), channels);
    }
}

// Bank 0 changes word 0, every other value word 1. The number of pictures shown comes from this
// mask alone, not from the whole selection: 0x0F gives 4, even if the other word has bits set.
bool APIObject::setChannelMask(int streamType, int bank, unsigned mask, int streamFlag) {
    // One word is replaced; the other channels keep whatever they hold then.
    const size_t word = bank == 0 ? 0 : 1;
    return select(
        streamType, streamFlag, [word, mask](const ChannelSelection& held) { return held.WithWord(word, mask); },
        std::popcount(mask));
}

// Replaces the whole selection, unlike setChannelMask, and counts all of its channels as shown.
bool APIObject::setChannels(int streamType, const ChannelSelection& channels, int streamFlag) {
    return select(
        streamType, streamFlag, [&channels](const ChannelSelection&) { return channels; },
        static_cast<int>(channels.Count()));
}

bool APIObject::select(int streamType, int streamFlag,
                       const std::function<ChannelSelection(const ChannelSelection&)>& change, int shownChannels) {
    if (!ready()) {
        return false;
    }
    // Every mode but live is handled as search, also ModeNone before a session was opened. If the
    // needed sessions are not up, the call returns false and the held selection stays as it was.
    const bool live = _viewingMode.load() == ModeLive;
    if (!selectionSessionUp(live)) {
        return false;
    }
    ChannelSelection channels;
    {
        LocalMutex lock(_selectionMutex);
        // Only the video stream changes the selection. For other streams change is not called and
        // the held channels are sent, so their channels follow the picture. The change runs under
        // the lock, so two calls that replace different words do not undo each other.
        if (streamType == DIRA_STREAM_VIDEO) {
            _selection = change(_selection);
        }
        channels = _selection;
    }
    if (streamType == DIRA_STREAM_VIDEO) {
        // The decoders are reset and given the new count before the request goes out, so pictures
        // of the new selection meet decoders that are ready for them.
        _decodeManager->resetAll();
        _decodeManager->setChannelCount(shownChannels);
    }
    sendSelection(streamType, channels, live, streamFlag);
    return true;
}

// Returns true once the jump has been handed to the agent. Without a search session nothing is
// stored, so searchTime() keeps the previous position.
bool APIObject::setSearchDateTime(int year, int month, int day, int hour, int minute, int second, int mode) {
    if (!ready()) {
        return false;
    }
    if (!_networkAgent->isConnected(NetworkAgent::KindSearch)) {
        return false;
    }
    _DIRA_SYSTEMTIME time;
    {
        LocalMutex lock(_stateMutex);
        _searchTime.wYear = static_cast<uint16_t>(year);
        _searchTime.wMonth = static_cast<uint16_t>(month);
        _searchTime.wDay = static_cast<uint16_t>(day);
        _searchTime.wHour = static_cast<uint16_t>(hour);
        _searchTime.wMinute = static_cast<uint16_t>(minute);
        _searchTime.wSecond = static_cast<uint16_t>(second);
        _jumpMode = mode;
        time = _searchTime;
    }
    // selection() takes its own mutex after _stateMutex is released, so the two are not nested
    // here; time is a copy for the same reason.
    _networkAgent->searchJump(selection(), time, static_cast<unsigned>(mode));
    return true;
}

// Makes sure that listed runs even when no command is pushed. If push calls once, listed runs at
// that point, and otherwise at the end, for example without a search session or for an unknown
// command. once refers to local variables, so it must be called before push returns and not be
// kept.
void APIObject::pushPlayCommand(const std::function<void()>& listed,
                                const std::function<void(const std::function<void()>&)>& push) {
    bool ran = false;
    const std::function<void()> once = [&] {
        ran = true;
        if (listed) listed();
    };
    if (ready() && _networkAgent->isConnected(NetworkAgent::KindSearch)) {
        push(once);
    }
    if (!ran && listed) listed();
}

// Commands that PlaySpeedOfCommand knows carry a direction and a speed; the others are pause and
// the two steps. An unknown command pushes nothing, and pushPlayCommand then runs listed itself.
void APIObject::searchCommand(unsigned command, const std::function<void()>& listed) {
    const std::optional<PlaySpeed> play = PlaySpeedOfCommand(command);
    pushPlayCommand(listed, [&](const std::function<void()>& once) {
        if (play && play->forward()) {
            _networkAgent->playForward(play->Speed(), once);
        } else if (play) {
            _networkAgent->playBackward(play->Speed(), once);
        } else if (command == kPlayCommandPause) {
            _networkAgent->searchPause(once);
        } else if (command == kPlayCommandStepForward) {
            _networkAgent->stepForward(once);
        } else if (command == kPlayCommandStepBackward) {
            _networkAgent->stepBackward(once);
        }
    });
}

// When not ready there is no command to wait for, so done runs at once on the caller's thread.
void APIObject::afterSearchCommands(std::function<void()> done) {
    if (!ready()) {
        if (done) done();
        return;
    }
    _networkAgent->afterSearchCommands(std::move(done));
}

// True means only that the request was passed on; the days come later through recordDayReceived.
bool APIObject::requestRecordDay(int year, int month) {
    if (!ready()) {
        return false;
    }
    if (!_networkAgent->isConnected(NetworkAgent::KindSearch)) {
        return false;
    }
    _networkAgent->requestRecordDay(year, month);
    return true;
}

// The answer arrives through recordMinuteReceived, which also refills the table read by
// copyRecordMinuteRow.
bool APIObject::requestRecordMinute(int year, int month, int day) {
    if (!ready()) {
        return false;
    }
    if (!_networkAgent->isConnected(NetworkAgent::KindSearch)) {
        return false;
    }
    _networkAgent->requestRecordMinute(year, month, day);
    return true;
}

// Returns nothing to the caller when no search session is up; otherwise eventCalendarReceived
// delivers the dates.
void APIObject::requestEventCalendar() {
    if (!ready()) {
        return;
    }
    if (_networkAgent->isConnected(NetworkAgent::KindSearch)) {
        _networkAgent->requestEventCalendar();
    }
}

// The events arrive through eventListReceived. count becomes unsigned on its way to the agent, so
// it should not be negative.
void APIObject::requestEventList(_DIRA_SYSTEMTIME from, unsigned mask1, unsigned mask2, int count) {
    if (!ready()) {
        return;
    }
    if (_networkAgent->isConnected(NetworkAgent::KindSearch)) {
        _networkAgent->requestEventList(from, mask1, mask2, static_cast<unsigned>(count));
    }
}

void APIObject::requestEventListContinue(int value, bool flag) {
    if (!ready()) {
        return;
    }
    if (_networkAgent->isConnected(NetworkAgent::KindSearch)) {
        _networkAgent->requestEventListContinue(static_cast<unsigned>(value), flag);
    }
}

// Needs no session check here, unlike the search requests. Callers pass the eMDSIPTZ value as a
// plain int.
void APIObject::controlPTZ(int channel, int command, float speed) {
    if (!ready()) {
        return;
    }
    _networkAgent->controlPTZ(channel, static_cast<eMDSIPTZ>(command), speed);
}

void APIObject::controlPreset(int channel, int action, unsigned preset) {
    if (!ready()) {
        return;
    }
    _networkAgent->controlPreset(channel, static_cast<eDIRAPreset>(action), preset);
}

void APIObject::controlRelay(int relay, bool on) {
    if (ready()) {
        _networkAgent->controlRelay(relay, on);
    }
}

// With the session already up this does nothing; the connected event is not repeated, unlike in
// openLiveSession.
void APIObject::openSetupSession() {
    if (!ready()) {
        return;
    }
    if (_networkAgent->isConnected(NetworkAgent::KindSetup)) {
        return;
    }
    _networkAgent->openSetupSession();
}

void APIObject::exitSetupSession() {
    if (ready()) {
        _networkAgent->exitSetupSession();
    }
}

void APIObject::setupClicked(int x, int y) {
    if (ready()) {
        _networkAgent->setupClicked(x, y);
    }
}

void APIObject::requestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME time) {
    if (!ready()) {
        return;
    }
    _networkAgent->requestSectionCount(channelMask, time);
}

// ---- session reports ----

void APIObject::sendNetworkEvent(int code) {
    // The constructor zeroes the record, so nFailure and szDetail are 0 and empty for codes that
    // carry no reason.
    _CallbackItem_NetworkEvent record;
    record.nEventCode = code;
    sendCallback(&record);
}

// Asks the agent for the reason while the failure is being reported, so the record describes the
// attempt that just failed.
void APIObject::sendConnectFailed(int code) {
    _CallbackItem_NetworkEvent record;
    record.nEventCode = code;
    sDIRAConnectFailure failure;
    _networkAgent->getConnectFailure(&failure);
    record.nFailure = failure.reason;
    // The copy takes the whole text field, so both sizes must agree; a change of either one stops
    // the build.
    static_assert(sizeof(record.szDetail) == sizeof(failure.szDetail));
    std::memcpy(record.szDetail, failure.szDetail, sizeof(record.szDetail));
    record.szDetail[sizeof(record.szDetail) - 1] = '\0';
    sendCallback(&record);
}

// Checks for a callback first, so that nothing is fetched or allocated when there is no one to
// receive it.
void APIObject::sendSiteInfo() {
    const Callback callback = currentCallback();
    if (callback.function == nullptr) {
        debugTrace("Not created callback function");
        return;
    }
    // Both structures live on the heap because they are large: the record alone has 8732 bytes.
    auto info = std::make_unique<sDIRAConnectionInfo>();
    *info = {};
    _networkAgent->getClientInfo(info.get());

    auto record = std::make_unique<_CallbackItem_SiteInfo>();
    record->_nDataSize = sizeof(_CallbackItem_SiteInfo);
    // The limit is applied while the count is still unsigned, so 0xFFFFFFFF becomes 128 and not
    // -1. Entries past the count stay zero from the record's constructor.
    const int channels = static_cast<int>(std::min<uint32_t>(info->dwChannelCount, kMaxSiteChannels));
    record->dwChannelCount = channels;
    record->dwRelayCount = static_cast<int32_t>(std::min<uint32_t>(info->dwRelayCount, kMaxRelays));
    record->bPTZAuth = info->bPTZAuth;
    record->bSearchAuth = info->bSearchAuth;
    std::memcpy(record->wVersion, info->wVersion, sizeof(record->wVersion));
    record->wMaxFrame = info->wMaxFrame;
    for (int c = 0; c < channels; ++c) {
        record->Channels[c] = info->Channels[c];
        record->Channels[c].szName[sizeof(record->Channels[c].szName) - 1] = '\0';
    }
    callback.function(record.get(), callback.context);
}

// Each of these twelve reports names one cell of kSessionEvents and leaves the rest to
// sessionReport.
void APIObject::mainSessionConnected() { sessionReport(NetworkAgent::KindMain, SessionReport::Connected); }
void APIObject::mainSessionConnectFailed() { sessionReport(NetworkAgent::KindMain, SessionReport::ConnectFailed); }
void APIObject::mainSessionDisconnected() { sessionReport(NetworkAgent::KindMain, SessionReport::Disconnected); }
void APIObject::liveSessionConnected() { sessionReport(NetworkAgent::KindLive, SessionReport::Connected); }
void APIObject::liveSessionConnectFailed() { sessionReport(NetworkAgent::KindLive, SessionReport::ConnectFailed); }
void APIObject::liveSessionDisconnected() { sessionReport(NetworkAgent::KindLive, SessionReport::Disconnected); }
void APIObject::searchSessionConnected() { sessionReport(NetworkAgent::KindSearch, SessionReport::Connected); }
void APIObject::searchSessionConnectFailed() { sessionReport(NetworkAgent::KindSearch, SessionReport::ConnectFailed); }
void APIObject::searchSessionDisconnected() { sessionReport(NetworkAgent::KindSearch, SessionReport::Disconnected); }
void APIObject::setupSessionConnected() { sessionReport(NetworkAgent::KindSetup, SessionReport::Connected); }
void APIObject::setupSessionConnectFailed() { sessionReport(NetworkAgent::KindSetup, SessionReport::ConnectFailed); }
void APIObject::setupSessionDisconnected() { sessionReport(NetworkAgent::KindSetup, SessionReport::Disconnected); }

// Kind and report index kSessionEvents, so the values of both must keep the order of its rows and
// columns. A failed live connect reads [1][1], which is code 12, and goes out with its reason. A
// disconnected setup session sends nothing here; its end is announced by setupSessionClosed.
void APIObject::sessionReport(int kind, SessionReport report) {
    const int event = kSessionEvents[kind][static_cast<int>(report)];
    if (event == kNoEvent) {
        return;
    }
    if (event == kSiteInfo) {
        sendSiteInfo();
    } else if (report == SessionReport::ConnectFailed) {
        sendConnectFailed(event);
    } else if (kind == NetworkAgent::KindMain && report == SessionReport::Disconnected &&
               currentCallback().function == nullptr) {
        // Only the main disconnect leaves a trace here when no callback is set; other plain events
        // are dropped quietly in sendCallback.
        debugTrace("Not created callback function");
    } else {
        sendNetworkEvent(event);
    }
}

// ---- live reports ----

void APIObject::motionEventReceived(unsigned) {}

void APIObject::sensorEventReceived(unsigned) {}

void APIObject::relayStatusReceived(sRelayInfo relay) {
    _CallbackItem_RelayStatus record;
    record.Relay = relay;
    TerminateRelayName(record.Relay);
    sendCallback(&record);
}

void APIObject::relayListReceived(sRelayList relays) {
    _CallbackItem_RelayList record;
    // All 16 entries are copied whatever byCount says, so receivers have to go by byRelayCount.
    std::memcpy(record.Relays, relays.Relays, sizeof(record.Relays));
    for (sRelayInfo& relay : record.Relays) {
        TerminateRelayName(relay);
    }
    record.byRelayCount = std::min(relays.byCount, kMaxRelays);
    sendCallback(&record);
}

// The range test comes first, so a channel beyond the decoders is refused before it is cast to int
// and used with them.
bool APIObject::channelSelected(unsigned channel) {
    return channel < static_cast<unsigned>(DecodeManager::kChannelCount) && selection().Has(channel);
}

// Refused in search mode only. The selection is checked for each frame, because frames of a
// channel just deselected can still arrive.
void APIObject::videoFrameReceived(eDIRACodecID codec, unsigned channel, const uint8_t* data, int size) {
    if (_viewingMode.load() == ModeSearch) {
        return;
    }
    if (!channelSelected(channel)) {
        return;
    }
    _decodeManager->push(static_cast<int>(channel), codec, data, size);
}

CodecInfo APIObject::audioCodecInfo(eDIRACodecID codec) {
    // The back-ends' audio codecs and the decoders that play them.
    static constexpr std::pair<eDIRACodecID, AudioDecoderKind> kDecoders[] = {
        {DIRA_CODEC_IMA_ADPCM, AudioDecoderKind::AdpcmIMA},  {DIRA_CODEC_G711_ALAW, AudioDecoderKind::G711_ALAW},
        {DIRA_CODEC_G711_ULAW, AudioDecoderKind::G711_ULAW}, {DIRA_CODEC_G726_16K, AudioDecoderKind::G726_16K},
        {DIRA_CODEC_G726_24K, AudioDecoderKind::G726_24K},   {DIRA_CODEC_G726_32K, AudioDecoderKind::G726_32K},
        {DIRA_CODEC_G726_40K, AudioDecoderKind::G726_40K},
    };
    // A codec that is not in the table keeps the default description, with just the company and
    // chip set below.
    CodecInfo info;
    for (const auto& [id, kind] : kDecoders) {
        if (id == codec) {
            info = AudioDecoderInfo(kind);
        }
    }
    // Every audio description of the client layer carries the same company and chip.
    info.company = CodecInfo::CompanyKVRX;
    info.chip = CodecInfo::ChipONVF;
    return info;
}

// The size is known to be positive before the cast, so a negative one cannot turn into a huge
// unsigned length.
void APIObject::audioFrameReceived(eDIRACodecID codec, const uint8_t* data, int size) {
    if (data == nullptr || size <= 0) {
        return;
    }
    _audioDecoderThread->push(data, static_cast<unsigned>(size), audioCodecInfo(codec));
}

// Sends the same code as liveSessionDisconnected; the reason is not passed on.
void APIObject::liveSessionClosed(int) { sendNetworkEvent(API_EVENT_LIVE_DISCONNECTED); }

bool APIObject::cameraCovertReceived(uint8_t, bool covert) { return covert; }

// ---- search reports ----

void APIObject::searchVideoFrameReceived(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                                         const uint8_t* data, int size, bool, int, int) {
    // The counterpart of the test in videoFrameReceived: only live mode refuses search frames.
    // Their recording time goes along to the decoder.
    if (_viewingMode.load() == ModeLive) {
        return;
    }
    if (!channelSelected(channel)) {
        return;
    }
    _decodeManager->decodeNow(static_cast<int>(channel), codec, data, size, time);
}

void APIObject::searchReferenceFrameReceived(eDIRACodecID codec, unsigned channel, const uint8_t* data, int size) {
    // Uses the same conditions as searchVideoFrameReceived, so that reference frames and the
    // frames that build on them are accepted or refused together.
    if (_viewingMode.load() == ModeLive || !channelSelected(channel)) {
        return;
    }
    _decodeManager->decodeReference(static_cast<int>(channel), codec, data, size);
}

void APIObject::searchAudioFrameReceived(eDIRACodecID, unsigned, _DIRA_SYSTEMTIME, const uint8_t*, int) {}

// A dayMask of 0x5, for example, reports recordings on days 1 and 3.
void APIObject::recordDayReceived(uint16_t year, uint8_t month, uint32_t dayMask) {
    _CallbackItem_SearchStateDay record;
    record._nDataSize = sizeof(_CallbackItem_SearchStateDay);
    record.wYear = year;
    record.byMonth = month;
    record.dwDayMask = dayMask;
    sendCallback(&record);
}

void APIObject::recordMinuteReceived(uint16_t year, uint8_t month, uint8_t day, uint8_t channelCount,
                                     const uint8_t* table, int) {
    // A null table counts as zero channels, so the report then clears all rows. Otherwise table
    // must hold channelCount rows of 1440 bytes.
    const int reported = table != nullptr ? std::min<int>(channelCount, kTableChannels) : 0;
    auto record = std::make_unique<_CallbackItem_SearchStateMin>();
    record->_nDataSize = sizeof(_CallbackItem_SearchStateMin);
    record->wYear = year;
    record->byMonth = month;
    record->byDay = day;
    {
        LocalMutex lock(_tableMutex);
        // The table exists from init on; a report that finds none sends no record.
        if (!_recordMinuteTable) {
            return;
        }
        uint8_t* rows = _recordMinuteTable.get();
        const size_t reportedBytes = size_t(reported) * DIRA_MINUTES_PER_DAY;
        if (reportedBytes > 0) {
            std::memcpy(rows, table, reportedBytes);
        }
        // Channels this report does not cover hold nothing: no rows are left
        // over from an earlier day.
        std::memset(rows + reportedBytes, 0, kTableBytes - reportedBytes);
        // The record has room for 32 channels. With 8 reported, 8 * 1440 = 11520 bytes are copied
        // and the rest stays zero; rows beyond the record's can be read only through
        // copyRecordMinuteRow.
        const size_t carried = size_t(std::min(reported, _CallbackItem_SearchStateMin::kChannels)) *
                               DIRA_MINUTES_PER_DAY;
        std::memcpy(record->byMinutes, rows, carried);
    }
    // Sent after the table lock has ended, so the callback may call copyRecordMinuteRow for the
    // new rows.
    sendCallback(record.get());
}

void APIObject::pauseReasonReceived(int reason) {
    // The audio thread is cleared before the receiver learns of the pause.
    _audioDecoderThread->clear();
    _CallbackItem_SearchPauseReason record;
    record.nReason = reason;
    sendCallback(&record);
}

void APIObject::eventListReceived(unsigned long, const DIRA_EventListElement* elements, int count, bool flag1,
                                  bool flag2) {
    // Does not use sendCallback: the event block passes to the receiver, and with no receiver
    // nobody would release it. The same copy of the callback is tested and later called, so a
    // setCallback in between cannot strand the block.
    const Callback callback = currentCallback();
    if (callback.function == nullptr) {
        return;
    }
    // A negative count or a null list gives 0 entries, and a long list is cut to kMaxListEntries.
    const int entries = elements != nullptr ? std::clamp(count, 0, kMaxListEntries) : 0;
    _CallbackItem_SearchEventList record;
    // Even for 0 entries this is a valid pointer, so the receiver can use delete[] in every case.
    record.pEvents = new _DVR_EVENT_LIST_ELEMENT[entries]();
    if (entries > 0) {
        // The byte copy relies on both element types having the same layout, which the
        // static_asserts in APICallbackItem.h enforce.
        std::memcpy(static_cast<void*>(record.pEvents), elements, size_t(entries) * sizeof(_DVR_EVENT_LIST_ELEMENT));
    }
    record.nEventCount = entries;
    record.bListFlag1 = flag1;
    record.bListFlag2 = flag2;
    callback.function(&record, callback.context);
}

// Follows eventListReceived: callback first, then a limited count, then a block that the receiver
// releases. An empty calendar is still reported, with nDateCount 0.
void APIObject::eventCalendarReceived(unsigned long, const _DIRA_SYSTEMTIME* dates, int count) {
    const Callback callback = currentCallback();
    if (callback.function == nullptr) {
        return;
    }
    const int entries = dates != nullptr ? std::clamp(count, 0, kMaxListEntries) : 0;
    _CallbackItem_SearchExistEventDates record;
    record.pDates = new _DVR_SYSTEMTIME[entries]();
    for (int i = 0; i < entries; ++i) {
        record.pDates[i] = dates[i];
    }
    record.nDateCount = entries;
    callback.function(&record, callback.context);
}

void APIObject::searchSessionClosed(int) { sendNetworkEvent(API_EVENT_SEARCH_DISCONNECTED); }

void APIObject::sectionCountReceived(unsigned long, unsigned) {}

// ---- setup reports ----

void APIObject::setupSessionClosed(int reason) {
    // Reason 102 alone becomes code 10; every other reason is reported as code 7.
    sendNetworkEvent(reason == 102 ? API_EVENT_SETUP_CLOSED_BY_DVR : API_EVENT_SETUP_CLOSED);
}

void APIObject::osdImageReceived(const uint8_t* data, int size, int width, int height) {
    const Callback callback = currentCallback();
    if (callback.function == nullptr) {
        return;
    }
    // Missing data or a size of 0 or less gives an empty block, though width and height are still
    // passed on; receivers must go by nImageSize.
    const int bytes = data != nullptr && size > 0 ? size : 0;
    _CallbackItem_SetupOSDImage record;
    record.pImage = new uint8_t[bytes];
    if (bytes > 0) {
        std::memcpy(record.pImage, data, size_t(bytes));
    }
    record.nImageSize = bytes;
    record.nWidth = width;
    record.nHeight = height;
    callback.function(&record, callback.context);
}

void APIObject::osdSizeInfoReceived(int v1, int v2, int v3, int v4, int v5, int v6) {
    _CallbackItem_SetupOSDSizeInfo record;
    const int values[6] = {v1, v2, v3, v4, v5, v6};
    // Six ints fill nSizeInfo exactly, in the order of the parameters.
    std::memcpy(record.nSizeInfo, values, sizeof(values));
    sendCallback(&record);
}

// ---- media results ----

void APIObject::decodedFrameReceived(int channel, int width, int height, uint8_t* pixels, int size, bool hasTime,
                                     _DIRA_SYSTEMTIME time) {
    _CallbackItem_VideoFrame record;
    record._nDataSize = sizeof(_CallbackItem_VideoFrame);
    record.nChannel = channel;
    record.nWidth = width;
    record.nHeight = height;
    // The picture is not copied, unlike audio and setup images; a receiver that needs it after the
    // call has to copy it.
    record.pImage = pixels;
    record.nImageSize = size;
    if (hasTime) {
        record.stTime = time;
    }
    sendCallback(&record);
}

void APIObject::decodedAudioReceived(const void* pcm, int byteCount, int sampleRate, int bitsPerSample, bool mono) {
    const Callback callback = currentCallback();
    // A negative count is refused, since it cannot size an array. A count of 0 still sends a
    // record with an empty block to release.
    if (callback.function == nullptr || pcm == nullptr || byteCount < 0) {
        return;
    }
    _CallbackItem_AudioFrame record;
    record._nDataSize = sizeof(_CallbackItem_AudioFrame);
    record.pPCM = new uint8_t[byteCount];
    if (byteCount > 0) {
        std::memcpy(record.pPCM, pcm, size_t(byteCount));
    }
    record.nPCMSize = byteCount;
    record.nSampleRate = sampleRate;
    record.nBitsPerSample = bitsPerSample;
    record.bMono = mono;
    callback.function(&record, callback.context);
}
