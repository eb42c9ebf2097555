/*
 * Takes the core's callback records on the threads that deliver them and emits them as signals on
 * the handler thread, through the main queue. Site records, events, days, minutes and pause
 * reasons travel one by one through handOver, numbered so that dropTaken can discard those on the
 * way. Pictures go apart: takePicture converts a wanted one and keeps the newest per channel in
 * m_pending under m_pictureMutex, and handOverPictures empties that map. They pass only once
 * takePictures has chosen a kind, a site record has come after that, and the function returned by
 * the latest endPlay has run.
 */
#include "app/platform/RecordReceiver.h"

#include <cstring>
#include <utility>

#include "app/platform/MainQueue.h"
#include "app/platform/Pictures.h"

namespace platform {

namespace {

// The position of the kind's single bit: 1 gives 0, 8 gives 3. It must match the 1u << k in
// dropTaken, which fills the same table.
size_t KindIndex(RecordReceiver::Record kind) {
    size_t index = 0;
    for (uint32_t bit = static_cast<uint32_t>(kind); bit > 1; bit >>= 1) ++index;
    return index;
}

bool IsLivePicture(const _DVR_SYSTEMTIME& time) { return time.wYear == 0 && time.wMonth == 0 && time.wDay == 0; }

}  // namespace

std::optional<NetworkEvent> NetworkEventOf(const _APICallbackItem& item) {
    if (item._resType != API_CALLBACK_NETWORK_EVENT) return std::nullopt;
    const auto& record = static_cast<const _CallbackItem_NetworkEvent&>(item);
    // The detail is read no further than its field, terminated or not.
    return NetworkEvent{record.nEventCode, record.nFailure,
                        std::string(record.szDetail, strnlen(record.szDetail, sizeof record.szDetail))};
}

const _CallbackItem_SiteInfo* SiteInfoOf(const _APICallbackItem& item) {
    return item._resType == API_CALLBACK_SITE_INFO ? &static_cast<const _CallbackItem_SiteInfo&>(item) : nullptr;
}

RecordReceiver::RecordReceiver(IMainQueue& queue, Records records, QObject* parent)
    : QObject(parent), m_queue(queue), m_records(records) {}

RecordReceiver::~RecordReceiver() = default;

void RecordReceiver::setReceivedData(_APICallbackItem* item) {
    if (item == nullptr) return;
    switch (item->_resType) {
        case API_CALLBACK_SITE_INFO:
            // Noted before the flag test, since pictures wait for a site record even when the
            // window has not asked for that record.
            m_siteTaken = true;
            if (m_records.testFlag(Record::SiteInfo)) handOver(Record::SiteInfo, [this] { emit siteInfoReceived(); });
            return;
        case API_CALLBACK_NETWORK_EVENT: {
            NetworkEvent event = *NetworkEventOf(*item);
            // Cleared whether or not events are asked for: after this event no picture passes
            // until the next site record.
            if (event.code == API_EVENT_MAIN_DISCONNECTED) m_siteTaken = false;
            if (!m_records.testFlag(Record::NetworkEvents)) return;
            handOver(Record::NetworkEvents, [this, event = std::move(event)] { emit networkEventReceived(event); });
            return;
        }
        case API_CALLBACK_VIDEO_FRAME:
            takePicture(*static_cast<const _CallbackItem_VideoFrame*>(item));
            return;
        case API_CALLBACK_SEARCH_STATE_DAY: {
            if (!m_records.testFlag(Record::RecordDays)) return;
            const auto& answer = *static_cast<const _CallbackItem_SearchStateDay*>(item);
            const RecordDays days{answer.wYear, answer.byMonth, answer.dwDayMask};
            handOver(Record::RecordDays, [this, days] { emit recordDaysReceived(days); });
            return;
        }
        case API_CALLBACK_SEARCH_STATE_MIN: {
            if (!m_records.testFlag(Record::RecordMinutes)) return;
            // A record shorter than its table is dropped.
            if (item->_nDataSize < static_cast<int32_t>(sizeof(_CallbackItem_SearchStateMin))) return;
            // Copied whole, and handed over whole: the GUI thread never sees half a table.
            auto minutes = std::make_shared<const _CallbackItem_SearchStateMin>(
                *static_cast<_CallbackItem_SearchStateMin*>(item));
            handOver(Record::RecordMinutes, [this, minutes] { emit recordMinutesReceived(*minutes); });
            return;
        }
        case API_CALLBACK_SEARCH_PAUSE_REASON: {
            if (!m_records.testFlag(Record::PauseReasons)) return;
            const int32_t reason = static_cast<const _CallbackItem_SearchPauseReason*>(item)->nReason;
            handOver(Record::PauseReasons, [this, reason] { emit pauseReasonReceived(reason); });
            return;
        }
        default:
            return;
    }
}

void RecordReceiver::handOver(Record kind, std::function<void()> emitRecord) {
    const uint64_t number = m_taken.fetch_add(1);
    m_queue.post(this, [this, kind, number, emitRecord = std::move(emitRecord)] {
        m_handlerThread.assertOnThread("RecordReceiver: a record handed over");
        // Runs on the handler thread, as dropTaken does, so m_dropBefore needs no lock here. After
        // records 0 to 4, dropTaken stores 5: those still queued are skipped, and record 5 passes.
        if (number < m_dropBefore[KindIndex(kind)]) return;
        emitRecord();
    });
}

void RecordReceiver::dropTaken(Records records) {
    m_handlerThread.assertOnThread("RecordReceiver::dropTaken");
    const uint64_t taken = m_taken.load();
    for (size_t k = 0; k < kKinds; ++k) {
        if (records.testFlag(static_cast<Record>(1u << k))) m_dropBefore[k] = taken;
    }
}

void RecordReceiver::takePictures(Pictures pictures) {
    // Forgotten first, so that no picture slips through on a description
    // that came before.
    if (pictures != Pictures::None) m_siteTaken = false;
    m_pictures = pictures;
}

void RecordReceiver::setPictureChannels(const ChannelSelection& channels) {
    LocalMutex lock(m_pictureMutex);
    m_channels = channels;
}

// Gives the count of plays ended so far, as a token for takePicture to compare after converting;
// none when the picture is not wanted.
std::optional<uint64_t> RecordReceiver::pictureWanted(int32_t channel, const _DVR_SYSTEMTIME& time) const {
    const Pictures pictures = m_pictures.load();
    if (pictures == Pictures::None || !m_siteTaken.load()) return std::nullopt;
    if (pictures == Pictures::Live && !IsLivePicture(time)) return std::nullopt;
    if (channel < 0) return std::nullopt;
    LocalMutex lock(m_pictureMutex);
    // Until the client has carried out the end of the last play ended, a
    // picture may be of that play.
    if (m_playEndsCarriedOut->load() != m_playsEnded) return std::nullopt;
    if (!m_channels.Has(static_cast<unsigned>(channel))) return std::nullopt;
    return m_playsEnded;
}

void RecordReceiver::takePicture(const _CallbackItem_VideoFrame& frame) {
    // Only a picture the window will show is converted.
    const std::optional<uint64_t> play = pictureWanted(frame.nChannel, frame.stTime);
    if (!play) return;
    // Converted outside the lock, so that endPlay and dropPictures do not wait for it on the
    // handler thread; hence the second check of the play below.
    QImage image = PictureFromRecord(frame);
    if (image.isNull()) return;
    bool post = false;
    {
        LocalMutex lock(m_pictureMutex);
        // The window ended the play while the picture was converted.
        if (m_playsEnded != *play) return;
        Picture& pending = m_pending[frame.nChannel];
        // Three pictures of one channel before a hand-over leave one pending and count as 3 taken,
        // 2 merged.
        if (!pending.image.isNull()) ++m_merged;  // the newer picture replaces one not handed over yet
        pending = Picture{frame.nChannel, std::move(image), frame.stTime};
        ++m_picturesTaken;
        // One hand-over is posted at a time; it collects the pictures of all channels that come
        // before it runs.
        post = !m_handOverPosted;
        m_handOverPosted = true;
    }
    if (post) m_queue.post(this, [this] { handOverPictures(); });
}

void RecordReceiver::handOverPictures() {
    m_handlerThread.assertOnThread("RecordReceiver: pictures handed over");
    std::map<int32_t, Picture> pictures;
    {
        LocalMutex lock(m_pictureMutex);
        // Swapped out so that the signals are emitted without the lock: a slot may call
        // dropPictures or endPlay, which take it. The flag falls under the same lock, so the next
        // picture posts a new hand-over.
        pictures.swap(m_pending);
        m_handOverPosted = false;
    }
    for (const auto& [channel, picture] : pictures) emit pictureReceived(picture);
}

size_t RecordReceiver::dropPictures() {
    m_handlerThread.assertOnThread("RecordReceiver::dropPictures");
    LocalMutex lock(m_pictureMutex);
    const size_t dropped = m_pending.size();
    // m_handOverPosted is left as it is: a hand-over already posted still runs, and finds the map
    // empty or holding newer pictures.
    m_pending.clear();
    return dropped;
}

// Pictures are refused from here until the returned function has run, so the caller must see that
// it runs once the client has carried out the end.
std::function<void()> RecordReceiver::endPlay() {
    m_handlerThread.assertOnThread("RecordReceiver::endPlay");
    uint64_t play = 0;
    {
        LocalMutex lock(m_pictureMutex);
        play = ++m_playsEnded;
        m_pending.clear();
    }
    return [carriedOut = m_playEndsCarriedOut, play] {
        // It only moves on: the end of an earlier play, carried out after a
        // later one's, neither lets a picture through nor holds one back.
        uint64_t known = carriedOut->load();
        // A failed exchange reloads known. With 2 stored, the end of play 1 changes nothing; with
        // 1 stored, that of play 3 stores 3.
        while (known < play && !carriedOut->compare_exchange_weak(known, play)) {
        }
    };
}

RecordReceiver::PictureCounts RecordReceiver::pictureCounts() const {
    LocalMutex lock(m_pictureMutex);
    return {m_picturesTaken, m_merged, m_pending.size()};
}

// Takes the data pointer of four kinds of record into its members; audio and OSD images share
// m_bytes, as one item is of one kind. The record's own pointer is left as it was.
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
