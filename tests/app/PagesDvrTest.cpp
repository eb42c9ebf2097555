// A 32-camera simulated Harbex DVR (model 1) through the real client,
// headless: cameras 17-32 are reachable in the 2x2, 3x3 and 4x4 layouts
// live (the DVR streams exactly the channels on screen and their pictures
// show); the search view plays the channels on screen, whether the layout or
// page changed before the play or during it (the DVR is asked for exactly
// those channels, and the play buttons keep telling that it plays); a play
// on a day without recordings says so; a pick in the day grid during a play
// shows no picture of the play it ended, not even one on its way; and a
// backward play from after the day's recordings plays from their end.

#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "SimulatedSite.h"
#include "app/ClickableImage.h"
#include "app/ConnectionWindowController.h"
#include "app/DayRecordStatus.h"
#include "app/LiveViewController.h"
#include "app/RecCalendarWindow.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SearchViewController.h"
#include "simulators/WireBytes.h"
#include "simulators/harbex/HarbexPeer.h"

namespace {

using testdoubles::Child;
using testdoubles::LayoutButton;
using testdoubles::Press;

using namespace std::chrono_literals;
using testsite::PressOnceEnabled;
using testsite::RunUntil;

using testsite::kDvrWait;
constexpr unsigned kCameras = 32;
constexpr int32_t kBias = -540;  // the DVR's time zone: UTC+9
constexpr uint32_t kMarch14Utc = 1426291200;

std::vector<uint8_t> GreyJpeg() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(120, 120, 120));
    return testsite::Jpeg(image, 90);
}

// The channels a search request of the DVR asks for: its group's word.
uint64_t RequestedChannels(const peer::HarbexRequest& request) {
    const unsigned group = wire::getLE<uint16_t>(request.body.data() + 24);
    const uint32_t word = (static_cast<uint32_t>(wire::getLE<uint16_t>(request.body.data() + 28)) << 16) |
                          wire::getLE<uint16_t>(request.body.data() + 30);
    return group < 2 ? uint64_t{word} << (32 * group) : 0;
}

class PagesDvrTest : public testsite::WindowOverDvr<::testing::Test, testsite::PictureHoldingClient> {
protected:
    void SetUp() override {
        peer::HarbexPeerConfig config;
        config.channelCount = kCameras;
        config.timeZoneBias = kBias;
        const std::vector<uint8_t> jpeg = GreyJpeg();
        config.frame = [jpeg](unsigned, uint32_t) { return peer::HarbexLiveFrame::cubicKey(jpeg); };
        config.frameInterval = 40ms;
        // Every camera recorded from 13 to 15 March (UTC), without a break.
        for (unsigned c = 0; c < kCameras; ++c) {
            config.continuous[c] = {kMarch14Utc - 86400, kMarch14Utc + 86400, 2, [jpeg](unsigned, uint32_t, unsigned) {
                                        return peer::HarbexLiveFrame::tagged('H', jpeg);
                                    }};
        }
        record.setText(app::SiteRecord::Text::Name, "Yard");
        record.setText(app::SiteRecord::Text::Address, "127.0.0.1");
        record.setText(app::SiteRecord::Text::User, QString::fromStdString(config.user));
        record.setText(app::SiteRecord::Text::Password, QString::fromStdString(config.password));
        record.setModelId(1);
        dvr = std::make_unique<peer::HarbexPeer>(std::move(config));
        dvr->start();
        record.setPort(dvr->port());
        saveSites({record});
        openRoot(&clock);
    }

    // A picture still held goes on, so that the client can stop.
    void TearDown() override {
        client.letGo();
        WindowOverDvr::TearDown();
    }

