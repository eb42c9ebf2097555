#pragma once

// The records of the client's one callback as the windows take them. The
// root window forwards each record to every registered IEventReceiver; a
// window receives through RecordReceiver, which reads the record once, on
// the client's thread that delivers it, copies what the window takes and
// hands that to the GUI thread once, where the window's typed handlers run.
// Pictures wait one per channel: a newer one replaces one not handed over
// yet. RecordPayload owns the heap block some records carry.
//
// Threads: setReceivedData and the "taken" hooks run on the client's
// threads; the "received" hooks, dropTaken and dropPictures on the GUI
// thread (m_handlerThread). The pictures on their way are under
// m_pictureMutex.

#include <QFlags>
#include <QImage>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "OpenApiSDK/APIObject/APICallbackItem.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"

class QObject;

namespace platform {

class IMainQueue;

// What the root window forwards records to. Called on the client's thread
// that made the record; the record is valid only during the call. Video
// frames come from the channel's decoder thread (live) or the thread that
// paces recorded frames, with that channel's decoder lock held: the picture
// buffer belongs to the decoder during the call and its next decode
// overwrites it. Every other record arrives with no lock held. So a receiver
// copies what it keeps (the pixels, never the picture pointer), makes every
// change to widgets on the GUI thread and returns promptly. It must not
// block or wait for the GUI thread, which may itself be waiting for that
// decoder lock in a client call; nor call, here, a client function that
// resets the decoders (opening a session, changing a channel selection):
// that waits for the lock this call holds.
class IEventReceiver {
public:
    virtual ~IEventReceiver() = default;
    virtual void setReceivedData(_APICallbackItem* item) = 0;
};

// A network event.
struct NetworkEvent {
    int32_t code = 0;     // API_EVENT_*
    int32_t failure = 0;  // codes 11-14: an eDIRAConnectFailure, else 0
    std::string detail;   // codes 11-14: the back-end's own words, else empty
};

// The days of a month that hold recordings.
struct RecordDays {
    uint16_t year = 0;
    uint8_t month = 0;
    uint32_t dayMask = 0;  // bit d - 1: day d
};

// A picture of a channel, its pixels copied.
struct Picture {
    int32_t channel = 0;
    QImage image;
    _DVR_SYSTEMTIME time{};  // the recording time; all zero for a live picture
};

class RecordReceiver : public IEventReceiver {
public:
    enum class Record : uint32_t {
        SiteInfo = 0x01,
        NetworkEvents = 0x02,
        Pictures = 0x04,
        RecordDays = 0x08,
        RecordMinutes = 0x10,
        PauseReasons = 0x20,
    };
    Q_DECLARE_FLAGS(Records, Record)

    // The pictures taken, those a newer one replaced before they were handed
    // over, and those waiting to be.
    struct PictureCounts {
        uint64_t taken = 0;
        uint64_t merged = 0;
        size_t pending = 0;
    };

    // Takes the records of those kinds and ignores the others. What it hands
    // over is posted on the queue for owner, the window: nothing reaches a
    // handler once owner is gone. Made on the GUI thread.
    RecordReceiver(IMainQueue& queue, QObject* owner, Records records);
    ~RecordReceiver() override;

    RecordReceiver(const RecordReceiver&) = delete;
    RecordReceiver& operator=(const RecordReceiver&) = delete;

    // Client thread: calls the "taken" hook of a record of a kind taken and
    // hands its copy to the GUI thread.
    void setReceivedData(_APICallbackItem* item) override;

    // Any thread.
    PictureCounts pictureCounts() const;

protected:
    // GUI thread: records of those kinds taken so far and not handed over
    // yet are dropped: they speak of what came before.
    void dropTaken(Records records);
    // GUI thread: drops the pictures not handed over yet; how many.
    size_t dropPictures();

    // Client thread, as the record comes: flags only (no widget, no
    // waiting, no client function).
    virtual void siteInfoTaken(const _CallbackItem_SiteInfo& info);
    virtual void networkEventTaken(const NetworkEvent& event);
    // Whether to take a picture, before its pixels are copied.
    virtual bool pictureWanted(int32_t channel, const _DVR_SYSTEMTIME& time);

    // GUI thread, once for each record taken (pictures: the latest of each
    // channel). The site description itself stays with whoever keeps it.
    virtual void siteInfoReceived();
    virtual void networkEventReceived(const NetworkEvent& event);
    virtual void pictureReceived(const Picture& picture);
    virtual void recordDaysReceived(const RecordDays& days);
    virtual void recordMinutesReceived(const _CallbackItem_SearchStateMin& minutes);
    virtual void pauseReasonReceived(int32_t reason);

private:
    static constexpr size_t kKinds = 6;

    // Posts the handler of a record taken of that kind, numbered.
    void handOver(Record kind, std::function<void()> handle);
    void takePicture(const _CallbackItem_VideoFrame& frame);
    void handOverPictures();

    IMainQueue& m_queue;
    QObject* const m_owner;
    const Records m_records;
    OwnerThread m_handlerThread;       // the GUI thread
    std::atomic<uint64_t> m_taken{0};  // records taken, numbering them
    // Per kind: the records numbered below are dropped.
    std::array<uint64_t, kKinds> m_dropBefore GUARDED_BY(m_handlerThread){};

    mutable Mutex m_pictureMutex;
    std::map<int32_t, Picture> m_pending GUARDED_BY(m_pictureMutex);  // one per channel
    bool m_handOverPosted GUARDED_BY(m_pictureMutex) = false;
    uint64_t m_picturesTaken GUARDED_BY(m_pictureMutex) = 0;
    uint64_t m_merged GUARDED_BY(m_pictureMutex) = 0;
};

// The heap block that audio, event-date, event-list and setup-picture
// records carry, which whoever takes the client's callback owns: released
// when this goes, so after every receiver has had the record.
class RecordPayload {
public:
    explicit RecordPayload(_APICallbackItem* item);
    ~RecordPayload();

    RecordPayload(const RecordPayload&) = delete;
    RecordPayload& operator=(const RecordPayload&) = delete;

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    std::unique_ptr<_DVR_SYSTEMTIME[]> m_dates;
    std::unique_ptr<_DVR_EVENT_LIST_ELEMENT[]> m_events;
};

}  // namespace platform

Q_DECLARE_OPERATORS_FOR_FLAGS(platform::RecordReceiver::Records)
