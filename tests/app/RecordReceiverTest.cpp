// The receiver that turns the client's records into typed handlers: each
// kind taken is copied on the delivering thread and handed to the GUI thread
// once, pictures one per channel with the latest winning, records of a kind
// dropped on their way when the window says they speak of the past, nothing
// handed to a window that is gone.

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlatformDoubles.h"
#include "app/platform/RecordReceiver.h"

namespace {

using platform::RecordReceiver;
using Record = RecordReceiver::Record;

// Notes every hook, as "taken ..." on the delivering thread and the rest on
// the GUI thread, where the test runs the queue.
class NotingReceiver final : public QObject, public RecordReceiver {
public:
    NotingReceiver(platform::IMainQueue& queue, Records records) : RecordReceiver(queue, this, records) {}

    using RecordReceiver::dropPictures;
    using RecordReceiver::dropTaken;

    std::vector<std::string> taken;  // written by the delivering thread, read after it is joined
    std::vector<std::string> received;
    std::vector<platform::Picture> pictures;
    std::string detail;
    bool wantPictures = true;

private:
    void siteInfoTaken(const _CallbackItem_SiteInfo& info) override {
        taken.push_back("site " + std::to_string(info.dwChannelCount));
    }
    void networkEventTaken(const platform::NetworkEvent& event) override {
        taken.push_back("event " + std::to_string(event.code));
    }
    bool pictureWanted(int32_t channel, const _DVR_SYSTEMTIME&) override {
        taken.push_back("picture? " + std::to_string(channel));
        return wantPictures;
    }
    void siteInfoReceived() override { received.push_back("site"); }
    void networkEventReceived(const platform::NetworkEvent& event) override {
        received.push_back("event " + std::to_string(event.code) + " " + std::to_string(event.failure));
        detail = event.detail;
    }
    void pictureReceived(const platform::Picture& picture) override {
        received.push_back("picture " + std::to_string(picture.channel));
        pictures.push_back(picture);
    }
    void recordDaysReceived(const platform::RecordDays& days) override {
        received.push_back("days " + std::to_string(days.year) + "-" + std::to_string(days.month) + " " +
                           std::to_string(days.dayMask));
    }
    void recordMinutesReceived(const _CallbackItem_SearchStateMin& minutes) override {
        received.push_back("minutes " + std::to_string(minutes.byDay) + " " + std::to_string(minutes.byMinutes[719]));
    }
    void pauseReasonReceived(int32_t reason) override { received.push_back("pause " + std::to_string(reason)); }
};

constexpr RecordReceiver::Records kAll = Record::SiteInfo | Record::NetworkEvents | Record::Pictures |
                                         Record::RecordDays | Record::RecordMinutes | Record::PauseReasons;

// A picture of w x h pixels of one colour, as a decoder delivers it; the
// pixels live as long as the frame.
struct Frame {
    Frame(int channel, int w, int h, uint8_t red) : pixels(static_cast<size_t>(w * h * 4), red) {
        record.nChannel = channel;
        record.nWidth = w;
        record.nHeight = h;
        record.pImage = pixels.data();
        record.nImageSize = static_cast<int32_t>(pixels.size());
    }
    std::vector<uint8_t> pixels;
    _CallbackItem_VideoFrame record;
};

class RecordReceiverTest : public ::testing::Test {
protected:
    testdoubles::ManualMainQueue queue;
};

TEST_F(RecordReceiverTest, EachKindTakenIsHandedOverOnceTypedOnTheGuiThreadsTurn) {
    NotingReceiver receiver(queue, kAll);
    _CallbackItem_SiteInfo site;
    site.dwChannelCount = 16;
    _CallbackItem_NetworkEvent event;
    event.nEventCode = API_EVENT_MAIN_CONNECT_FAILED;
    event.nFailure = DIRA_FAILURE_NO_ANSWER;
    std::strcpy(event.szDetail, "no answer");
    _CallbackItem_SearchStateDay days;
    days.wYear = 2016;
    days.byMonth = 3;
    days.dwDayMask = 0x40;
    auto minutes = std::make_unique<_CallbackItem_SearchStateMin>();
    minutes->_nDataSize = sizeof(_CallbackItem_SearchStateMin);
    minutes->byDay = 7;
    minutes->byMinutes[719] = 1;
    _CallbackItem_SearchPauseReason pause;
    pause.nReason = 3;
    _CallbackItem_AudioFrame audio;  // a kind no window takes

    // Delivered on a thread of the client's, as the client does.
    std::thread client([&] {
        for (_APICallbackItem* item :
             std::initializer_list<_APICallbackItem*>{&site, &event, &days, minutes.get(), &pause, &audio}) {
            receiver.setReceivedData(item);
        }
    });
    client.join();
    EXPECT_EQ(receiver.taken,
              (std::vector<std::string>{"site 16", "event " + std::to_string(API_EVENT_MAIN_CONNECT_FAILED)}));
    EXPECT_TRUE(receiver.received.empty()) << "nothing before the GUI thread's turn";
    // Copies: what the client does with its records afterwards changes nothing.
    std::strcpy(event.szDetail, "overwritten");
    minutes->byMinutes[719] = 0;
    queue.runPosted();
    EXPECT_EQ(receiver.received, (std::vector<std::string>{"site",
                                                           "event " + std::to_string(API_EVENT_MAIN_CONNECT_FAILED) +
                                                               " " + std::to_string(DIRA_FAILURE_NO_ANSWER),
                                                           "days 2016-3 64", "minutes 7 1", "pause 3"}));
    EXPECT_EQ(receiver.detail, "no answer");
    queue.runPosted();
    EXPECT_EQ(receiver.received.size(), 5u) << "once each";
}

TEST_F(RecordReceiverTest, KindsNotTakenAndShortMinuteTablesReachNoHook) {
    NotingReceiver receiver(queue, Record::NetworkEvents);
    _CallbackItem_SiteInfo site;
    receiver.setReceivedData(&site);
    Frame frame(0, 4, 2, 200);
    receiver.setReceivedData(&frame.record);
    receiver.setReceivedData(nullptr);
    _CallbackItem_NetworkEvent event;
    event.nEventCode = API_EVENT_MAIN_DISCONNECTED;
    receiver.setReceivedData(&event);
    queue.runPosted();
    EXPECT_EQ(receiver.taken, std::vector<std::string>{"event " + std::to_string(API_EVENT_MAIN_DISCONNECTED)});
    EXPECT_EQ(receiver.received,
              std::vector<std::string>{"event " + std::to_string(API_EVENT_MAIN_DISCONNECTED) + " 0"});

    NotingReceiver grid(queue, Record::RecordMinutes);
    auto minutes = std::make_unique<_CallbackItem_SearchStateMin>();
    minutes->_nDataSize = 100;  // shorter than its table
    grid.setReceivedData(minutes.get());
    queue.runPosted();
    EXPECT_TRUE(grid.received.empty());
}

// The back-end's words are read no further than their field, whether or not
// a NUL ends them.
TEST_F(RecordReceiverTest, AnEventsDetailIsReadWithinItsField) {
    NotingReceiver receiver(queue, Record::NetworkEvents);
    _CallbackItem_NetworkEvent event;
    event.nEventCode = API_EVENT_LIVE_CONNECT_FAILED;
    std::memset(event.szDetail, 'x', sizeof event.szDetail);
    receiver.setReceivedData(&event);
    queue.runPosted();
    EXPECT_EQ(receiver.detail, std::string(sizeof event.szDetail, 'x'));
}

TEST_F(RecordReceiverTest, PicturesWantedWaitOnePerChannelTheLatestWinning) {
    NotingReceiver receiver(queue, Record::Pictures);
    receiver.wantPictures = false;
    Frame unwanted(0, 4, 2, 10);
    receiver.setReceivedData(&unwanted.record);
    EXPECT_EQ(receiver.pictureCounts().taken, 0u) << "not converted";

    receiver.wantPictures = true;
    Frame first(0, 4, 2, 10), second(0, 4, 2, 20), other(1, 4, 2, 30), torn(2, 4, 2, 40);
    torn.record.nImageSize -= 1;  // fewer bytes than its sides say
    for (Frame* f : {&first, &second, &other, &torn}) receiver.setReceivedData(&f->record);
    // The decoder's buffer is its own again once the call returns.
    std::fill(second.pixels.begin(), second.pixels.end(), 99);
    RecordReceiver::PictureCounts counts = receiver.pictureCounts();
    EXPECT_EQ(counts.taken, 3u);
    EXPECT_EQ(counts.merged, 1u);
    EXPECT_EQ(counts.pending, 2u);

    queue.runPosted();
    EXPECT_EQ(receiver.received, (std::vector<std::string>{"picture 0", "picture 1"}));
    ASSERT_EQ(receiver.pictures.size(), 2u);
    EXPECT_EQ(qRed(receiver.pictures[0].image.pixel(0, 0)), 20) << "the latest of channel 0";
    EXPECT_EQ(qRed(receiver.pictures[1].image.pixel(0, 0)), 30);
    EXPECT_EQ(receiver.pictureCounts().pending, 0u);

    // Dropped before their turn: none handed over, and counted.
    for (Frame* f : {&first, &other}) receiver.setReceivedData(&f->record);
    EXPECT_EQ(receiver.dropPictures(), 2u);
    queue.runPosted();
    EXPECT_EQ(receiver.received.size(), 2u);
    // The next picture is handed over again.
    receiver.setReceivedData(&other.record);
    queue.runPosted();
    EXPECT_EQ(receiver.received.size(), 3u);
}

// A window drops the records of a kind taken before a moment (a pause report
// from before the last play, an event of the attempt before): those only,
// and only those taken before it.
TEST_F(RecordReceiverTest, DroppedKindsTakenBeforeNowNeverReachTheirHook) {
    NotingReceiver receiver(queue, kAll);
    _CallbackItem_SearchPauseReason before;
    before.nReason = 1;
    _CallbackItem_NetworkEvent event;
    event.nEventCode = API_EVENT_LIVE_DISCONNECTED;
    receiver.setReceivedData(&before);
    receiver.setReceivedData(&event);
    receiver.dropTaken(Record::PauseReasons);
    _CallbackItem_SearchPauseReason after;
    after.nReason = 2;
    receiver.setReceivedData(&after);
    queue.runPosted();
    EXPECT_EQ(receiver.received,
              (std::vector<std::string>{"event " + std::to_string(API_EVENT_LIVE_DISCONNECTED) + " 0", "pause 2"}));
}

TEST_F(RecordReceiverTest, NothingReachesAReceiverThatIsGone) {
    auto receiver = std::make_unique<NotingReceiver>(queue, kAll);
    _CallbackItem_NetworkEvent event;
    receiver->setReceivedData(&event);
    Frame frame(0, 4, 2, 10);
    receiver->setReceivedData(&frame.record);
    receiver.reset();
    queue.runPosted();  // would touch the receiver gone (the sanitizer says so)
    SUCCEED();
}

}  // namespace
