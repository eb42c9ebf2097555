// The receiver that turns the client's records into typed signals: each
// kind taken is copied on the delivering thread and emitted on the GUI
// thread once, pictures one per channel with the latest winning and only
// those the window asked for and none of a play the window ended until the
// client has carried its end out, records of a kind dropped on their way when
// the window says they speak of the past, nothing emitted by a receiver that
// is gone.

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "PlatformDoubles.h"
#include "app/ConnectionWindowController.h"
#include "app/DayRecordStatus.h"
#include "app/LiveViewController.h"
#include "app/RecCalendarWindow.h"
#include "app/RootWindowController.h"
#include "app/SearchViewController.h"
#include "app/platform/RecordReceiver.h"

namespace {

// The windows own the receivers they register; none is one itself, so none
// of a window's code is called on a client's thread.
template <typename... Windows>
constexpr bool NoneIsAReceiver = (!std::is_base_of_v<platform::IEventReceiver, Windows> && ...);
static_assert(NoneIsAReceiver<app::RootWindowController, app::LiveViewController, app::SearchViewController,
                              app::ConnectionWindowController, app::RecCalendarWindow, app::DayRecordStatus>);

using platform::RecordReceiver;
using Pictures = RecordReceiver::Pictures;
using Record = RecordReceiver::Record;

// Notes every signal and the thread it came on.
struct Noted {
    explicit Noted(RecordReceiver& receiver) {
        const auto note = [this](std::string what) {
            received.push_back(std::move(what));
            threads.push_back(std::this_thread::get_id());
        };
        QObject::connect(&receiver, &RecordReceiver::siteInfoReceived, [note] { note("site"); });
        QObject::connect(&receiver, &RecordReceiver::networkEventReceived,
                         [this, note](const platform::NetworkEvent& event) {
                             note("event " + std::to_string(event.code) + " " + std::to_string(event.failure));
                             detail = event.detail;
                         });
        QObject::connect(&receiver, &RecordReceiver::pictureReceived, [this, note](const platform::Picture& picture) {
            note("picture " + std::to_string(picture.channel));
            pictures.push_back(picture);
        });
        QObject::connect(&receiver, &RecordReceiver::recordDaysReceived, [note](const platform::RecordDays& days) {
            note("days " + std::to_string(days.year) + "-" + std::to_string(days.month) + " " +
                 std::to_string(days.dayMask));
        });
        QObject::connect(
            &receiver, &RecordReceiver::recordMinutesReceived, [note](const _CallbackItem_SearchStateMin& minutes) {
                note("minutes " + std::to_string(minutes.byDay) + " " + std::to_string(minutes.byMinutes[719]));
            });
        QObject::connect(&receiver, &RecordReceiver::pauseReasonReceived,
                         [note](int32_t reason) { note("pause " + std::to_string(reason)); });
    }

    std::vector<std::string> received;
    std::vector<std::thread::id> threads;
    std::vector<platform::Picture> pictures;
    std::string detail;
};

constexpr RecordReceiver::Records kAll = Record::SiteInfo | Record::NetworkEvents | Record::RecordDays |
                                         Record::RecordMinutes | Record::PauseReasons;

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
    // Pictures of that kind taken, after a site description.
    static void takePictures(RecordReceiver& receiver, Pictures pictures) {
        receiver.takePictures(pictures);
        _CallbackItem_SiteInfo site;
        receiver.setReceivedData(&site);
    }

    testdoubles::ManualMainQueue queue;
};

TEST_F(RecordReceiverTest, EachKindTakenIsEmittedOnceTypedOnTheGuiThreadOnly) {
    RecordReceiver receiver(queue, kAll);
    Noted noted(receiver);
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
    EXPECT_TRUE(noted.received.empty()) << "nothing before the GUI thread's turn";
    // Copies: what the client does with its records afterwards changes nothing.
    std::strcpy(event.szDetail, "overwritten");
    minutes->byMinutes[719] = 0;
    queue.runPosted();
    EXPECT_EQ(noted.received, (std::vector<std::string>{"site",
                                                        "event " + std::to_string(API_EVENT_MAIN_CONNECT_FAILED) + " " +
                                                            std::to_string(DIRA_FAILURE_NO_ANSWER),
                                                        "days 2016-3 64", "minutes 7 1", "pause 3"}));
    EXPECT_EQ(noted.detail, "no answer");
    // Every signal on the thread that runs the main queue.
    EXPECT_EQ(std::count(noted.threads.begin(), noted.threads.end(), std::this_thread::get_id()),
              static_cast<std::ptrdiff_t>(noted.received.size()));
    queue.runPosted();
    EXPECT_EQ(noted.received.size(), 5u) << "once each";
}

