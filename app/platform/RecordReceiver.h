#pragma once

// The records of the client's one callback as the windows take them. The
// root window forwards each record to every registered IEventReceiver. A
// window owns a RecordReceiver and registers it: the receiver reads each
// record once, on the client's thread that delivers it, copies what the
// window takes and hands that over once to the GUI thread, where it emits
// the record's typed signal; the window's slots run there and nowhere else.
// Pictures wait one per channel: a newer one replaces one not handed over
// yet. Which pictures are taken at all is decided here, on the delivering
// thread, from the little state the receiver holds (what the window asked
// for, set from the GUI thread, and whether a site description has come),
// never from the window's own state. RecordPayload owns the heap block some
// records carry.
//
// Threads: setReceivedData runs on the client's threads; the signals,
// dropTaken, dropPictures and endPlay on the GUI thread (m_handlerThread);
// takePictures, setPictureChannels and pictureCounts on any thread. The
// pictures on their way, the channels taken and the plays ended are under
// m_pictureMutex; the other picture rules are atomics.

#include <QFlags>
#include <QImage>
#include <QObject>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "OpenApiSDK/APIObject/APICallbackItem.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"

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

// Reading a record, for whoever needs it on the delivering thread (the root
// window's connection state): the event a network-event record tells, the
// description a site-info record carries; none for a record of another kind.
std::optional<NetworkEvent> NetworkEventOf(const _APICallbackItem& item);
const _CallbackItem_SiteInfo* SiteInfoOf(const _APICallbackItem& item);

class RecordReceiver final : public QObject, public IEventReceiver {
    Q_OBJECT
public:
    // The kinds of records handed over besides pictures (takePictures).
    enum class Record : uint32_t {
        SiteInfo = 0x01,
        NetworkEvents = 0x02,
        RecordDays = 0x04,
        RecordMinutes = 0x08,
        PauseReasons = 0x10,
    };
    Q_DECLARE_FLAGS(Records, Record)

    // Which pictures are taken.
    enum class Pictures {
        None,
        Live,  // live pictures only (no recording time)
        Any,   // live or recorded: which come is the client's to say
    };

    // The pictures taken, those a newer one replaced before they were handed
    // over, and those waiting to be.
    struct PictureCounts {
        uint64_t taken = 0;
        uint64_t merged = 0;
        size_t pending = 0;
    };

    // Hands over the records of those kinds and ignores the others; takes no
    // picture until takePictures says which. What it hands over is posted on
    // the queue with this receiver as the owner: nothing is emitted once it
    // is gone. Made on the GUI thread.
    RecordReceiver(IMainQueue& queue, Records records, QObject* parent = nullptr);
    ~RecordReceiver() override;

    RecordReceiver(const RecordReceiver&) = delete;
    RecordReceiver& operator=(const RecordReceiver&) = delete;

    // Client thread: copies a record of a kind taken (a picture only when it
    // is wanted, see takePictures) and hands the copy to the GUI thread.
    void setReceivedData(_APICallbackItem* item) override;

    // Any thread. From now on pictures of that kind are taken, of the
    // channels set with setPictureChannels (every channel until then), once
    // this receiver has taken a site description and until it takes the
    // main session's end: a picture before the description belongs to no
    // site the window shows. Turning pictures on forgets a description taken
    // before.
    void takePictures(Pictures pictures);
    void setPictureChannels(const ChannelSelection& channels);
    PictureCounts pictureCounts() const;

    // GUI thread: records of those kinds taken so far and not handed over
    // yet are dropped: they speak of what came before.
    void dropTaken(Records records);
    // GUI thread: drops the pictures not handed over yet; how many.
    size_t dropPictures();
    // GUI thread: the play the window shows ends here (a pause, or a play
    // asked for anew). The pictures not handed over yet are dropped, so is
    // one being taken at this moment, and so is every picture taken from now
    // on until the returned function has run. The window has the client run
    // it once the command that ends the play has been carried out, after
    // which no picture of that play comes. It runs once, on any thread, also
    // after this receiver is gone; one of a play ended before the last lets
    // no picture through.
    std::function<void()> endPlay();

signals:
    // GUI thread, once for each record taken, in the order taken (pictures:
    // the latest of each channel). The site description itself stays with
    // whoever keeps it (the root window).
    void siteInfoReceived();
    void networkEventReceived(const platform::NetworkEvent& event);
    void pictureReceived(const platform::Picture& picture);
    void recordDaysReceived(const platform::RecordDays& days);
    void recordMinutesReceived(const _CallbackItem_SearchStateMin& minutes);
    void pauseReasonReceived(int32_t reason);

private:
    static constexpr size_t kKinds = 5;

    // Posts the emission of a record taken of that kind, numbered.
    void handOver(Record kind, std::function<void()> emitRecord);
    // Decided on the delivering thread from this receiver's own state: the
    // play a picture is taken in (endPlay's count), none when it is not.
    std::optional<uint64_t> pictureWanted(int32_t channel, const _DVR_SYSTEMTIME& time) const;
    void takePicture(const _CallbackItem_VideoFrame& frame);
    void handOverPictures();

    IMainQueue& m_queue;
    const Records m_records;
    OwnerThread m_handlerThread;       // the GUI thread
    std::atomic<uint64_t> m_taken{0};  // records taken, numbering them
    // Per kind: the records numbered below are dropped.
    std::array<uint64_t, kKinds> m_dropBefore GUARDED_BY(m_handlerThread){};

    // What the window asked for, and whether a site description has come.
    std::atomic<Pictures> m_pictures{Pictures::None};
    std::atomic<bool> m_siteTaken{false};

    // The last play ended whose end the client has carried out; shared with
    // the functions endPlay hands out, which may outlive the receiver.
    const std::shared_ptr<std::atomic<uint64_t>> m_playEndsCarriedOut = std::make_shared<std::atomic<uint64_t>>(0);

    mutable Mutex m_pictureMutex;
    // The plays ended (endPlay): pictures are taken while the last has been
    // carried out, and kept only when no play ended while they were taken.
    uint64_t m_playsEnded GUARDED_BY(m_pictureMutex) = 0;
    ChannelSelection m_channels GUARDED_BY(m_pictureMutex) = ChannelSelection::Range(0, ChannelSelection::kChannels);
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