    void connectYard() {
        app::ConnectionWindowController* dialog = live->showConnectionDialog();
        ASSERT_TRUE(dialog->selectSiteNamed("Yard"));
        dialog->onConnect();
        ASSERT_TRUE(RunUntil(
            [&] {
                return root->site().nState() == app::kStateLive && Child<QPushButton>(live, "button_4A")->isEnabled();
            },
            kDvrWait));
    }
    void openSearch() {
        ASSERT_TRUE(PressOnceEnabled(live, "button_Search"));
        // The search view has taken the site description: the 6 x 6 layout is offered.
        ASSERT_TRUE(RunUntil(
            [&] {
                return root->site().nState() == app::kStateSearch && Offered(Child<QPushButton>(search, "button_32"));
            },
            kDvrWait));
        ASSERT_TRUE(RunUntil([&] { return Child<QLineEdit>(search, "lbSearchDay")->text() == "2015-3-14"; }, kDvrWait));
    }
    // The day grid's slot of that morning hour and ten minutes picked, as a person
    // does before playing; back once the jump has been made (the calendar's
    // answer, asked for after it, is in).
    void pickSlot(int hour, int minute) {
        ASSERT_TRUE(PressOnceEnabled(search, "buttonStatus"));
        app::DayRecordStatus* grid = search->recStatusWindow();
        ASSERT_TRUE(RunUntil([&] { return Child<app::DayRecordGrid>(grid, "recCells")->isEnabled(); }, kDvrWait));
        const int column = hour * 6 + minute / 10;  // the grid shows the morning first
        ASSERT_TRUE(Child<app::DayRecordGrid>(grid, "recCells")->marked(0, column));
        Child<app::DayRecordGrid>(grid, "recCells")->pick(0, column);
        grid->close();
        settle();
    }
    // Back once what the search session was asked so far has been done and
    // reported (the calendar's answer, asked for after it, is in): a report of
    // an earlier request cannot cross the next one. The calendar stays open,
    // so that it can ask again while the view plays (its button is off then).
    void settle() {
        app::RecCalendarWindow* shown = search->calendarWindow();
        if (shown != nullptr && shown->isVisible()) {
            // A month on and back: the month shown is asked for again.
            ASSERT_TRUE(PressOnceEnabled(shown, "btnMonthNext"));
            ASSERT_TRUE(PressOnceEnabled(shown, "btnMonthPrev"));
        } else {
            ASSERT_TRUE(PressOnceEnabled(search, "buttonCalendar"));
        }
        app::RecCalendarWindow* calendar = search->calendarWindow();
        ASSERT_TRUE(RunUntil([&] { return Child<QPushButton>(calendar, "btnMonthNext")->isEnabled(); }, kDvrWait));
    }
    // The calendar, open and showing its month's recorded days.
    app::RecCalendarWindow* openCalendar() {
        if (search->calendarWindow() == nullptr || !search->calendarWindow()->isVisible()) {
            EXPECT_TRUE(PressOnceEnabled(search, "buttonCalendar"));
        }
        app::RecCalendarWindow* calendar = search->calendarWindow();
        EXPECT_TRUE(RunUntil([&] { return Child<QPushButton>(calendar, "btnMonthNext")->isEnabled(); }, kDvrWait));
        return calendar;
    }
    // Played: pictures come, nothing is said and the view says it plays;
    // then stopped.
    void playsAndStops() {
        const uint64_t drawn = search->picturesDrawn();
        Child<QPushButton>(search, "buttonPlayForward")->click();
        EXPECT_TRUE(RunUntil([&] { return search->picturesDrawn() > drawn + 4; }, kDvrWait));
        settle();
        EXPECT_TRUE(Child<QLabel>(search, "lbNoRecordings")->text().isEmpty());
        EXPECT_EQ(search->searchStatus(), app::kPlayForward);
        Child<QPushButton>(search, "buttonPlayStop")->click();
        settle();
    }
    // The channels on the tiles of a view, as a mask.
    static uint64_t OnScreen(app::MultiViewControllerSuper& view) {
        uint64_t mask = 0;
        for (app::ClickableImage* tile : view.viewsController().tilesOnScreen()) {
            if (tile->channelNumber() < 64) mask |= uint64_t{1} << tile->channelNumber();
        }
        return mask & 0xFFFFFFFFull;  // the cameras the DVR has
    }
    static bool Offered(const QPushButton* b) { return !b->isHidden() && b->isEnabled(); }
    // A picture of the channel is on its tile.
    static bool Shows(app::MultiViewControllerSuper& view, int channel) {
        const app::ClickableImage* tile = view.viewsController().tileOnScreen(channel);
        return tile != nullptr && tile->image() != app::DefaultPicture();
    }