TEST_F(RecordReceiverTest, KindsNotTakenAndShortMinuteTablesEmitNothing) {
    RecordReceiver receiver(queue, Record::NetworkEvents);
    Noted noted(receiver);
    _CallbackItem_SiteInfo site;
    receiver.setReceivedData(&site);
    Frame frame(0, 4, 2, 200);
    receiver.setReceivedData(&frame.record);  // no pictures asked for
    receiver.setReceivedData(nullptr);
    _CallbackItem_NetworkEvent event;
    event.nEventCode = API_EVENT_MAIN_DISCONNECTED;
    receiver.setReceivedData(&event);
    queue.runPosted();
    EXPECT_EQ(noted.received, std::vector<std::string>{"event " + std::to_string(API_EVENT_MAIN_DISCONNECTED) + " 0"});
    EXPECT_EQ(receiver.pictureCounts().taken, 0u);

    RecordReceiver grid(queue, Record::RecordMinutes);
    Noted gridNoted(grid);
    auto minutes = std::make_unique<_CallbackItem_SearchStateMin>();
    minutes->_nDataSize = 100;  // shorter than its table
    grid.setReceivedData(minutes.get());
    queue.runPosted();
    EXPECT_TRUE(gridNoted.received.empty());
}

// The back-end's words are read no further than their field, whether or not
// a NUL ends them.
TEST_F(RecordReceiverTest, AnEventsDetailIsReadWithinItsField) {
    RecordReceiver receiver(queue, Record::NetworkEvents);
    Noted noted(receiver);
    _CallbackItem_NetworkEvent event;
    event.nEventCode = API_EVENT_LIVE_CONNECT_FAILED;
    std::memset(event.szDetail, 'x', sizeof event.szDetail);
    receiver.setReceivedData(&event);
    queue.runPosted();
    EXPECT_EQ(noted.detail, std::string(sizeof event.szDetail, 'x'));
    const std::optional<platform::NetworkEvent> read = platform::NetworkEventOf(event);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->detail, std::string(sizeof event.szDetail, 'x'));
    _CallbackItem_SiteInfo site;
    EXPECT_FALSE(platform::NetworkEventOf(site));
    EXPECT_EQ(platform::SiteInfoOf(site), &site);
    EXPECT_EQ(platform::SiteInfoOf(event), nullptr);
}

TEST_F(RecordReceiverTest, PicturesWaitOnePerChannelTheLatestWinning) {
    RecordReceiver receiver(queue, {});
    Noted noted(receiver);
    takePictures(receiver, Pictures::Any);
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
    EXPECT_EQ(noted.received, (std::vector<std::string>{"picture 0", "picture 1"}));
    ASSERT_EQ(noted.pictures.size(), 2u);
    EXPECT_EQ(qRed(noted.pictures[0].image.pixel(0, 0)), 20) << "the latest of channel 0";
    EXPECT_EQ(qRed(noted.pictures[1].image.pixel(0, 0)), 30);
    EXPECT_EQ(receiver.pictureCounts().pending, 0u);

    // Dropped before their turn: none emitted, and counted.
    for (Frame* f : {&first, &other}) receiver.setReceivedData(&f->record);
    EXPECT_EQ(receiver.dropPictures(), 2u);
    queue.runPosted();
    EXPECT_EQ(noted.received.size(), 2u);
    // The next picture is emitted again.
    receiver.setReceivedData(&other.record);
    queue.runPosted();
    EXPECT_EQ(noted.received.size(), 3u);
}

// A play the window ends: the pictures not handed over yet are dropped, and
// every one taken after, until the client has carried out the end; the end of
// an earlier play, carried out late, lets none through; an end carried out
// after the receiver has gone touches nothing.
TEST_F(RecordReceiverTest, PicturesOfAnEndedPlayAreDroppedUntilItsEndIsCarriedOut) {
    auto receiver = std::make_unique<RecordReceiver>(queue, kAll);
    Noted noted(*receiver);
    takePictures(*receiver, Pictures::Any);
    Frame frame(0, 4, 2, 10);
    const auto deliver = [&] {
        std::thread client([&] { receiver->setReceivedData(&frame.record); });
        client.join();
        queue.runPosted();
    };
    receiver->setReceivedData(&frame.record);  // on its way at the end
    const std::function<void()> first = receiver->endPlay();
    deliver();
    EXPECT_TRUE(noted.pictures.empty());
    const std::function<void()> second = receiver->endPlay();
    std::thread([&] { first(); }).join();
    deliver();
    EXPECT_TRUE(noted.pictures.empty()) << "an earlier play's end lets none through";
    std::thread([&] { second(); }).join();
    deliver();
    EXPECT_EQ(noted.pictures.size(), 1u);
    first();  // late: holds nothing back
    deliver();
    EXPECT_EQ(noted.pictures.size(), 2u);
    EXPECT_EQ(receiver->pictureCounts().taken, 3u);  // the one on its way too, then dropped

    const std::function<void()> late = receiver->endPlay();
    receiver.reset();
    late();  // the sanitizer says so if it touches the receiver gone
}

