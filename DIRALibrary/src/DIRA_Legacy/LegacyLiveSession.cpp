/*
 * Runs a live connection on a client drawn from a shared pool and passes what it delivers to the
 * owner. consume prepares a pooled client; its callbacks then arrive here, are converted to the
 * owner's types and handed on, while empty or unrecognised input is dropped. The end of a
 * connection goes through m_slot, which decides whether and when the owner hears of it, and
 * m_stopRequested tells the owner whether the stop was asked for.
 */
#include "DIRALibrary/src/DIRA_Legacy/LegacyLiveSession.h"

#include <algorithm>
#include <cstring>

#include "DIRALibrary/src/DIRA_Legacy/util/MediaUtil.h"
#include "mediakit/MediaFrame.h"

namespace Legacy {

namespace {

// Relay names keep 31 characters and their terminating zero.
void copyName(char (&out)[32], const char* name) { std::memcpy(out, name, strnlen(name, sizeof(out) - 1)); }

}  // namespace

LiveClient* LegacyLiveSession::consume() {
    // Cleared for the new connection, or an earlier stop would make its end look requested.
    m_stopRequested.store(false);
    LiveClient* client = LiveClientPool::instance()->consume(this);
    // Before the slot watches the client's close reports: they are the new
    // connection's from then on.
    client->awaitLastClose();
    return client;
}

bool LegacyLiveSession::stop() {
    const auto live = client();
    if (!live) {
        return false;
    }
    // Set before disconnecting, because the close report reads the flag and may arrive while
    // disconnect is still running.
    m_stopRequested.store(true);
    live->disconnect();
    return true;
}

// Unlike stop, this takes the client out of the slot first and leaves m_stopRequested alone; the
// client is handed back only after disconnecting.
void LegacyLiveSession::close() {
    LiveClient* live = m_slot.take();
    if (live != nullptr) {
        live->disconnect();
        m_slot.handBack(live);
    }
}

void LegacyLiveSession::liveClientDisconnected(LiveClient* client, int reason) {
    // A refused or given-up connect, or a session already closed by
    // request, has been answered already. Kept until the connect has been
    // reported when that is still under way.
    m_slot.closed(client, [this, reason] { m_owner.liveEnded(reason, m_stopRequested.load()); });
}

void LegacyLiveSession::liveClientCameraStatusReceived(LiveClient*, const CameraStatusInfo* info, int status) {
    (void)status;
    if (info != nullptr) {
        m_owner.liveCameraStatus(static_cast<unsigned>(info->value));
    }
}

void LegacyLiveSession::liveClientVideoFrameReceived(LiveClient*, int channel, const DateTime*, const uint8_t* payload,
                                                     uint32_t length, bool, uint16_t, uint16_t, uint32_t, uint16_t,
                                                     uint64_t, uint32_t, uint32_t codec) {
    if (length != 0) {
        m_owner.liveVideo(codec, static_cast<unsigned>(channel), payload, length);
    }
}

void LegacyLiveSession::liveClientAudioFrameReceived(LiveClient*, MediaFrame* frame) {
    if (frame == nullptr) {
        return;
    }
    const eDIRACodecID code = LegacyAudioCodecId(*frame, false);
    if (code != DIRA_CODEC_NONE) {
        m_owner.liveAudio(code, static_cast<const uint8_t*>(frame->data()), frame->mediaDataSize());
    }
}

// Reports a mask only when it differs from the last one of its kind: motion masks 5, 5, 4 give two
// reports, 5 and 4. A null info fails both casts and is ignored.
void LegacyLiveSession::liveClientEventInfoReceived(LiveClient*, const INetEventInfo* info) {
    if (const auto* motion = dynamic_cast<const MotionEventInfo*>(info)) {
        const uint32_t mask = motion->mask.asUint32();
        if (mask != m_lastMotionMask) {
            m_lastMotionMask = mask;
            m_owner.liveMotion(mask);
        }
    } else if (const auto* sensor = dynamic_cast<const SensorEventInfo*>(info)) {
        const uint32_t mask = sensor->mask.asUint32();
        if (mask != m_lastSensorMask) {
            m_lastSensorMask = mask;
            m_owner.liveSensor(mask);
        }
    }
}

void LegacyLiveSession::liveClientAlarmCommandReceived(LiveClient*, const IAlarmCommand* command) {
    if (const auto* relay = dynamic_cast<const AlarmCommand*>(command)) {
        // Zeroed first because copyName does not write the terminating zero itself.
        sRelayInfo entry{};
        entry.byRelayID = static_cast<uint8_t>(relay->relay);
        entry.bOn = relay->relay != 0;
        entry.bFlag = relay->on;
        copyName(entry.szName, relay->name);
        m_owner.liveRelay(entry);
    } else if (const auto* list = dynamic_cast<const AlarmListCommand*>(command)) {
        sRelayList relays{};
        // Bounded before it is narrowed to a byte and used as the loop limit: 20 becomes 16, and
        // -1 becomes 0, which still reports an empty list.
        const int count = std::max(0, std::min(list->count, 16));
        relays.byCount = static_cast<uint8_t>(count);
        for (int i = 0; i < count; ++i) {
            sRelayInfo& entry = relays.Relays[i];
            entry.byRelayID = static_cast<uint8_t>(list->alarms[i].relay);
            entry.bOn = list->alarms[i].flag1;
            entry.bFlag = list->alarms[i].on;
            copyName(entry.szName, list->alarms[i].name);
        }
        m_owner.liveRelays(relays);
    }
}

void LegacyLiveSession::liveClientCameraCovertReceived(LiveClient*, const CameraCovertInfo* info, int covert) {
    (void)covert;
    if (info != nullptr) {
        m_owner.liveCovert(static_cast<uint8_t>(info->camera), static_cast<uint8_t>(info->value) != 0);
    }
}

}  // namespace Legacy