    // The search clock: 14 March 2015, 10:20 where the DVR is (UTC+9) is 01:20 UTC.
    testdoubles::FixedClock clock{QDateTime(QDate(2015, 3, 14), QTime(10, 20, 0))};
    app::SiteRecord record = app::SiteRecord::makeNew();
    std::unique_ptr<peer::HarbexPeer> dvr;
};

TEST_F(PagesDvrTest, CamerasSeventeenToThirtyTwoShowLiveInEveryLayout) {
    connectYard();
    struct Case {
        int32_t layoutTag;
        uint32_t channels;  // on the 17-32 page
        unsigned last;      // its last channel, counted from 0
    };
    const Case cases[] = {
        {app::kButton4A, 0x000F0000u, 19},
        {app::kButton9A, 0x01FF0000u, 24},
        {app::kButton16, 0xFFFF0000u, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layoutTag);
        Press(live, LayoutButton(c.layoutTag));
        ASSERT_TRUE(Offered(Child<QPushButton>(live, "button_17_32")));
        EXPECT_TRUE(Offered(Child<QPushButton>(live, "button_1_16")));
        EXPECT_FALSE(Offered(Child<QPushButton>(live, "button_33_48")));
        Child<QPushButton>(live, "button_17_32")->click();
        EXPECT_EQ(OnScreen(*live), c.channels);
        EXPECT_TRUE(RunUntil([&] { return dvr->liveMask(0) == c.channels && dvr->liveMask(1) == 0; }, kDvrWait))
            << std::hex << dvr->liveMask(0);
        EXPECT_TRUE(RunUntil([&] { return Shows(*live, static_cast<int>(c.last)); }, kDvrWait));
        Child<QPushButton>(live, "button_1_16")->click();
    }
    // 6 x 6 holds all 32: no page button, and none of an empty page.
    Child<QPushButton>(live, "button_32")->click();
    EXPECT_FALSE(Offered(Child<QPushButton>(live, "button_1_32")));
    EXPECT_FALSE(Offered(Child<QPushButton>(live, "button_33_64")));
    EXPECT_EQ(OnScreen(*live), 0xFFFFFFFFu);
}

// Layout and page changes before a play and during it: the DVR is asked for
// the channels on screen, their pictures show, and the view still says it
// plays.
TEST_F(PagesDvrTest, SearchPlaysTheChannelsOnScreen) {
    connectYard();
    openSearch();
    // The DVR's search starts at 10:20 of the search day.
    pickSlot(10, 20);
    struct Case {
        const char* name;
        bool duringPlay;
        std::function<void()> change;
        uint64_t channels;
        unsigned shown;  // a channel whose picture must show
    };
    const Case cases[] = {
        {"6x6 before the play", false, [&] { Child<QPushButton>(search, "button_32")->click(); }, 0xFFFFFFFFull, 31},
        {"4x4, 17-32 before the play", false,
         [&] {
             Child<QPushButton>(search, "button_16")->click();
             Child<QPushButton>(search, "button_17_32")->click();
         },
         0xFFFF0000ull, 30},
        {"2x2 during the play", true, [&] { Child<QPushButton>(search, "button_4A")->click(); }, 0x0000000Full, 2},
        {"17-32 during the play", true, [&] { Child<QPushButton>(search, "button_17_32")->click(); }, 0x000F0000ull,
         17},
        {"3x3, 17-32, 9B during the play", true,
         [&] {
             Child<QPushButton>(search, "button_9A")->click();
             Child<QPushButton>(search, "button_17_32")->click();
             Child<QPushButton>(search, "button_9B")->click();
         },
         0xFE000000ull, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.duringPlay) {
            Child<QPushButton>(search, "buttonPlayForward")->click();
            ASSERT_TRUE(RunUntil([&] { return dvr->searchFramesSent() > 0; }, kDvrWait));
        }
        const size_t asked = dvr->searchRequests(peer::hx::kSearchForward).size();
        c.change();
        ASSERT_EQ(OnScreen(*search), c.channels);
        if (!c.duringPlay) Child<QPushButton>(search, "buttonPlayForward")->click();
        // The DVR is asked for the channels on screen, and from then on for no
        // others (a request the client sent before on a connection it has
        // since left may be read by the DVR later).
        size_t first = 0;
        const auto askedFor = [&] {
            const auto requests = dvr->searchRequests(peer::hx::kSearchForward);
            for (size_t i = asked; i < requests.size(); ++i) {
                if (RequestedChannels(requests[i]) == c.channels) {
                    first = i;
                    return requests.size() > i + 3;
                }
            }
            return false;
        };
        ASSERT_TRUE(RunUntil(askedFor, kDvrWait));
        const auto requests = dvr->searchRequests(peer::hx::kSearchForward);
        for (size_t i = first; i < requests.size(); ++i) {
            if (requests[i].searchConnection < requests[first].searchConnection) continue;
            EXPECT_EQ(RequestedChannels(requests[i]), c.channels)
                << i << std::hex << " " << RequestedChannels(requests[i]);
        }
        search->viewsController().DrawDefaultImage();
        const uint64_t drawn = search->picturesDrawn();
        EXPECT_TRUE(
            RunUntil([&] { return search->picturesDrawn() > drawn + 8 && Shows(*search, static_cast<int>(c.shown)); },
                     kDvrWait));
        // Pictures keep coming, and the view says so.
        EXPECT_EQ(search->searchStatus(), app::kPlayForward);
        EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayStop")->isEnabled());
        EXPECT_FALSE(Child<QPushButton>(search, "buttonPlayForward")->isEnabled());
        Child<QPushButton>(search, "buttonPlayStop")->click();
        settle();
    }
    EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
}

