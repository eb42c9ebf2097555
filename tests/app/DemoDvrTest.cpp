// The demo DVR through the real client, set up as `dvr-client --demo` sets it
// up: the search view's calendar marks the demo's days, the day grid the
// slots of today, and a picked slot plays pictures that show their own
// recording time, at the recording's pace forward, and backward; a play
// holds what the day grid shows and nothing else.

#include <QDate>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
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
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "simulators/veltroh/DemoRecordings.h"
#include "simulators/veltroh/VeltroHPeer.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/listeners/PlaybackPace.h"

namespace {

using testdoubles::Child;
using testdoubles::Press;

using namespace std::chrono_literals;
using testsite::PressOnceEnabled;
using testsite::RunUntil;

using testsite::kDvrWait;
constexpr int kDemoChannels = 4;
// Time of the pacers' clock over which the pace is measured: long enough
// that the clock's lead past a picture at either end stays well inside the
// tolerance.
constexpr uint64_t kPaceWindowUs = 8'000'000;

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

// Which fifth of its second a demo picture is: the lit cell of its row; -1
// when none or more than one is lit.
int ReadPart(const QImage& picture) {
    using namespace peer::demo_picture;
    if (picture.width() != kWidth || picture.height() != kHeight) return -1;
    constexpr int kCell = (kWidth - 32) / kFramesPerSecond / 2 * 2;
    constexpr int kRowX = (kWidth - kFramesPerSecond * kCell) / 4 * 2;
    int part = -1;
    for (int k = 0; k < kFramesPerSecond; ++k) {
        if (qGray(picture.pixel(kRowX + k * kCell + kCell / 2, 202)) > 170) {
            if (part >= 0) return -1;
            part = k;
        }
    }
    return part;
}

class DemoDvrTest : public ::testing::Test {
protected:
    void TearDown() override {
        root.reset();  // disconnects and stops the client before the DVR goes
        pacedOnTheViewersClock.reset();
        demo.stop();
    }

    // Plays are paced on a clock that moves as the pictures reach the
    // search view, so that their pace is measured whatever the machine's
    // load. Set before any play starts.
    void paceOnTheViewersClock() { pacedOnTheViewersClock.emplace(pacing.Clock(), MonotonicClock::Reach::Pacing); }

    // Turns the event loop until condition holds, telling the pacers' clock
    // of each picture drawn; the time of the clock at the last one.
    bool PlayUntil(const std::function<bool()>& condition) {
        return RunUntil(
            [&] {
                if (search->picturesDrawn() != drawnSeen) {
                    drawnSeen = search->picturesDrawn();
                    shownAtUs = pacing.Shown();
                }
                return condition();
            },
            kDvrWait);
    }

    // Starts the demo and opens the window, the demo's site after those of sites.
    void openRoot() {
        std::string error;
        ASSERT_TRUE(demo.start(&error)) << error;
        sites.addRunOnly(demo.site());
        root = std::make_unique<app::RootWindowController>(platform::AppContext{client, queue, alerts},
                                                           app::MainViews(sites, app::SiteListFilePath()));
        root->start();
        root->show();
        live = qobject_cast<app::LiveViewController*>(root->viewAt(app::kLiveView));
        search = qobject_cast<app::SearchViewController*>(root->viewAt(app::kSearchView));
        ASSERT_NE(live, nullptr);
        ASSERT_NE(search, nullptr);
    }

    // Connects to the site of that name as a user picks it; the live view then shows.
    void connectTo(const char* name) {
        app::ConnectionWindowController* dialog = live->showConnectionDialog();
        ASSERT_TRUE(dialog->selectSiteNamed(name));
        dialog->onConnect();
        ASSERT_TRUE(RunUntil(
            [&] {
                return root->site().nState() == app::kStateLive && !dialog->isVisible() &&
                       Child<QPushButton>(live, "connectButton")->text() == "Disconnect";
            },
            kDvrWait))
            << (alerts.shown.empty() ? std::string("no alert") : alerts.shown.back().detail.toStdString());
    }

