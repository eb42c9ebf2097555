// The demo DVR through the real client, set up as `dvr-client --demo` sets it
// up: the search view's calendar marks the demo's days, the day grid the
// slots of today, and a picked slot plays pictures that show their own
// recording time, at the recording's pace forward, and backward; a play
// holds what the day grid shows and nothing else.

#include <QDate>
#include <QDateTime>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "SimulatedSite.h"
#include "app/ClickableImage.h"
#include "app/ConnectionWindowController.h"
#include "app/DayRecordStatus.h"
#include "app/DemoDvr.h"
#include "app/LiveViewController.h"
#include "app/MainViews.h"
#include "app/RecCalendarWindow.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SearchViewController.h"
#include "app/platform/ClientApi.h"
#include "app/platform/MainQueue.h"
#include "simulators/veltroh/DemoRecordings.h"

namespace {

using testdoubles::Child;
using testdoubles::Press;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsite::PressOnceEnabled;
using testsite::RunUntil;

using testsite::kDvrWait;
constexpr int kDemoChannels = 4;
// Wall time over which the pace is measured: long enough that a late turn of
// the event loop at either end stays well inside the tolerance.
constexpr auto kPaceWindow = 8s;

// A recording time as milliseconds on the DVR's wall clock.
int64_t Ms(const _DVR_SYSTEMTIME& t) {
    return QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds), Qt::UTC)
        .toMSecsSinceEpoch();
}

// The clock a demo picture shows, read from the centres of its glyph pixels;
// '?' for a character that is no glyph of the clock.
std::string ReadClock(const QImage& picture) {
    using namespace peer::demo_picture;
    if (picture.width() != kWidth || picture.height() != kHeight) return "(picture of another size)";
    std::string text;
    for (int i = 0; i < kClockCharacters; ++i) {
        std::array<uint8_t, kGlyphRows> seen{};
        for (int r = 0; r < kGlyphRows; ++r) {
            for (int c = 0; c < kGlyphColumns; ++c) {
                const int x = kClockX + (i * (kGlyphColumns + 1) + c) * kClockScale + kClockScale / 2;
                const int y = kClockY + r * kClockScale + kClockScale / 2;
                if (qGray(picture.pixel(x, y)) > 170) seen[size_t(r)] |= uint8_t(1u << (kGlyphColumns - 1 - c));
            }
        }
        char found = '?';
        for (char ch : std::string("0123456789:")) {
            if (Glyph(ch) == seen) found = ch;
        }
        text += found;
    }
    return text;
}

class DemoDvrTest : public ::testing::Test {
protected:
    void TearDown() override {
        root.reset();  // disconnects and stops the client before the DVR goes
        demo.stop();
    }

    // Starts the demo, connects to it as a user picks it, and opens the search view.
    void openSearch() {
        std::string error;
        ASSERT_TRUE(demo.start(&error)) << error;
        sites.addRunOnly(demo.site());
        root = std::make_unique<app::RootWindowController>(platform::AppContext{client, queue, alerts},
                                                           app::MainViews(sites, app::SiteListFilePath()));
        root->start();
        root->show();
        auto* live = qobject_cast<app::LiveViewController*>(root->viewAt(app::kLiveView));
        search = qobject_cast<app::SearchViewController*>(root->viewAt(app::kSearchView));
        ASSERT_NE(live, nullptr);
        ASSERT_NE(search, nullptr);
        app::ConnectionWindowController* dialog = live->showConnectionDialog();
        ASSERT_TRUE(dialog->selectSiteNamed(app::DemoDvr::kSiteName));
        dialog->onConnect();
        ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateLive; }, kDvrWait));
        ASSERT_TRUE(PressOnceEnabled(live, "button_Search"));
        ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateSearch; }, kDvrWait));
    }

    // Every tile of the four channels shows a recorded picture whose clock
    // reads the time the tile shows beside it.
    void expectPicturesShowTheirTimes() {
        for (int c = 0; c < kDemoChannels; ++c) {
            app::ClickableImage* tile = search->viewsController().tileOnScreen(c);
            ASSERT_NE(tile, nullptr) << c;
            EXPECT_EQ(ReadClock(tile->image()), tile->TimeText()->text().toStdString()) << "channel " << c;
        }
    }

    app::DemoDvr demo;
    app::SavedSiteList sites;
    platform::OpenApiClient client;
    platform::QtMainQueue queue;
    testdoubles::RecordingAlerts alerts;
    std::unique_ptr<app::RootWindowController> root;
    app::SearchViewController* search = nullptr;
};