// A day picked in the calendar plays at once, the day grid never opened.
TEST_F(PagesDvrTest, APickedDayPlaysWithoutTheDayGrid) {
    connectYard();
    openSearch();
    app::RecCalendarWindow* calendar = openCalendar();  // the days are shown
    emit calendar->dateSelected(QDate(2015, 3, 13));
    settle();
    playsAndStops();
    // The play began on the 13th at the view's time: 10:20 where the DVR is.
    const auto requests = dvr->searchRequests(peer::hx::kSearchForward);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(wire::getLE<uint32_t>(requests[0].body.data() + 12), kMarch14Utc - 86400 + 3600 + 20 * 60);
    EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
}

TEST_F(PagesDvrTest, PlayOnADayWithoutRecordingsSaysSo) {
    connectYard();
    openSearch();
    // The 14th holds recordings: it plays, and nothing is said.
    pickSlot(10, 0);
    playsAndStops();

    // Through the calendar's pick, as a person does: the 20th holds nothing.
    app::RecCalendarWindow* calendar = openCalendar();
    emit calendar->dateSelected(QDate(2015, 3, 20));
    Child<QPushButton>(search, "buttonPlayForward")->click();
    EXPECT_TRUE(RunUntil([&] { return !Child<QLabel>(search, "lbNoRecordings")->text().isEmpty(); }, kDvrWait));
    EXPECT_EQ(Child<QLabel>(search, "lbNoRecordings")->text(), "No recordings on 2015-03-20");
    EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
    EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayForward")->isEnabled());
}

// The 15th holds recordings only until 9:00 where the DVR is: a play from
// the view's 10:20 shows nothing, and says so, also after an earlier play
// of the 14th left the DVR's position there.
TEST_F(PagesDvrTest, APlayPastTheDaysRecordingsSaysSo) {
    connectYard();
    openSearch();
    for (const bool playedBefore : {false, true}) {
        SCOPED_TRACE(playedBefore ? "after a play of the 14th" : "first play");
        if (playedBefore) {
            emit openCalendar()->dateSelected(QDate(2015, 3, 14));
            settle();
            pickSlot(10, 0);
            playsAndStops();
        }
        app::RecCalendarWindow* calendar = openCalendar();
        emit calendar->dateSelected(QDate(2015, 3, 15));
        settle();
        const uint64_t drawn = search->picturesDrawn();
        Child<QPushButton>(search, "buttonPlayForward")->click();
        EXPECT_TRUE(RunUntil([&] { return !Child<QLabel>(search, "lbNoRecordings")->text().isEmpty(); }, kDvrWait));
        // From the view's time: 10:20, or where the play of the 14th stopped.
        EXPECT_TRUE(Child<QLabel>(search, "lbNoRecordings")->text().startsWith("No recordings from 2015-03-15 10:"))
            << Child<QLabel>(search, "lbNoRecordings")->text().toStdString();
        EXPECT_EQ(search->picturesDrawn(), drawn);
        EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
        EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayForward")->isEnabled());
    }
    EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
}