    // Starts the demo, connects to it as a user picks it, and opens the search view.
    void openSearch() {
        ASSERT_NO_FATAL_FAILURE(openRoot());
        ASSERT_NO_FATAL_FAILURE(connectTo(app::DemoDvr::kSiteName));
        ASSERT_TRUE(PressOnceEnabled(live, "button_Search"));
        ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateSearch; }, kDvrWait));
    }

    // The search position moved to that day as a user picks it in the calendar.
    void pickDay(const QDate& day) {
        ASSERT_TRUE(PressOnceEnabled(search, "buttonCalendar"));
        app::RecCalendarWindow* calendar = search->calendarWindow();
        ASSERT_TRUE(RunUntil([&] { return Child<QPushButton>(calendar, "btnMonthNext")->isEnabled(); }, kDvrWait));
        emit calendar->dateSelected(day);
        calendar->close();
        ASSERT_EQ(search->searchTime().wDay, day.day());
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
    app::LiveViewController* live = nullptr;
    app::SearchViewController* search = nullptr;
    test_support::ViewerPacingClock pacing;
    std::optional<test_support::ScopedClock> pacedOnTheViewersClock;
    uint64_t drawnSeen = 0;
    uint64_t shownAtUs = 0;  // on pacing, when the last picture drawn was seen
};

TEST_F(DemoDvrTest, CalendarDaysTodaysSlotsAndAPickedSlotPlayingAtTheRecordingsPace) {
    // Before the start: today's recordings reach the demo's start.
    const QDateTime now = QDateTime::currentDateTime();
    paceOnTheViewersClock();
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
    ASSERT_TRUE(PlayUntil([&] {
        for (int c = 0; c < kDemoChannels; ++c) {
            if (search->viewsController().IsImageEmpty(c)) return false;
        }
        return search->picturesDrawn() >= 2 * kDemoChannels;
    }));
    EXPECT_GE(Ms(search->searchTime()), picked);
    expectPicturesShowTheirTimes();

    // The pace, once the client has measured the recording's frame rate over
    // its first whole second: recording time against the pacers' time around
    // the same pictures.
    ASSERT_TRUE(PlayUntil([&] { return Ms(search->searchTime()) >= picked + 2000; }));
    const auto nextPicture = [&] {
        const uint64_t drawn = search->picturesDrawn();
        EXPECT_TRUE(PlayUntil([&] { return search->picturesDrawn() > drawn; }));
        return std::make_pair(shownAtUs, Ms(search->searchTime()));
    };
    const auto [pacedStart, recordingStart] = nextPicture();
    ASSERT_TRUE(PlayUntil([&] { return shownAtUs >= pacedStart + kPaceWindowUs; }));
    const auto [pacedEnd, recordingEnd] = nextPicture();
    const double paced = double(pacedEnd - pacedStart) / 1000;
    EXPECT_NEAR(double(recordingEnd - recordingStart) / paced, 1.0, 0.1)
        << "recording " << recordingEnd - recordingStart << " ms in " << paced << " ms of the pacers' clock";

    // Backward from where the pause left the picture, pictures still telling their times.
    Press(search, "buttonPlayStop");
    const int64_t pausedAt = Ms(search->searchTime());
    Press(search, "buttonPlayBackward");
    ASSERT_TRUE(PlayUntil([&] { return Ms(search->searchTime()) <= pausedAt - 2000; })) << "plays backward";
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
    ASSERT_NO_FATAL_FAILURE(pickDay(yesterday));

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

// The demo's made-up key is the demo DVR's alone: with the demo running, the
// user's own VeltroH site (model 6, its key where the README says: here the
// environment variable) logs in with the user's key, as "admin"; and the
// demo still logs in with its own.
TEST_F(DemoDvrTest, TheUsersOwnVeltroHSiteLogsInWithTheUsersKeyBesideTheDemo) {
    VrH::ClearCredentialKeyOverride();
    peer::VeltroHPeerConfig config;
    config.dialect = peer::VeltroHDialect::Model6;
    config.user = "admin";
    config.password = "shop-password";
    for (size_t i = 0; i < config.credentialKey.size(); ++i)
        config.credentialKey[i] = static_cast<uint8_t>(0xA5 ^ (9 * i));
    const std::string keyText = QByteArray(reinterpret_cast<const char*>(config.credentialKey.data()),
                                           int(config.credentialKey.size()))
                                    .toHex()
                                    .toStdString();
    const test_support::ScopedVariable userKey(VrH::kCredentialKeyEnvironment, keyText.c_str());
    peer::VeltroHPeer shop(config);
    shop.start();
    app::SiteRecord own = app::SiteRecord::makeNew();
    own.setText(app::SiteRecord::Text::Name, "Shop");
    own.setText(app::SiteRecord::Text::Address, "127.0.0.1");
    own.setText(app::SiteRecord::Text::User, "admin");
    own.setText(app::SiteRecord::Text::Password, "shop-password");
    own.setModelId(DIRA_MODEL_VELTROH_ENC);
    own.setPort(shop.port());
    sites.addRunOnly(own);
    ASSERT_NO_FATAL_FAILURE(openRoot());

    ASSERT_NO_FATAL_FAILURE(connectTo("Shop"));
    const auto logins = [](const peer::VeltroHPeer& dvr) {
        std::vector<std::pair<std::string, bool>> seen;
        for (const peer::VeltroHRequest& r : dvr.requests()) {
            if (r.id == peer::vh::kLogin) seen.emplace_back(r.text, r.credentialsAccepted);
        }
        return seen;
    };
    const auto shopLogins = logins(shop);
    ASSERT_FALSE(shopLogins.empty());
    for (const auto& [user, accepted] : shopLogins) {
        EXPECT_EQ(user, "admin");
        EXPECT_TRUE(accepted);
    }
    EXPECT_TRUE(alerts.shown.empty());

    // Disconnect, then the demo, with its own key.
    Child<QPushButton>(live, "connectButton")->click();
    ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateIdle; }, kDvrWait));
    ASSERT_NO_FATAL_FAILURE(connectTo(app::DemoDvr::kSiteName));
    EXPECT_TRUE(alerts.shown.empty());
    root.reset();
    shop.stop();
}

