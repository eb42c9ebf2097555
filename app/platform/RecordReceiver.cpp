#include "app/platform/RecordReceiver.h"

#include <cstring>
#include <utility>

#include "app/platform/MainQueue.h"
#include "app/platform/Pictures.h"

namespace platform {

namespace {

size_t KindIndex(RecordReceiver::Record kind) {
    size_t index = 0;
    for (uint32_t bit = static_cast<uint32_t>(kind); bit > 1; bit >>= 1) ++index;
    return index;
}

NetworkEvent EventOf(const _CallbackItem_NetworkEvent& record) {
    // The detail is read no further than its field, terminated or not.
    return {record.nEventCode, record.nFailure,
            std::string(record.szDetail, strnlen(record.szDetail, sizeof record.szDetail))};
}

}  // namespace

RecordReceiver::RecordReceiver(IMainQueue& queue, QObject* owner, Records records)
    : m_queue(queue), m_owner(owner), m_records(records) {}

RecordReceiver::~RecordReceiver() = default;

void RecordReceiver::setReceivedData(_APICallbackItem* item) {
    if (item == nullptr) return;
    switch (item->_resType) {
        case API_CALLBACK_SITE_INFO:
            if (!m_records.testFlag(Record::SiteInfo)) return;
            siteInfoTaken(*static_cast<const _CallbackItem_SiteInfo*>(item));
            handOver(Record::SiteInfo, [this] { siteInfoReceived(); });
            return;
        case API_CALLBACK_NETWORK_EVENT: {
            if (!m_records.testFlag(Record::NetworkEvents)) return;
            NetworkEvent event = EventOf(*static_cast<const _CallbackItem_NetworkEvent*>(item));
            networkEventTaken(event);
            handOver(Record::NetworkEvents, [this, event = std::move(event)] { networkEventReceived(event); });
            return;
        }
        case API_CALLBACK_VIDEO_FRAME:
            takePicture(*static_cast<const _CallbackItem_VideoFrame*>(item));
            return;
        case API_CALLBACK_SEARCH_STATE_DAY: {
            if (!m_records.testFlag(Record::RecordDays)) return;
            const auto& answer = *static_cast<const _CallbackItem_SearchStateDay*>(item);
            const RecordDays days{answer.wYear, answer.byMonth, answer.dwDayMask};
            handOver(Record::RecordDays, [this, days] { recordDaysReceived(days); });
            return;
        }
        case API_CALLBACK_SEARCH_STATE_MIN: {
            if (!m_records.testFlag(Record::RecordMinutes)) return;
            // A record shorter than its table is dropped.
            if (item->_nDataSize < static_cast<int32_t>(sizeof(_CallbackItem_SearchStateMin))) return;
            // Copied whole, and handed over whole: the GUI thread never sees half a table.
            auto minutes = std::make_shared<const _CallbackItem_SearchStateMin>(
                *static_cast<_CallbackItem_SearchStateMin*>(item));
            handOver(Record::RecordMinutes, [this, minutes] { recordMinutesReceived(*minutes); });
            return;
        }
        case API_CALLBACK_SEARCH_PAUSE_REASON: {
            if (!m_records.testFlag(Record::PauseReasons)) return;
            const int32_t reason = static_cast<const _CallbackItem_SearchPauseReason*>(item)->nReason;
            handOver(Record::PauseReasons, [this, reason] { pauseReasonReceived(reason); });
            return;
        }
        default:
            return;
    }
}

void RecordReceiver::handOver(Record kind, std::function<void()> handle) {
    const uint64_t number = m_taken.fetch_add(1);
    m_queue.post(m_owner, [this, kind, number, handle = std::move(handle)] {
        m_handlerThread.assertOnThread("RecordReceiver: a record handed over");
        if (number < m_dropBefore[KindIndex(kind)]) return;
        handle();
    });
}

void RecordReceiver::dropTaken(Records records) {
    m_handlerThread.assertOnThread("RecordReceiver::dropTaken");
    const uint64_t taken = m_taken.load();
    for (size_t k = 0; k < kKinds; ++k) {
        if (records.testFlag(static_cast<Record>(1u << k))) m_dropBefore[k] = taken;
    }
}

void RecordReceiver::takePicture(const _CallbackItem_VideoFrame& frame) {
    // Only a picture the window will show is converted.
    if (!m_records.testFlag(Record::Pictures) || !pictureWanted(frame.nChannel, frame.stTime)) return;
    QImage image = PictureFromRecord(frame);
    if (image.isNull()) return;
    bool post = false;
    {
        LocalMutex lock(m_pictureMutex);
        Picture& pending = m_pending[frame.nChannel];
        if (!pending.image.isNull()) ++m_merged;  // the newer picture replaces one not handed over yet
        pending = Picture{frame.nChannel, std::move(image), frame.stTime};
        ++m_picturesTaken;
        post = !m_handOverPosted;
        m_handOverPosted = true;
    }
    if (post) m_queue.post(m_owner, [this] { handOverPictures(); });
}

void RecordReceiver::handOverPictures() {
    std::map<int32_t, Picture> pictures;
    {
        LocalMutex lock(m_pictureMutex);
        pictures.swap(m_pending);
        m_handOverPosted = false;
    }
    for (const auto& [channel, picture] : pictures) pictureReceived(picture);
}

size_t RecordReceiver::dropPictures() {
    m_handlerThread.assertOnThread("RecordReceiver::dropPictures");
    LocalMutex lock(m_pictureMutex);
    const size_t dropped = m_pending.size();
    m_pending.clear();
    return dropped;
}

RecordReceiver::PictureCounts RecordReceiver::pictureCounts() const {
    LocalMutex lock(m_pictureMutex);
    return {m_picturesTaken, m_merged, m_pending.size()};
}

void RecordReceiver::siteInfoTaken(const _CallbackItem_SiteInfo&) {}
void RecordReceiver::networkEventTaken(const NetworkEvent&) {}
bool RecordReceiver::pictureWanted(int32_t, const _DVR_SYSTEMTIME&) { return false; }
void RecordReceiver::siteInfoReceived() {}
void RecordReceiver::networkEventReceived(const NetworkEvent&) {}
void RecordReceiver::pictureReceived(const Picture&) {}
void RecordReceiver::recordDaysReceived(const RecordDays&) {}
void RecordReceiver::recordMinutesReceived(const _CallbackItem_SearchStateMin&) {}
void RecordReceiver::pauseReasonReceived(int32_t) {}

RecordPayload::RecordPayload(_APICallbackItem* item) {
    if (item == nullptr) return;
    switch (item->_resType) {
        case API_CALLBACK_AUDIO_FRAME:
            m_bytes.reset(static_cast<_CallbackItem_AudioFrame*>(item)->pPCM);
            break;
        case API_CALLBACK_SEARCH_EXIST_EVENT_DATES:
            m_dates.reset(static_cast<_CallbackItem_SearchExistEventDates*>(item)->pDates);
            break;
        case API_CALLBACK_SEARCH_EVENT_LIST:
            m_events.reset(static_cast<_CallbackItem_SearchEventList*>(item)->pEvents);
            break;
        case API_CALLBACK_SETUP_OSD_IMAGE:
            m_bytes.reset(static_cast<_CallbackItem_SetupOSDImage*>(item)->pImage);
            break;
        default:
            break;
    }
}

RecordPayload::~RecordPayload() = default;

}  // namespace platform