// A pick in the day grid, open beside an 8X play, while a picture of the
// play is on its way (held on the thread that delivers it until the pick
// has been handled): no tile draws it, and the search time stays the pick's.
TEST_F(PagesDvrTest, APickDuringAPlayShowsNoPictureOfThePlayItEnded) {
    connectYard();
    openSearch();
    pickSlot(10, 20);
    ASSERT_TRUE(PressOnceEnabled(search, "buttonStatus"));
    app::DayRecordStatus* grid = search->recStatusWindow();
    auto* cells = Child<app::DayRecordGrid>(grid, "recCells");
    ASSERT_TRUE(RunUntil([&] { return cells->isEnabled(); }, kDvrWait));
    for (int i = 0; i < 3; ++i) Child<QPushButton>(search, "buttonSpeedUp")->click();
    ASSERT_EQ(search->speed().factor(), 8u);
    const std::pair<int, int> picks[] = {{9, 0}, {11, 30}, {10, 0}};
    for (const auto& [hour, minute] : picks) {
        SCOPED_TRACE(std::to_string(hour) + ":" + std::to_string(minute));
        const uint64_t before = search->picturesDrawn();
        Child<QPushButton>(search, "buttonPlayForward")->click();
        ASSERT_TRUE(RunUntil([&] { return search->picturesDrawn() > before + 4; }, kDvrWait));
        const int column = hour * 6 + minute / 10;  // the grid shows the morning first
        ASSERT_TRUE(cells->marked(0, column));
        client.holdNextPicture();
        const std::optional<_DVR_SYSTEMTIME> held = client.heldPicture(kDvrWait);
        ASSERT_TRUE(held.has_value());
        const uint64_t drawn = search->picturesDrawn();
        cells->pick(0, column);
        client.letGo();
        settle();
        EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
        EXPECT_EQ(search->picturesDrawn(), drawn)
            << "held at " << held->wHour << ":" << held->wMinute << ":" << held->wSecond;
        for (const app::ClickableImage* tile : search->viewsController().tilesOnScreen()) {
            EXPECT_EQ(tile->image(), app::DefaultPicture()) << tile->channelNumber();
        }
        EXPECT_EQ(Child<QDateTimeEdit>(search, "dpSearchTime")->time().toString(), QTime(hour, minute, 0).toString());
        EXPECT_EQ(Child<QLineEdit>(search, "lbSearchDay")->text(), "2015-3-14");
        const _DVR_SYSTEMTIME at = search->searchTime();
        EXPECT_EQ(std::tuple(at.wHour, at.wMinute, at.wSecond), std::tuple(hour, minute, 0));
    }
    EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
}

// Backward from the view's 10:20 on the 15th, past its recordings (they end
// at 9:00 where the DVR is): the play starts at their last second, and
// nothing is said of recordings missing.
TEST_F(PagesDvrTest, ABackwardPlayPastTheDaysRecordingsStartsAtTheirEnd) {
    connectYard();
    openSearch();
    emit openCalendar()->dateSelected(QDate(2015, 3, 15));
    settle();
    const uint64_t drawn = search->picturesDrawn();
    Child<QPushButton>(search, "buttonPlayBackward")->click();
    ASSERT_TRUE(RunUntil([&] { return search->picturesDrawn() > drawn; }, kDvrWait));
    const _DVR_SYSTEMTIME shown = search->searchTime();
    EXPECT_EQ(QDate(shown.wYear, shown.wMonth, shown.wDay), QDate(2015, 3, 15));
    EXPECT_EQ(shown.wHour * 100 + shown.wMinute, 859) << shown.wHour << ":" << shown.wMinute << ":" << shown.wSecond;
    settle();
    EXPECT_TRUE(Child<QLabel>(search, "lbNoRecordings")->text().isEmpty())
        << Child<QLabel>(search, "lbNoRecordings")->text().toStdString();
    EXPECT_EQ(search->searchStatus(), app::kPlayBackward);
    Child<QPushButton>(search, "buttonPlayStop")->click();
    settle();
    EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
}

}  // namespace
