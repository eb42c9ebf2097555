/*
 * Turns a DVR's asynchronous live connection into blocking calls and listener reports. Callers'
 * threads come in through connect, disconnect, the send methods and the queries, which work on the
 * connection in _handle. The dispatcher thread comes in through the hooks, which keep the shared
 * state under _stateMutex, pass media and events on through _listener, and wake waiting callers
 * through _connectHelper and _queryHelper. A query's answer is stored before its caller wakes, so
 * the caller checks the returned code and then fetches a copy with the matching result getter.
 */
#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "DIRALibrary/src/DIRA_Legacy/util/MediaUtil.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "mediakit/codec/CodecInfo.h"
#include "networkkit/protocol/SyncOptions.h"
#include "networkkit/session/DisconnectionReason.h"

namespace Legacy {

// The helpers receive this while members declared after them, such as _handle and _stateMutex, do
// not exist yet, so their constructors may keep the pointer but must not call back into the
// client.
LiveClient::LiveClient(int maxChannels)
    : LiveDispatcherHolder(maxChannels),
      LiveClientFacade(maxChannels, &_liveDispatcher),
      _audioCodec(this),
      _connectHelper(this),
      _queryHelper(this) {}

// Shutting down here, not in a base destructor, matters: by then the members used by the hooks
// would be gone and virtual calls would no longer reach this class's overrides.
LiveClient::~LiveClient() { shutdown(); }

// The wait is released by cameraInfoReceived when a full camera table arrives, or by
// sessionDisconnected with the close code; a successful login alone does not release it.
bool LiveClient::connect(const char* host, int port, const char* user, const char* password, int* error) {
    return ConnectClient(
        {*this, _liveDispatcher, _closeReport, _connectHelper, _handle}, [] {}, host, port, user, password, error);
}

void LiveClient::awaitLastClose() {
    AwaitLastClose({*this, _liveDispatcher, _closeReport, _connectHelper, _handle}, DeadlineOfCall());
}

void LiveClient::disconnect() { _connectHelper.disconnect(_handle.load(), DeadlineOfCall()); }

// Returns a copy, so the caller can read it without the lock while the dispatcher thread goes on
// updating the table.
CameraInfo LiveClient::getCamerainfo() { return copyLocked(&LiveClient::_cameraInfo); }

LoginResponse LiveClient::loginResponse() { return copyLocked(&LiveClient::_loginResponse); }

// The cast turns a null option, or one of another type, into null. The object belongs to the
// session, so the pointer must not be kept past the connection's close.
const ProductInfo* LiveClient::productInfo() {
    return dynamic_cast<const ProductInfo*>(syncOption(_handle.load(), ISyncOption::PRODUCT_INFO));
}

const RemoteSystemInfo* LiveClient::remoteSystemInfo() {
    return dynamic_cast<const RemoteSystemInfo*>(syncOption(_handle.load(), ISyncOption::REMOTE_SYSTEM_INFO));
}

// The array is filled in both cases: when the result is false it receives zeros, because
// syncOptionsReceived clears the values together with the flag.
bool LiveClient::remoteSystemValues(uint8_t values[5]) {
    LocalMutex lock(_stateMutex);
    std::memcpy(values, _remoteSystemValues, sizeof(_remoteSystemValues));
    return _hasRemoteSystem;
}

const RemoteAudioInfo* LiveClient::remoteAudioInfo() {
    return dynamic_cast<const RemoteAudioInfo*>(syncOption(_handle.load(), ISyncOption::REMOTE_AUDIO_INFO));
}

const ProductVersion* LiveClient::productVersion() {
    return dynamic_cast<const ProductVersion*>(syncOption(_handle.load(), ISyncOption::PRODUCT_VERSION));
}

// The class name in the call is needed: this method hides the facade's two-argument one of the
// same name. The same holds for the three send methods below.
void LiveClient::sendVideoChannelMask(const BitMask32& mask) {
    LiveClientFacade::sendVideoChannelMask(_handle.load(), mask);
}

void LiveClient::sendAudioChannelMask(const BitMask32& mask) {
    LiveClientFacade::sendAudioChannelMask(_handle.load(), mask);
}

void LiveClient::sendPtzCommand(const ICameraPtzCommand* command) {
    LiveClientFacade::sendPtzCommand(_handle.load(), command);
}

void LiveClient::sendAlarmCommand(const IAlarmCommand* command) {
    LiveClientFacade::sendAlarmCommand(_handle.load(), command);
}

AudioParameters LiveClient::audioParameters() { return _audioCodec.parameters(remoteAudioInfo()); }

// Cuts the audio into codec frames, encodes each and sends it as a voice message of its own. The
// result counts input bytes consumed, not bytes delivered, so chunks that failed to encode or send
// are included.
int LiveClient::sendVoice(const uint8_t* data, int length) {
    const AudioParameters p = audioParameters();
    // With 160 samples of 16 bits the chunk is 160 * 16 / 8 = 320 bytes; 800 bytes of input then
    // go out as chunks of 320, 320 and 160.
    const uint64_t chunk = static_cast<uint64_t>(p.samplesPerFrame) * p.bitsPerSample / 8;
    // A chunk of zero would never move offset forward, and the loop below would not end.
    if (chunk == 0 || chunk > INT32_MAX || data == nullptr || length <= 0) {
        return 0;
    }
    int offset = 0;
    while (offset < length) {
        const int n = static_cast<int>(std::min<uint64_t>(chunk, static_cast<uint64_t>(length - offset)));
        uint8_t* encoded = nullptr;
        int encodedLength = 0;
        // A voice message carries 1 to 2048 bytes: a chunk that encodes to
        // nothing (or too much) is not sent.
        if (_audioCodec.encode(remoteAudioInfo(), data + offset, n, &encoded, &encodedLength) && encoded != nullptr &&
            encodedLength > 0 && encodedLength <= MAX_VOICE_DATA_SIZE) {
            try {
                // The cast to short loses nothing, since the length was just checked against
                // MAX_VOICE_DATA_SIZE.
                VoiceData voice(static_cast<short>(encodedLength), encoded);
                sendVoiceCommand(_handle.load(), &voice);
            } catch (const Exception&) {
                // The voice path goes on with the next chunk.
            }
        }
        // Moves on after a failure too: a chunk that could not be sent is skipped, not retried.
        offset += n;
    }
    return offset;
}

bool LiveClient::supportsQuery(int type) {
    // Without this option from the DVR no query counts as supported, and the query methods return
    // -1 without sending anything.
    const auto* option = dynamic_cast<const LiveQueryOption*>(syncOption(_handle.load(), ISyncOption::LIVE_QUERY));
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    return option != nullptr && type >= 0 && option->has(static_cast<uint32_t>(type));
}

int LiveClient::queryEventList(const Interval& interval, const BitMask32& mask) {
    {
        // The old list is dropped first, so a failed query leaves an empty list and not the
        // previous answer. The lock ends with this block: queryAnswered needs the same mutex to
        // store the items, and holding it during the wait would block the answer.
        LocalMutex lock(_stateMutex);
        _eventListItems.clear();
    }
    return supportsQuery(LIVE_QUERY_EVENT_LIST) ? _queryHelper.eventList(_handle.load(), interval, mask) : -1;
}

// Unlike the event list, a failed query here leaves the last stored result in place, so the
// getter's value is fresh only after a return of 0. The same goes for the three queries below.
int LiveClient::queryRecordingInterval() {
    return supportsQuery(LIVE_QUERY_RECORDING_INTERVAL) ? _queryHelper.recordingInterval(_handle.load()) : -1;
}

int LiveClient::queryStorageSpace() {
    return supportsQuery(LIVE_QUERY_STORAGE_SPACE) ? _queryHelper.storageSpace(_handle.load()) : -1;
}

int LiveClient::queryTimeZone() {
    return supportsQuery(LIVE_QUERY_TIME_ZONE) ? _queryHelper.timeZone(_handle.load()) : -1;
}

int LiveClient::queryRebootTime() {
    return supportsQuery(LIVE_QUERY_REBOOT_TIME) ? _queryHelper.rebootTime(_handle.load()) : -1;
}

std::list<EventListLiveQueryResult::Item> LiveClient::eventListItems() {
    return copyLocked(&LiveClient::_eventListItems);
}

RecordingIntervalLiveQueryResult LiveClient::recordingIntervalResult() {
    return copyLocked(&LiveClient::_recordingInterval);
}

StorageSpaceLiveQueryResult LiveClient::storageSpaceResult() { return copyLocked(&LiveClient::_storageSpace); }

TimeZoneLiveQueryResult LiveClient::timeZoneResult() { return copyLocked(&LiveClient::_timeZone); }

RebootTimeLiveQueryResult LiveClient::rebootTimeResult() { return copyLocked(&LiveClient::_rebootTime); }

// ------------------------------------------------------------------- hooks

void LiveClient::disconnected(int, IDisconnectionReason*, void*) { _handle.store(-1); }

// Runs the close in a fixed order: mark it as being reported, let the facade handle it, fail the
// waiting query, tell the listener, release connect or disconnect, and end the report last.
void LiveClient::sessionDisconnected(CommonSession* session, IDisconnectionReason* reason) {
    const int code = reason != nullptr ? reason->code() : 0;
    _closeReport.begin();
    LiveClientFacade::sessionDisconnected(session, reason);
    // A query waiting on this connection gets no answer any more.
    _queryHelper.commander().abort(SynchronousCommander::Failed);
    // The listener hears of the close before a waiting disconnect returns,
    // so that its caller may release the client and drop the listener.
    _listener.call([&](ILiveClientListener* listener) { listener->liveClientDisconnected(this, code); });
    // Zero would look like success to a waiting connect, so a close on request is passed on as -1,
    // while a code such as 5 stays 5. The listener still gets the plain 0.
    _connectHelper.disconnected(code == 0 ? -1 : code);
    // Comes last because awaitLastClose waits for this report; ending it earlier would let a new
    // connection start while this close could still release its waiters.
    _closeReport.end();
}

void LiveClient::connected(int, void*) {}

// Takes over just the two masks; the other fields of the stored response stay as they were.
void LiveClient::loginSucceeded(int, const LoginResponse* response) {
    LocalMutex lock(_stateMutex);
    _loginResponse.setPermissionMask(response->permissionMask());
    _loginResponse.setCameraMask(response->cameraMask());
}

void LiveClient::loginFailed(int, const LoginResponse*) {}

void LiveClient::finReceived(int, const FinOption*) {}

void LiveClient::syncOptionsReceived(int, const SyncOptionList* options) {
    {
        const auto* system = dynamic_cast<const RemoteSystemInfo*>(
            options->getOptionByID(ISyncOption::REMOTE_SYSTEM_INFO));
        LocalMutex lock(_stateMutex);
        // The flag and the values change under one lock, so a reader gets a matching pair. Without
        // the option both are reset, and nothing from an earlier connection lingers.
        _hasRemoteSystem = system != nullptr;
        for (int i = 0; i < 5; ++i) {
            _remoteSystemValues[i] = system != nullptr ? system->value(i) : 0;
        }
    }
    if (options->hasOption(ISyncOption::MOTION_ZONE)) {
        debugTrace("receive sync option motionzone");
    }
    if (options->hasOption(ISyncOption::PRODUCT_VERSION)) {
        debugTrace("receive sync option productVersion");
    }
}

// Video is unpacked to its payload first, audio goes to the listener as the whole frame, and other
// media types are ignored.
void LiveClient::mediaFrameReceived(int, MediaFrame* frame) {
    if (frame->type() == MEDIA_TYPE_VIDEO) {
        videoFrameReceived(frame);
    } else if (frame->type() == MEDIA_TYPE_AUDIO) {
        _listener.call([&](ILiveClientListener* listener) { listener->liveClientAudioFrameReceived(this, frame); });
    }
}

void LiveClient::videoFrameReceived(MediaFrame* frame) {
    // The listener is given a single channel number, so a frame marked for no channel or for
    // several cannot be reported.
    if (frame->channelMask().setCount() != 1) {
        debugTrace("live video frame for %d channels dropped", frame->channelMask().setCount());
        return;
    }
    uint32_t length = 0;
    uint32_t codec = CodecInfo::makeFourCC("h264");
    const int offset = RealMediaStartOffsetAndLength(frame, &length, codec);
    if (offset < 0) {
        debugTrace("live video frame without a valid payload dropped");
        return;
    }
    // Points into the frame's own data without copying, so a listener that needs the payload later
    // must copy it during the call.
    const uint8_t* data = static_cast<const uint8_t*>(frame->data()) + offset;
    _listener.call([&](ILiveClientListener* listener) {
        listener->liveClientVideoFrameReceived(this, frame->channel(), &frame->dateTime(), data, length, frame->isKey(),
                                               frame->width(), frame->height(), frame->syncKeyID(), frame->syncIndex(),
                                               frame->timeStamp(), frame->timeStampScale(), codec);
    });
}

// The member pointer selects the table row to write, so status and covert share one range check:
// &CameraInfo::covert with camera 3 writes _cameraInfo.covert[3].
bool LiveClient::storeCameraByte(const CameraByteInfo& info, int (CameraInfo::*column)[MAX_LIVE_CAMERA_COUNT]) {
    if (info.camera < 0 || info.camera >= MAX_LIVE_CAMERA_COUNT) {
        return false;
    }
    LocalMutex lock(_stateMutex);
    (_cameraInfo.*column)[info.camera] = info.value;
    return true;
}

// A full table replaces everything, while the other kinds patch one camera's entries. The info ID
// alone decides the static_cast, so it must match the object's real type.
void LiveClient::cameraInfoReceived(int, ICameraInfo* info) {
    switch (info->infoID()) {
        case ICameraInfo::CAMERA_INFO: {
            {
                // The inner block frees the mutex before the waiting connect is woken, as its
                // caller may ask for the table at once.
                LocalMutex lock(_stateMutex);
                _cameraInfo = *static_cast<CameraInfo*>(info);
            }
            // The first full table makes a waiting connect return.
            _connectHelper.connected();
            return;
        }
        case ICameraInfo::TITLE: {
            const auto* title = static_cast<CameraTitleInfo*>(info);
            if (title->camera >= 0 && title->camera < MAX_LIVE_CAMERA_COUNT) {
                LocalMutex lock(_stateMutex);
                // Copies the whole source array, so a row of titles must be at least as large.
                memcpy(_cameraInfo.titles[title->camera], title->title, sizeof(title->title));
            }
            return;
        }
        case ICameraInfo::STATUS: {
            auto* status = static_cast<CameraStatusInfo*>(info);
            // The value is stored and the mutex released before the listener is called, so the
            // listener can read the updated table from within its callback.
            if (storeCameraByte(*status, &CameraInfo::status)) {
                _listener.call([&](ILiveClientListener* listener) {
                    listener->liveClientCameraStatusReceived(this, status, status->value);
                });
            }
            return;
        }
        case ICameraInfo::COVERT: {
            auto* covert = static_cast<CameraCovertInfo*>(info);
            if (storeCameraByte(*covert, &CameraInfo::covert)) {
                _listener.call([&](ILiveClientListener* listener) {
                    listener->liveClientCameraCovertReceived(this, covert, covert->value);
                });
            }
            return;
        }
        case ICameraInfo::PTZ_AVAILABLE: {
            // Not reported to the listener; a caller sees the change in its next copy of the
            // table.
            const auto* ptz = static_cast<CameraPtzAvailableInfo*>(info);
            if (ptz->camera >= 0 && ptz->camera < MAX_LIVE_CAMERA_COUNT) {
                LocalMutex lock(_stateMutex);
                _cameraInfo.ptzAvailable[ptz->camera] = ptz->available;
                _cameraInfo.ptzParam1[ptz->camera] = ptz->param1;
                _cameraInfo.ptzParam2[ptz->camera] = ptz->param2;
                memcpy(_cameraInfo.ptzModelNames[ptz->camera], ptz->modelName, sizeof(ptz->modelName));
            }
            return;
        }
        default:
            return;
    }
}

void LiveClient::eventInfoReceived(int, INetEventInfo* info) {
    _listener.call([&](ILiveClientListener* listener) { listener->liveClientEventInfoReceived(this, info); });
}

void LiveClient::ptzCommandReceived(int, ICameraPtzCommand*) {}

void LiveClient::alarmCommandReceived(int, IAlarmCommand* command) {
    _listener.call([&](ILiveClientListener* listener) { listener->liveClientAlarmCommandReceived(this, command); });
}

void LiveClient::voiceReadyReceived(int, VoiceReadyCommand*) {}

void LiveClient::voiceStoppedReceived(int, VoiceStoppedCommand*) {}

template <class Result, class Store>
void LiveClient::queryAnswered(SynchronousQueryHelper::Completion completed, const Result* result, Store&& store) {
    // The waiting query receives this code even when it is not 0; only the storing is skipped
    // then.
    const int code = static_cast<int>(result->resultCode);
    // Stored only for the query that waits for it, never by a late answer.
    (_queryHelper.*completed)(code, [&] {
        if (code == 0) {
            // Taken while the commander's mutex is held, which fixes the lock order: code holding
            // _stateMutex must not call into the commander, or the two threads could deadlock.
            LocalMutex lock(_stateMutex);
            store();
        }
    });
}

void LiveClient::eventListQueryResultReceived(int, EventListLiveQueryResult* result) {
    // REQUIRES tells the thread safety analysis that the lock is already held when the lambda
    // runs; queryAnswered takes it.
    queryAnswered(&SynchronousQueryHelper::eventListCompleted, result,
                  [&]() REQUIRES(_stateMutex) { _eventListItems = result->items; });
}

void LiveClient::recordingIntervalQueryResultReceived(int, RecordingIntervalLiveQueryResult* result) {
    queryAnswered(&SynchronousQueryHelper::recordingIntervalCompleted, result,
                  [&]() REQUIRES(_stateMutex) { _recordingInterval = *result; });
}

void LiveClient::timeZoneQueryResultReceived(int, TimeZoneLiveQueryResult* result) {
    queryAnswered(&SynchronousQueryHelper::timeZoneCompleted, result,
                  [&]() REQUIRES(_stateMutex) { _timeZone = *result; });
}

void LiveClient::storageSpaceQueryResultReceived(int, StorageSpaceLiveQueryResult* result) {
    queryAnswered(&SynchronousQueryHelper::storageSpaceCompleted, result,
                  [&]() REQUIRES(_stateMutex) { _storageSpace = *result; });
}

void LiveClient::rebootTimeQueryResultReceived(int, RebootTimeLiveQueryResult* result) {
    queryAnswered(&SynchronousQueryHelper::rebootTimeCompleted, result,
                  [&]() REQUIRES(_stateMutex) { _rebootTime = *result; });
}

void LiveClient::queryErrorReceived(int, ErrorLiveQueryResult* result) {
    // An error answer names the refused query by its wire type. Completing that query here ends
    // its wait at once instead of at the time limit, and the empty store keeps the earlier result.
    const auto completed = SynchronousQueryHelper::completionOf(static_cast<int>(result->queryType));
    if (completed != nullptr) {
        (_queryHelper.*completed)(static_cast<int>(result->resultCode), {});
    }
}

}  // namespace Legacy