// Backward into the first recording (three days ago from 06:30), at 1X and
// at 32X, the play ends on the recording's first picture, a key frame at
// 06:30:00 and the first fifth of that second, on every camera, and says that
// nothing is recorded before it. At 32X only every second picture is shown:
// the plays of 15 and 305 pictures a camera end on one that would be passed
// over.
TEST_F(DemoDvrTest, BackwardIntoTheFirstRecordingEndsOnItsFirstPicture) {
    ASSERT_NO_FATAL_FAILURE(openSearch());
    ASSERT_NO_FATAL_FAILURE(pickDay(QDate::currentDate().addDays(-3)));
    const struct {
        int speedUps;  // from 1X
        QTime from;
    } plays[] = {{0, QTime(6, 30, 2)}, {5, QTime(6, 30, 3)}, {5, QTime(6, 31, 1)}};
    for (const auto& play : plays) {
        SCOPED_TRACE(play.speedUps);
        Child<QPushButton>(search, "buttonSpeedLb")->click();  // 1X
        for (int i = 0; i < play.speedUps; ++i) search->ChangeSpeedUp();
        auto* picker = Child<QDateTimeEdit>(search, "dpSearchTime");
        picker->setTime(play.from);
        emit picker->editingFinished();
        const uint64_t drawn = search->picturesDrawn();
        Press(search, "buttonPlayBackward");
        ASSERT_TRUE(RunUntil(
            [&] {
                return search->searchStatus() == app::kPlayStopped &&
                       !Child<QLabel>(search, "lbNoRecordings")->text().isEmpty();
            },
            kDvrWait));
        EXPECT_GT(search->picturesDrawn(), drawn);
        const _DVR_SYSTEMTIME shown = search->searchTime();
        EXPECT_EQ(QTime(shown.wHour, shown.wMinute, shown.wSecond), QTime(6, 30, 0));
        EXPECT_EQ(Child<QLabel>(search, "lbNoRecordings")->text(),
                  "No recordings before " + app::MessageDayText(shown) + " 06:30:00");
        for (int c = 0; c < kDemoChannels; ++c) {
            app::ClickableImage* tile = search->viewsController().tileOnScreen(c);
            ASSERT_NE(tile, nullptr) << c;
            EXPECT_EQ(ReadClock(tile->image()), "06:30:00") << "channel " << c;
            EXPECT_EQ(ReadPart(tile->image()), 0) << "channel " << c;
            EXPECT_EQ(tile->TimeText()->text(), "06:30:00") << "channel " << c;
        }
    }
}

}  // namespace