TEST_F(DemoDvrTest, CalendarDaysTodaysSlotsAndAPickedSlotPlayingAtTheRecordingsPace) {
    // Before the start: today's recordings reach the demo's start.
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_NO_FATAL_FAILURE(openSearch());
    const QDate today = now.date();

    // The calendar of this month marks today and those of the three days
    // before that fall in it.
    ASSERT_TRUE(PressOnceEnabled(search, "buttonCalendar"));
    app::RecCalendarWindow* calendar = search->calendarWindow();
    ASSERT_TRUE(RunUntil([&] { return Child<QPushButton>(calendar, "btnMonthNext")->isEnabled(); }, kDvrWait));
    std::set<int> marked, expected;
    for (int r = 0; r < app::kCalendarRows; ++r) {
        for (int c = 0; c < app::kCalendarColumns; ++c) {
            const app::MLCalendarCell* cell = calendar->cellForTest(r, c);
            if (cell->recorded() && cell->representedDate()) marked.insert(cell->representedDate()->day());
        }
    }
    for (int back = 0; back <= 3; ++back) {
        const QDate day = today.addDays(-back);
        if (day.month() == today.month()) expected.insert(day.day());
    }
    EXPECT_EQ(marked, expected);
    calendar->close();

    // Today's grid: the slot of now is recorded on the four channels, and no
    // row below them holds anything.
    ASSERT_TRUE(PressOnceEnabled(search, "buttonStatus"));
    app::DayRecordStatus* grid = search->recStatusWindow();
    ASSERT_TRUE(RunUntil([&] { return Child<app::DayRecordGrid>(grid, "recCells")->isEnabled(); }, kDvrWait));
    const int minute = now.time().hour() * 60 + now.time().minute();
    if (minute >= 12 * 60) Press(grid, "pmCell");
    const int nowColumn = (minute / 10) % app::kGridColumns;
    std::optional<int> first;
    for (int row = 0; row < app::kGridRows; ++row) {
        for (int column = 0; column < app::kGridColumns; ++column) {
            const bool isMarked = Child<app::DayRecordGrid>(grid, "recCells")->marked(row, column);
            if (row >= kDemoChannels) {
                ASSERT_FALSE(isMarked) << row << "/" << column;
            }
            if (row == 0 && isMarked && !first) first = column;
        }
        if (row < kDemoChannels) {
            EXPECT_TRUE(Child<app::DayRecordGrid>(grid, "recCells")->marked(row, nowColumn)) << "row " << row;
        }
    }
    ASSERT_TRUE(first);

    // The first recorded slot of the half day, picked and played.
    Child<app::DayRecordGrid>(grid, "recCells")->pick(0, *first);
    const int pickedMinute = (minute >= 12 * 60 ? 12 * 60 : 0) + *first * 10;
    ASSERT_TRUE(RunUntil([&] { return search->searchTime().wHour * 60 + search->searchTime().wMinute == pickedMinute; },
                         kDvrWait));
    const int64_t picked = Ms(search->searchTime());
    grid->close();
    ASSERT_TRUE(PressOnceEnabled(search, "buttonPlayForward"));
    ASSERT_TRUE(RunUntil(
        [&] {
            for (int c = 0; c < kDemoChannels; ++c) {
                if (search->viewsController().IsImageEmpty(c)) return false;
            }
            return search->picturesDrawn() >= 2 * kDemoChannels;
        },
        kDvrWait));
    EXPECT_GE(Ms(search->searchTime()), picked);
    expectPicturesShowTheirTimes();

    // The pace, once the client has measured the recording's frame rate over
    // its first whole second: recording time against wall time around the
    // same pictures.
    ASSERT_TRUE(RunUntil([&] { return Ms(search->searchTime()) >= picked + 2000; }, kDvrWait));
    const auto nextPicture = [&] {
        const uint64_t drawn = search->picturesDrawn();
        EXPECT_TRUE(RunUntil([&] { return search->picturesDrawn() > drawn; }, kDvrWait));
        return std::make_pair(Clock::now(), Ms(search->searchTime()));
    };
    const auto [wallStart, recordingStart] = nextPicture();
    ASSERT_TRUE(RunUntil([&] { return Clock::now() >= wallStart + kPaceWindow; }, kDvrWait));
    const auto [wallEnd, recordingEnd] = nextPicture();
    const double wall = std::chrono::duration<double, std::milli>(wallEnd - wallStart).count();
    EXPECT_NEAR(double(recordingEnd - recordingStart) / wall, 1.0, 0.1)
        << "recording " << recordingEnd - recordingStart << " ms in " << wall << " ms";

    // Backward from where the pause left the picture, pictures still telling their times.
    Press(search, "buttonPlayStop");
    const int64_t pausedAt = Ms(search->searchTime());
    Press(search, "buttonPlayBackward");
    ASSERT_TRUE(RunUntil([&] { return Ms(search->searchTime()) <= pausedAt - 2000; }, kDvrWait)) << "plays backward";
    expectPicturesShowTheirTimes();
    Press(search, "buttonPlayStop");
}