// Which pictures are taken is the receiver's to decide on the delivering
// thread, from what the window told it and the records it has seen: none
// before a site description or after the main session's end, only live ones
// when the window asked for those, only of the channels it named. A picture
// not taken is not even converted.
TEST_F(RecordReceiverTest, PicturesAreTakenOnlyAsTheWindowAskedAndOnlyWithASite) {
    _DVR_SYSTEMTIME recorded{};
    recorded.wYear = 2016;
    recorded.wMonth = 3;
    recorded.wDay = 7;
    const ChannelSelection zeroToThree = ChannelSelection::Range(0, 4);
    struct Case {
        const char* what;
        std::function<void(RecordReceiver&)> setUp;
        int channel;
        bool live;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"none asked for", [](RecordReceiver& r) { takePictures(r, Pictures::None); }, 0, true, false},
        {"no site description yet", [](RecordReceiver& r) { r.takePictures(Pictures::Any); }, 0, true, false},
        {"a description before the pictures were asked for",
         [](RecordReceiver& r) {
             _CallbackItem_SiteInfo site;
             r.setReceivedData(&site);
             r.takePictures(Pictures::Live);
         },
         0, true, false},
        {"after the main session's end",
         [](RecordReceiver& r) {
             takePictures(r, Pictures::Any);
             _CallbackItem_NetworkEvent end;
             end.nEventCode = API_EVENT_MAIN_DISCONNECTED;
             r.setReceivedData(&end);
         },
         0, true, false},
        {"a session's end only",
         [](RecordReceiver& r) {
             takePictures(r, Pictures::Any);
             _CallbackItem_NetworkEvent end;
             end.nEventCode = API_EVENT_LIVE_DISCONNECTED;
             r.setReceivedData(&end);
         },
         0, true, true},
        {"live", [](RecordReceiver& r) { takePictures(r, Pictures::Live); }, 0, true, true},
        {"recorded, live asked for", [](RecordReceiver& r) { takePictures(r, Pictures::Live); }, 0, false, false},
        {"recorded, any asked for", [](RecordReceiver& r) { takePictures(r, Pictures::Any); }, 0, false, true},
        {"a channel named",
         [&](RecordReceiver& r) {
             takePictures(r, Pictures::Live);
             r.setPictureChannels(zeroToThree);
         },
         3, true, true},
        {"a channel not named",
         [&](RecordReceiver& r) {
             takePictures(r, Pictures::Live);
             r.setPictureChannels(zeroToThree);
         },
         4, true, false},
        {"every channel by default", [](RecordReceiver& r) { takePictures(r, Pictures::Live); }, 127, true, true},
        {"no such channel", [](RecordReceiver& r) { takePictures(r, Pictures::Any); }, 128, true, false},
        {"asked for no more",
         [](RecordReceiver& r) {
             takePictures(r, Pictures::Live);
             r.takePictures(Pictures::None);
         },
         0, true, false},
    };
    for (const Case& c : cases) {
        RecordReceiver receiver(queue, kAll);
        Noted noted(receiver);
        c.setUp(receiver);
        Frame frame(c.channel, 4, 2, 10);
        if (!c.live) frame.record.stTime = recorded;
        std::thread client([&] { receiver.setReceivedData(&frame.record); });
        client.join();
        EXPECT_EQ(receiver.pictureCounts().taken, c.taken ? 1u : 0u) << c.what;
        queue.runPosted();
        EXPECT_EQ(noted.pictures.size(), c.taken ? 1u : 0u) << c.what;
    }
}

// A window drops the records of a kind taken before a moment (a pause report
// from before the last play, an event of the attempt before): those only,
// and only those taken before it.
TEST_F(RecordReceiverTest, DroppedKindsTakenBeforeNowAreNeverEmitted) {
    RecordReceiver receiver(queue, kAll);
    Noted noted(receiver);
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
    EXPECT_EQ(noted.received,
              (std::vector<std::string>{"event " + std::to_string(API_EVENT_LIVE_DISCONNECTED) + " 0", "pause 2"}));
}

TEST_F(RecordReceiverTest, NothingIsEmittedByAReceiverThatIsGone) {
    auto receiver = std::make_unique<RecordReceiver>(queue, kAll);
    Noted noted(*receiver);
    takePictures(*receiver, Pictures::Any);
    _CallbackItem_NetworkEvent event;
    receiver->setReceivedData(&event);
    Frame frame(0, 4, 2, 10);
    receiver->setReceivedData(&frame.record);
    receiver.reset();
    queue.runPosted();  // would touch the receiver gone (the sanitizer says so)
    EXPECT_TRUE(noted.received.empty());
}

}  // namespace