// Yesterday's morning recording ends at 11:30 and the afternoon's begins at
// 13:30, as the day grid shows: a fast play across the gap, backward from the
// afternoon's first slot and then forward again, shows no picture of the gap
// and goes on at the recording on the other side.
TEST_F(DemoDvrTest, APlayAtTheEndOfARecordingGoesOnAtTheNextRecordedSlot) {
    ASSERT_NO_FATAL_FAILURE(openSearch());
    const QDate yesterday = QDate::currentDate().addDays(-1);
    ASSERT_TRUE(PressOnceEnabled(search, "buttonCalendar"));
    app::RecCalendarWindow* calendar = search->calendarWindow();
    ASSERT_TRUE(RunUntil([&] { return Child<QPushButton>(calendar, "btnMonthNext")->isEnabled(); }, kDvrWait));
    emit calendar->dateSelected(yesterday);
    calendar->close();
    ASSERT_EQ(search->searchTime().wDay, yesterday.day());

    // The afternoon's grid: nothing from noon to 13:30, then recorded.
    ASSERT_TRUE(PressOnceEnabled(search, "buttonStatus"));
    app::DayRecordStatus* grid = search->recStatusWindow();
    ASSERT_TRUE(RunUntil([&] { return Child<app::DayRecordGrid>(grid, "recCells")->isEnabled(); }, kDvrWait));
    Press(grid, "pmCell");
    const int firstSlot = (13 * 60 + 30 - 12 * 60) / 10;
    for (int column = 0; column < firstSlot; ++column) {
        EXPECT_FALSE(Child<app::DayRecordGrid>(grid, "recCells")->marked(0, column))
            << "slot " << column << " after noon";
    }
    EXPECT_TRUE(Child<app::DayRecordGrid>(grid, "recCells")->marked(0, firstSlot));
    Child<app::DayRecordGrid>(grid, "recCells")->pick(0, firstSlot);
    ASSERT_TRUE(
        RunUntil([&] { return search->searchTime().wHour == 13 && search->searchTime().wMinute == 30; }, kDvrWait));
    grid->close();

    for (int step = 0; step < 5; ++step) search->ChangeSpeedUp();  // 32X
    const auto secondOf = [&] {
        const _DVR_SYSTEMTIME& t = search->searchTime();
        return t.wDay == yesterday.day() ? t.wHour * 3600 + t.wMinute * 60 + t.wSecond : -1;
    };
    std::set<int> shown;
    const auto playUntil = [&](const std::function<bool(int)>& reached) {
        return RunUntil(
            [&] {
                const int second = secondOf();
                shown.insert(second);
                return reached(second);
            },
            kDvrWait);
    };
    Press(search, "buttonPlayBackward");
    ASSERT_TRUE(playUntil([](int second) { return second >= 0 && second <= 11 * 3600 + 29 * 60 + 50; }))
        << "the backward play stopped at second " << secondOf();
    Press(search, "buttonPlayStop");
    Press(search, "buttonPlayForward");
    ASSERT_TRUE(playUntil([](int second) { return second >= 13 * 3600 + 30 * 60 + 10; }))
        << "the forward play stopped at second " << secondOf();
    Press(search, "buttonPlayStop");
    for (int second : shown) {
        EXPECT_FALSE(second >= 11 * 3600 + 30 * 60 && second < 13 * 3600 + 30 * 60)
            << "a picture of " << second / 3600 << ":" << second / 60 % 60 << ":" << second % 60
            << ", which is not recorded";
    }
    expectPicturesShowTheirTimes();
}

}  // namespace
