// The search view, the recording calendar and the day record grid against a
// recording client: play commands and speeds, control states, jumps from the
// calendar and the grid, masks, the grid's slot table, pages and picks, the
// calendar's month layout, marks, picks and drawing, and both windows used
// from the keyboard alone.

#include <QApplication>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "app/DayRecordStatus.h"
#include "app/LiveViewController.h"
#include "app/RecCalendarWindow.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SearchViewController.h"
#include "app/platform/Dates.h"
#include "tests/support/DiraTime.h"

namespace {

using testdoubles::Child;
using testdoubles::LayoutButton;
using testdoubles::PageButton;
using testdoubles::Press;
using testdoubles::Type;

using Calls = std::vector<std::string>;

// ---- pure rules ------------------------------------------------------------------

// The play state gives the direction, whichever the speed kept; every
// other state pauses.
TEST(PlaybackRules, PlaysOfStatesAndSpeeds) {
    struct Case {
        int32_t state;
        PlaySpeed speed;
        std::optional<PlaySpeed> play;
    } cases[] = {{1, PlaySpeed::Forward(1), PlaySpeed::Forward(1)},
                 {2, PlaySpeed::Forward(1), PlaySpeed::Backward(1)},
                 {1, PlaySpeed::Backward(8), PlaySpeed::Forward(8)},
                 {2, PlaySpeed::Forward(8), PlaySpeed::Backward(8)},
                 {1, PlaySpeed::Forward(32), PlaySpeed::Forward(32)},
                 {2, PlaySpeed::Backward(32), PlaySpeed::Backward(32)},
                 {0, PlaySpeed::Forward(8), std::nullopt},
                 {3, PlaySpeed::Forward(8), std::nullopt},
                 {4, PlaySpeed::Backward(8), std::nullopt},
                 {-1, PlaySpeed::Forward(1), std::nullopt},
                 {5, PlaySpeed::Forward(1), std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(PlaySpeedOfCommand(app::getSearchCommand(c.state, c.speed)), c.play)
            << c.state << "/" << c.speed.factor();
    }
    EXPECT_EQ(app::SpeedLabel(PlaySpeed()), "1X");
    EXPECT_EQ(app::SpeedLabel(PlaySpeed::Backward(8)), "8X");
    EXPECT_EQ(app::SpeedLabel(PlaySpeed::Forward(32)), "32X");
    _DVR_SYSTEMTIME t{};
    t.wYear = 2016;
    t.wMonth = 3;
    t.wDay = 7;
    EXPECT_EQ(app::SearchDayText(t), "2016-3-7");
    EXPECT_EQ(app::MessageDayText(t), "2016-03-07");
}

// The view's command of a play state at each speed step: 2 x step + 1 plays
// forward, 2 x step + 2 backward; every other state asks for the pause.
TEST(PlaybackRules, SearchCommandOfEachStateAndStep) {
    for (unsigned step = 0; step <= 5; ++step) {
        for (const PlaySpeed& speed : {PlaySpeed::Forward(1u << step), PlaySpeed::Backward(1u << step)}) {
            EXPECT_EQ(app::getSearchCommand(app::kPlayForward, speed), 2 * step + 1) << step;
            EXPECT_EQ(app::getSearchCommand(app::kPlayBackward, speed), 2 * step + 2) << step;
            for (const int32_t state : {app::kPlayStopped, app::kStepForward, app::kStepBackward}) {
                EXPECT_EQ(app::getSearchCommand(state, speed), 0u) << state << "/" << step;
            }
        }
    }
}

TEST(PlaybackRules, GridColumnsPicksAndPages) {
    struct Minute {
        int minute;
        bool pm;
        int column;
    } minutes[] = {{0, false, 0}, {9, false, 0}, {719, false, 71}, {720, true, 0}, {1439, true, 71}};
    for (const Minute& m : minutes) {
        EXPECT_EQ(app::GridColumnOfMinute(m.minute), std::make_pair(m.pm, m.column)) << m.minute;
    }
    struct Pick {
        int row, column;
        bool am;
        int hour, slot;
    } picks[] = {{0, 0, true, 0, 0}, {3, 71, false, 23, 5}, {0, 6, false, 13, 0}, {15, 35, true, 5, 5}};
    for (const Pick& p : picks) {
        const app::RecMinuteSelectedInfo info = app::PickOfCell(p.row, p.column, p.am);
        EXPECT_EQ(info.nChannel, p.row);
        EXPECT_EQ(info.nHour, p.hour) << p.column;
        EXPECT_EQ(info.nMinuteDiv10, p.slot) << p.column;
    }
    struct Pages {
        int channels, pages;
    } pages[] = {{0, 1}, {16, 1}, {17, 2}, {32, 2}, {64, 4}, {128, 8}, {300, 8}};
    for (const Pages& p : pages) EXPECT_EQ(app::GridPageCount(p.channels), p.pages) << p.channels;
}

TEST(PlaybackRules, GridHitTesting) {
    using Cell = std::optional<std::pair<int, int>>;
    const int w = app::kGridCellWidth, h = app::kGridCellHeight;
    struct Case {
        QPoint point;
        Cell cell;
    } cases[] = {{{0, 0}, std::make_pair(0, 0)},
                 {{5 * w + w - 1, 13 * h + 1}, std::make_pair(13, 5)},
                 {{72 * w - 1, 16 * h - 1}, std::make_pair(15, 71)},
                 {{72 * w, 0}, std::nullopt},
                 {{0, 16 * h}, std::nullopt},
                 {{-1, 3}, std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(app::DayRecordGrid::CellAt(c.point), c.cell) << c.point.x() << "," << c.point.y();
}

TEST(PlaybackRules, SlotTableFromMinuteBytes) {
    auto record = std::make_unique<_CallbackItem_SearchStateMin>();
    record->byMinutes[9] = 1;                 // channel 0, minute 9: slot 0
    record->byMinutes[719] = 7;               // slot 71
    record->byMinutes[720] = 1;               // slot 72 (12:00)
    record->byMinutes[31 * 1440 + 1430] = 1;  // channel 31, slot 143
    const app::DaySlotTable table = app::SlotTableFromMinutes(*record);
    EXPECT_TRUE(table[0][0]);
    EXPECT_FALSE(table[0][1]);
    EXPECT_TRUE(table[0][71]);
    EXPECT_TRUE(table[0][72]);
    EXPECT_EQ(table[0].count(), 3u);
    EXPECT_TRUE(table[31][143]);
    for (size_t row = 32; row < table.size(); ++row) ASSERT_TRUE(table[row].none()) << row;
}

TEST(PlaybackRules, CalendarMonths) {
    EXPECT_EQ(app::WeekdayFromQt(Qt::Monday), 2);
    EXPECT_EQ(app::WeekdayFromQt(Qt::Sunday), 1);
    EXPECT_EQ(app::WeekdayFromQt(Qt::Saturday), 7);
    // Monday first: Monday in column 0, Sunday in column 6.
    EXPECT_EQ(app::ColumnForWeekday(2, 2), 0);
    EXPECT_EQ(app::ColumnForWeekday(1, 2), 6);
    EXPECT_EQ(app::ColumnForWeekday(1, 1), 0);

    // August 2015 starts on a Saturday and has 31 days: six rows with Sunday first.
    const auto august = app::MonthCells(2015, 8, 1);
    EXPECT_EQ(august[6], 1);
    EXPECT_EQ(august[36], 31);
    EXPECT_EQ(august[35], 30);
    EXPECT_EQ(august[0], 0);
    // February 2015 starts on a Sunday with 28 days: rows 4 and 5 stay empty.
    const auto february = app::MonthCells(2015, 2, 1);
    EXPECT_EQ(february[0], 1);
    EXPECT_EQ(february[27], 28);
    for (size_t i = 28; i < february.size(); ++i) EXPECT_EQ(february[i], 0) << i;
    // With Monday first the same February starts in the last column.
    EXPECT_EQ(app::MonthCells(2015, 2, 2)[6], 1);

    EXPECT_EQ(app::RecordedDays(0x80000000u, 31), std::vector<int>{});
    EXPECT_EQ(app::RecordedDays(1, 31), std::vector<int>{1});
    EXPECT_EQ(app::RecordedDays(0x40000005u, 31), (std::vector<int>{1, 3, 31}));
    EXPECT_EQ(app::RecordedDays(0x40000000u, 30), std::vector<int>{});  // no 31st

    EXPECT_EQ(app::StepMonth(2016, 1, -1), std::make_pair(2015, 12));
    EXPECT_EQ(app::StepMonth(2016, 12, +1), std::make_pair(2017, 1));
    EXPECT_EQ(app::StepMonth(2016, 5, +1), std::make_pair(2016, 6));
    EXPECT_EQ(app::MonthTitle(QLocale(QLocale::English, QLocale::UnitedStates), 2016, 3), "March, 2016");
}

// ---- windows against a recording client -------------------------------------------

_DVR_SYSTEMTIME Time(unsigned y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
    return test_support::DiraTime(y, mo, d, h, mi, s);
}

class PlaybackViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_unique<app::RootWindowController>(
            platform::AppContext{client, queue, alerts},
            [this](app::SiteConnection& r, platform::AppContext context, QWidget* parent) {
                app::SearchViewServices services;
                services.clock = &clock;
                auto timer = std::make_unique<testdoubles::ManualRepeatingTimer>();
                searchTimer = timer.get();
                services.clockTimer = std::move(timer);
                search = new app::SearchViewController(r, context, std::move(services), parent);
                return std::vector<app::MainViewController*>{
                    new app::LiveViewController(r, context, sites, QString(), {}, parent), search};
            });
        root->start();
        root->setQuitDisconnectWait(std::chrono::milliseconds(0));
        queue.advance(app::RootWindowController::kViewStartDelayMs);
    }
    void TearDown() override { root.reset(); }

    // Connected to a site of n channels, the search view started and its site description taken.
    void searchSite(int channels) {
        client.deliverEvent(API_EVENT_MAIN_CONNECTED);
        queue.runPosted();
        root->SwapCurrentViewTo(1);
        queue.advance(app::RootWindowController::kViewStartDelayMs);
        _CallbackItem_SiteInfo info;
        info.dwChannelCount = channels;
        info.bSearchAuth = true;
        client.deliver(&info);
        queue.runPosted();
        client.clear();
    }
    Calls calls() const { return client.calls(); }
    // The controls of the search view, as a person uses them.
    void forward() { Press(search, "buttonPlayForward"); }
    void backward() { Press(search, "buttonPlayBackward"); }
    void pause() { Press(search, "buttonPlayStop"); }
    // The time picked in the picker, once the user is done with it.
    void pickTime(QTime time) {
        auto* picker = Child<QDateTimeEdit>(search, "dpSearchTime");
        picker->setTime(time);
        emit picker->editingFinished();
    }
    app::DayRecordStatus* openGrid() {
        Press(search, "buttonStatus");
        return search->recStatusWindow();
    }
    app::RecCalendarWindow* openCalendar() {
        Press(search, "buttonCalendar");
        return search->calendarWindow();
    }
    // The recorded minutes of the day asked for, as the client answers.
    void answerMinutes(const std::function<void(_CallbackItem_SearchStateMin&)>& fill = {}) {
        auto record = std::make_unique<_CallbackItem_SearchStateMin>();
        record->_nDataSize = sizeof(_CallbackItem_SearchStateMin);
        if (fill) fill(*record);
        client.deliver(record.get());
        queue.runPosted();
    }
    platform::AppContext context() { return {client, queue, alerts}; }
    // A recorded picture of the channel, as the client delivers it.
    void deliverPicture(int32_t channel, const _DVR_SYSTEMTIME& time) {
        std::vector<uint8_t> pixels(8 * 6 * 4, 200);
        _CallbackItem_VideoFrame frame;
        frame.nChannel = channel;
        frame.nWidth = 8;
        frame.nHeight = 6;
        frame.pImage = pixels.data();
        frame.nImageSize = static_cast<int32_t>(pixels.size());
        frame.stTime = time;
        client.deliver(&frame);
    }

    testdoubles::FakeClientApi client;
    testdoubles::ManualMainQueue queue;
    testdoubles::RecordingAlerts alerts;
    testdoubles::FixedClock clock{QDateTime(QDate(2016, 3, 7), QTime(9, 41, 5))};
    app::SavedSiteList sites;
    std::unique_ptr<app::RootWindowController> root;
    app::SearchViewController* search = nullptr;
    testdoubles::ManualRepeatingTimer* searchTimer = nullptr;
};

// The search view's clock, like the live view's, shows the time from the
// view's set-up on and ticks every second, whether the view is shown or not.
TEST_F(PlaybackViewsTest, TheClockTicksFromSetUpOnShownOrNot) {
    QLabel* dateText = Child<QLabel>(search, "dateText");
    ASSERT_NE(root->currentView(), search);
    EXPECT_EQ(dateText->text(), QString("03/07/2016\n09:41:05 AM"));
    ASSERT_TRUE(searchTimer->active());
    EXPECT_EQ(searchTimer->interval, 1000);
    const std::pair<int, QString> ticks[] = {{1, "03/07/2016\n09:41:06 AM"}, {0, "03/07/2016\n09:41:07 AM"}};
    for (const auto& [shown, text] : ticks) {
        root->SwapCurrentViewTo(shown);
        queue.advance(app::RootWindowController::kViewStartDelayMs);
        clock.time = clock.time.addSecs(1);
        searchTimer->fire();
        EXPECT_EQ(dateText->text(), text) << shown;
        EXPECT_TRUE(searchTimer->active()) << shown;
    }
}

TEST_F(PlaybackViewsTest, StartUpJumpsToNowWithTheMaskOfTheTilesOnScreen) {
    client.deliverEvent(API_EVENT_MAIN_CONNECTED);
    queue.runPosted();
    client.clear();
    root->SwapCurrentViewTo(1);
    queue.advance(app::RootWindowController::kViewStartDelayMs);
    EXPECT_EQ(calls(), (Calls{"closeLive", "openSearch"}));
    client.clear();
    _CallbackItem_SiteInfo info;
    info.dwChannelCount = 16;
    client.deliver(&info);
    EXPECT_EQ(root->site().nState(), app::kStateSearch);
    EXPECT_EQ(calls(), Calls{}) << "nothing is sent from inside a record";
    queue.runPosted();
    // The mask before the jump, which carries the client's selection: the
    // tiles on screen, not the live view's last page.
    EXPECT_EQ(calls(), (Calls{"setSearchSelection 0-3", "searchJump 2016-3-7 9:41:5"}));
    EXPECT_EQ(Child<QLineEdit>(search, "lbSearchDay")->text(), "2016-3-7");
    EXPECT_EQ(Child<QDateTimeEdit>(search, "dpSearchTime")->time(), QTime(9, 41, 5));
}

TEST_F(PlaybackViewsTest, PlayPauseSpeedsAndControlStates) {
    searchSite(16);
    for (int i = 0; i < 3; ++i) search->ChangeSpeedUp();
    EXPECT_EQ(calls(), Calls{}) << "a speed change sends nothing";
    forward();
    EXPECT_EQ(search->searchStatus(), app::kPlayForward);
    EXPECT_EQ(Child<QPushButton>(search, "buttonSpeedLb")->text(), "8X");
    for (QWidget* w : std::initializer_list<QWidget*>{
             Child<QPushButton>(search, "buttonPlayForward"), Child<QPushButton>(search, "buttonPlayBackward"),
             Child<QPushButton>(search, "buttonCalendar"), Child<QPushButton>(search, "buttonStatus"),
             Child<QDateTimeEdit>(search, "dpSearchTime"), Child<QPushButton>(search, "buttonSpeedUp"),
             Child<QPushButton>(search, "buttonSpeedDn")}) {
        EXPECT_FALSE(w->isEnabled());
    }
    EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayStop")->isEnabled());
    pause();
    EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayForward")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(search, "buttonPlayStop")->isEnabled());
    backward();
    EXPECT_EQ(calls(), (Calls{"play forward 8X", "requestRecordDay 2016 3", "pausePlay", "play backward 8X",
                              "requestRecordDay 2016 3"}));

    // Any pause reason means stopped, and sends nothing.
    client.clear();
    _CallbackItem_SearchPauseReason reason;
    reason.nReason = 12345;
    client.deliver(&reason);
    queue.runPosted();
    EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
    EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayForward")->isEnabled());
    EXPECT_EQ(calls(), Calls{});

    for (int i = 0; i < 9; ++i) search->ChangeSpeedUp();
    EXPECT_EQ(search->speed().factor(), 32u);
    EXPECT_EQ(Child<QPushButton>(search, "buttonSpeedLb")->text(), "32X");
    for (int i = 0; i < 9; ++i) search->ChangeSpeedDn();
    EXPECT_EQ(search->speed().factor(), 1u);
    EXPECT_EQ(Child<QPushButton>(search, "buttonSpeedLb")->text(), "1X");
    EXPECT_TRUE(Child<QPushButton>(search, "buttonPlaySeekNext")->isHidden());
}

// A pause report taken before a play was queued speaks of the play before:
// it must not show "stopped" over the play that follows it on the GUI thread.
TEST_F(PlaybackViewsTest, PauseReportOfAnEarlierPlayLeavesTheNewPlayShown) {
    searchSite(16);
    _CallbackItem_SearchPauseReason reason;
    reason.nReason = 1;
    client.deliver(&reason);  // on its way to the GUI thread
    forward();
    queue.runPosted();
    EXPECT_EQ(search->searchStatus(), app::kPlayForward);
    EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayStop")->isEnabled());

    // One taken after the play was queued is that play's end.
    client.deliver(&reason);
    queue.runPosted();
    EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
}

TEST_F(PlaybackViewsTest, SixBySixButtonIsOfferedAboveSixteenChannelsUntilTheDisconnection) {
    for (const auto& [channels, offered] : {std::pair{16, false}, {17, true}, {64, true}}) {
        searchSite(channels);
        EXPECT_EQ(!Child<QPushButton>(search, "button_32")->isHidden() &&
                      Child<QPushButton>(search, "button_32")->isEnabled(),
                  offered)
            << channels;
        if (offered) {
            Child<QPushButton>(search, "button_32")->click();
            EXPECT_EQ(search->viewsController().getViewCount(), 36) << channels;
            // A page button only when the channels do not fit on one page.
            EXPECT_EQ(Child<QPushButton>(search, "button_1_32")->isHidden(), channels <= 32) << channels;
        }
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
        EXPECT_TRUE(Child<QPushButton>(search, "button_32")->isHidden()) << channels;
        EXPECT_FALSE(Child<QPushButton>(search, "button_32")->isEnabled()) << channels;
        root->SwapCurrentViewTo(0);
        queue.advance(app::RootWindowController::kViewStartDelayMs);
    }
}

// A lost search session or site leaves, as in the live view, no layout or
// page to choose until the next site's description offers them again.
TEST_F(PlaybackViewsTest, AfterALossNoLayoutOrPageCanBeChosen) {
    const char* const layouts[] = {"button_4A", "button_4B", "button_4C", "button_4D",
                                   "button_9A", "button_9B", "button_16", "button_32"};
    const char* const pages[] = {"button_1_16",  "button_17_32", "button_33_48",
                                 "button_49_64", "button_1_32",  "button_33_64"};
    for (int code : {API_EVENT_SEARCH_DISCONNECTED, API_EVENT_MAIN_DISCONNECTED}) {
        SCOPED_TRACE(code);
        searchSite(64);
        for (const char* name : layouts) ASSERT_TRUE(Child<QPushButton>(search, name)->isEnabled()) << name;
        client.deliverEvent(code);
        queue.runPosted();
        for (const char* name : layouts) EXPECT_FALSE(Child<QPushButton>(search, name)->isEnabled()) << name;
        for (const char* name : pages) EXPECT_FALSE(Child<QPushButton>(search, name)->isEnabled()) << name;
        client.clear();
        Child<QPushButton>(search, "button_4B")->click();
        EXPECT_EQ(calls(), Calls{});
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
        root->SwapCurrentViewTo(0);
        queue.advance(app::RootWindowController::kViewStartDelayMs);
    }
}

// The DVR plays the channels on screen: every layout or page change sends
// the mask, stopped or playing, whole in one call (a word at a time, the
// client would pass an empty selection on the way from 1-16 to 33-48), and
// a play going on is asked for again at its speed so that it takes the new
// channels; the play state stays. A zoom sends its channel alone.
TEST_F(PlaybackViewsTest, MasksFollowLayoutsAndPagesStoppedOrPlaying) {
    struct Case {
        const char* name;
        int32_t playing;  // the play state before the change
        std::function<void(app::SearchViewController&)> change;
        Calls sent;
    };
    const Case cases[] = {
        {"6x6, stopped",
         app::kPlayStopped,
         [](auto& v) { Press(&v, LayoutButton(app::kButton32)); },
         {"setSearchSelection 0-35"}},
        {"33-64, stopped", app::kPlayStopped, [](auto& v) { Press(&v, PageButton(5)); }, {"setSearchSelection 32-63"}},
        {"4x4, forward",
         app::kPlayForward,
         [](auto& v) { Press(&v, LayoutButton(app::kButton16)); },
         {"setSearchSelection 0-15", "play forward 4X"}},
        {"33-48, forward",
         app::kPlayForward,
         [](auto& v) { Press(&v, PageButton(2)); },
         {"setSearchSelection 32-47", "play forward 4X"}},
        {"17-32, forward",
         app::kPlayForward,
         [](auto& v) { Press(&v, PageButton(1)); },
         {"setSearchSelection 16-31", "play forward 4X"}},
        {"4C, backward",
         app::kPlayBackward,
         [](auto& v) { Press(&v, LayoutButton(app::kButton4C)); },
         {"setSearchSelection 8-11", "play backward 4X"}},
        // A zoom sends the one channel; the play goes on as it is.
        {"zoom on 9, forward",
         app::kPlayForward,
         [](auto& v) { v.viewsController().click(v.viewsController().tileOnScreen(9), 2); },
         {"setSearchSelection 9"}},
    };
    searchSite(64);
    search->ChangeSpeedUp();
    search->ChangeSpeedUp();  // 4X
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.playing == app::kPlayForward) forward();
        if (c.playing == app::kPlayBackward) backward();
        client.clear();
        c.change(*search);
        EXPECT_EQ(calls(), c.sent);
        EXPECT_EQ(search->searchStatus(), c.playing);
        EXPECT_EQ(Child<QPushButton>(search, "buttonPlayStop")->isEnabled(), c.playing != app::kPlayStopped);
        pause();
    }
    // Without a site nothing is sent.
    client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
    queue.runPosted();
    client.clear();
    Press(search, LayoutButton(app::kButton4B));
    EXPECT_EQ(calls(), Calls{});
}

// A play on a day without recordings stops and says so once the month's
// recorded days are in; a day with recordings plays on, and an answer for
// another month or after a pause changes nothing.
TEST_F(PlaybackViewsTest, PlayOnADayWithoutRecordingsStopsAndSaysSo) {
    struct Case {
        const char* name;
        uint16_t year;
        uint8_t month;
        uint32_t dayMask;
        bool pauseFirst;
        bool stops;
    };
    const Case cases[] = {
        {"no recordings on the 7th", 2016, 3, 0x00000040u ^ 0xFFFFFFFFu, false, true},
        {"none in the month", 2016, 3, 0, false, true},
        {"recordings on the 7th", 2016, 3, 0x00000040u, false, false},
        {"another month's answer", 2016, 4, 0, false, false},
        {"paused before the answer", 2016, 3, 0, true, false},
    };
    searchSite(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.clear();
        forward();
        EXPECT_EQ(calls(), (Calls{"play forward 1X", "requestRecordDay 2016 3"}));
        if (c.pauseFirst) pause();
        client.clear();
        _CallbackItem_SearchStateDay answer;
        answer.wYear = c.year;
        answer.byMonth = c.month;
        answer.dwDayMask = c.dayMask;
        client.deliver(&answer);
        queue.runPosted();
        if (c.stops) {
            EXPECT_EQ(calls(), Calls{"pausePlay"});
            EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
            EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayForward")->isEnabled());
            EXPECT_EQ(Child<QLabel>(search, "lbNoRecordings")->text(), "No recordings on 2016-03-07");
        } else {
            EXPECT_EQ(calls(), Calls{});
            EXPECT_EQ(search->searchStatus(), c.pauseFirst ? app::kPlayStopped : app::kPlayForward);
            EXPECT_TRUE(Child<QLabel>(search, "lbNoRecordings")->text().isEmpty());
        }
        pause();
    }
    // The next play, or a jump, clears the message.
    forward();
    _CallbackItem_SearchStateDay answer;
    answer.wYear = 2016;
    answer.byMonth = 3;
    client.deliver(&answer);
    queue.runPosted();
    ASSERT_FALSE(Child<QLabel>(search, "lbNoRecordings")->text().isEmpty());
    pickTime(QTime(7, 8, 9));
    EXPECT_TRUE(Child<QLabel>(search, "lbNoRecordings")->text().isEmpty());
}

// Once it is said that there are no recordings where the play went, the
// tiles no longer show the pictures of the time before: each shows the
// view's empty picture, without a time, and no snapshot is offered.
TEST_F(PlaybackViewsTest, NoRecordingsWhereThePlayWentLeavesNoPictureOfTheTimeBefore) {
    struct Case {
        const char* name;
        bool forward;
        uint32_t dayMask;  // the 7th recorded, or not
        bool pauseReason;  // the play ends before showing a picture
        const char* said;
    };
    const Case cases[] = {
        {"a day without recordings", true, 0, false, "No recordings on 2016-03-07"},
        {"nothing from the time on", true, 0x40, true, "No recordings from 2016-03-07 07:08:09 on"},
        {"nothing before the time", false, 0x40, true, "No recordings before 2016-03-07 07:08:09"},
    };
    searchSite(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliverPicture(1, Time(2016, 3, 8, 14, 2, 3));
        queue.runPosted();
        app::ClickableImage* tile = search->viewsController().tileOnScreen(1);
        ASSERT_NE(tile->image(), app::DefaultPicture());
        search->viewsController().click(tile, 1);
        ASSERT_TRUE(Child<QPushButton>(search, "buttonSave")->isEnabled());

        // Back to the 7th, then a play from there.
        emit openCalendar()->dateSelected(QDate(2016, 3, 7));
        search->calendarWindow()->close();
        pickTime(QTime(7, 8, 9));
        if (c.forward) {
            forward();
        } else {
            backward();
        }
        _CallbackItem_SearchStateDay answer;
        answer.wYear = 2016;
        answer.byMonth = 3;
        answer.dwDayMask = c.dayMask;
        client.deliver(&answer);
        if (c.pauseReason) {
            _CallbackItem_SearchPauseReason reason;
            reason.nReason = 1;
            client.deliver(&reason);
        }
        queue.runPosted();
        EXPECT_EQ(Child<QLabel>(search, "lbNoRecordings")->text(), c.said);
        EXPECT_EQ(tile->image(), app::DefaultPicture());
        EXPECT_TRUE(tile->TimeText()->text().isEmpty());
        EXPECT_FALSE(Child<QPushButton>(search, "buttonSave")->isEnabled());
        EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
    }
}

// A play asked for where the recordings end in its direction (forward at
// the last picture, backward at the first, or forward after a jump to the
// time of the last picture) shows nothing: the pictures on screen stay, the
// end is said as when the play ran into it, and nothing else changes; a play
// the other way goes out from there.
TEST_F(PlaybackViewsTest, APlayWhereTheRecordingsEndKeepsThePicturesOnScreen) {
    struct Case {
        const char* name;
        bool forward;
        bool jumpFirst;    // to the time of the pictures on screen, before the play again
        bool answerFirst;  // the month's recorded days come before the play's end
        const char* said;
    };
    const Case cases[] = {
        {"forward at the last picture", true, false, false, "No recordings from 2016-03-07 07:08:10 on"},
        {"backward at the first picture", false, false, false, "No recordings before 2016-03-07 07:08:09"},
        {"forward after a jump to the last picture", true, true, false, "No recordings from 2016-03-07 07:08:10 on"},
        {"backward, the month's answer first", false, false, true, "No recordings before 2016-03-07 07:08:09"},
    };
    const _DVR_SYSTEMTIME at = Time(2016, 3, 7, 7, 8, 9);
    const auto play = [&](bool ahead) { ahead ? forward() : backward(); };
    // The play's end as the client reports it: the 7th is recorded, and the
    // play has run out.
    const auto end = [&](bool answerFirst) {
        _CallbackItem_SearchStateDay answer;
        answer.wYear = 2016;
        answer.byMonth = 3;
        answer.dwDayMask = 0x40;
        _CallbackItem_SearchPauseReason reason;
        reason.nReason = 3;
        if (answerFirst) client.deliver(&answer);
        client.deliver(&reason);
        if (!answerFirst) client.deliver(&answer);
        queue.runPosted();
    };
    searchSite(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A play that runs into the end of the recordings.
        play(c.forward);
        deliverPicture(1, at);
        deliverPicture(2, at);
        queue.runPosted();
        end(c.answerFirst);
        ASSERT_EQ(Child<QLabel>(search, "lbNoRecordings")->text(), c.said);
        app::ClickableImage* tile = search->viewsController().tileOnScreen(1);
        const QImage shown = tile->image();
        ASSERT_NE(shown, app::DefaultPicture());
        search->viewsController().click(tile, 1);
        ASSERT_TRUE(Child<QPushButton>(search, "buttonSave")->isEnabled());
        if (c.jumpFirst) pickTime(QTime(7, 8, 9));

        // The same way again: nothing more there.
        client.clear();
        play(c.forward);
        ASSERT_NE(search->searchStatus(), app::kPlayStopped);
        end(c.answerFirst);
        EXPECT_EQ(calls(), (Calls{c.forward ? "play forward 1X" : "play backward 1X", "requestRecordDay 2016 3"}));
        EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
        EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayForward")->isEnabled());
        EXPECT_EQ(Child<QLabel>(search, "lbNoRecordings")->text(), c.said);
        EXPECT_EQ(tile->image(), shown) << "the picture stays";
        EXPECT_EQ(search->viewsController().tileOnScreen(2)->image(), shown);
        EXPECT_EQ(tile->TimeText()->text(), "07:08:09");
        EXPECT_TRUE(Child<QPushButton>(search, "buttonSave")->isEnabled());
        EXPECT_EQ(test_support::TimeText(search->searchTime()), test_support::TimeText(at));

        // The other way plays from there.
        client.clear();
        play(!c.forward);
        EXPECT_EQ(calls(), (Calls{c.forward ? "play backward 1X" : "play forward 1X", "requestRecordDay 2016 3"}));
        EXPECT_NE(search->searchStatus(), app::kPlayStopped);
        EXPECT_TRUE(Child<QLabel>(search, "lbNoRecordings")->text().isEmpty());
        EXPECT_EQ(tile->image(), shown);
        pause();
    }
}

TEST_F(PlaybackViewsTest, CalendarAndGridPicksJump) {
    searchSite(16);
    // Through the windows' own signals: a pick of the grid, then a day of the calendar.
    app::DayRecordStatus* grid = openGrid();
    app::RecCalendarWindow* calendar = openCalendar();
    ASSERT_TRUE(grid && calendar);
    client.clear();
    emit grid->slotPicked(0, 13, 5);
    EXPECT_EQ(calls(), (Calls{"searchJump 2016-3-7 13:50:0"}));
    grid->close();  // an open grid would ask for the new day's minutes too
    client.clear();
    emit calendar->dateSelected(QDate(2015, 12, 24));
    EXPECT_EQ(calls(), (Calls{"searchJump 2015-12-24 13:50:0"})) << "the time of day stays";
    queue.runPosted();
    EXPECT_EQ(Child<QLineEdit>(search, "lbSearchDay")->text(), "2015-12-24");

    // The picker's time changes only the time of day.
    client.clear();
    pickTime(QTime(7, 8, 9));
    EXPECT_EQ(calls(), (Calls{"searchJump 2015-12-24 7:8:9"}));
}

// A jump that moves the search position (a day of the calendar, a slot of
// the day grid, a time in the picker) leaves no picture of the position left
// on the tiles: each shows the empty picture without a time, and no snapshot
// is offered, until the first picture of the new position. A jump to where
// the tiles are keeps their pictures.
TEST_F(PlaybackViewsTest, AJumpElsewhereClearsThePicturesOfThePositionLeft) {
    struct Case {
        const char* name;
        std::function<void()> jump;
        bool moves;
    };
    const Case cases[] = {
        {"another day", [&] { emit openCalendar()->dateSelected(QDate(2016, 3, 30)); }, true},
        {"another slot", [&] { emit openGrid()->slotPicked(1, 15, 3); }, true},
        {"another time", [&] { pickTime(QTime(7, 8, 9)); }, true},
        {"the same day", [&] { emit openCalendar()->dateSelected(QDate(2016, 3, 13)); }, false},
    };
    searchSite(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliverPicture(1, Time(2016, 3, 13, 11, 29, 36));
        queue.runPosted();
        app::ClickableImage* tile = search->viewsController().tileOnScreen(1);
        ASSERT_NE(tile->image(), app::DefaultPicture());
        search->viewsController().click(tile, 1);
        ASSERT_TRUE(Child<QPushButton>(search, "buttonSave")->isEnabled());
        client.clear();
        c.jump();
        ASSERT_FALSE(calls().empty());
        EXPECT_EQ(calls().back().rfind("searchJump ", 0), 0u) << calls().back();
        EXPECT_EQ(tile->image() == app::DefaultPicture(), c.moves);
        EXPECT_EQ(tile->TimeText()->text().isEmpty(), c.moves);
        EXPECT_EQ(Child<QPushButton>(search, "buttonSave")->isEnabled(), !c.moves);
        if (search->calendarWindow() != nullptr) search->calendarWindow()->close();
        if (search->recStatusWindow() != nullptr) search->recStatusWindow()->close();
    }
    // A picture taken before the jump, still on its way, is of the position left.
    deliverPicture(1, Time(2016, 3, 13, 11, 29, 37));
    pickTime(QTime(8, 0, 0));
    queue.runPosted();
    EXPECT_EQ(search->viewsController().tileOnScreen(1)->image(), app::DefaultPicture());
    EXPECT_EQ(search->searchTime().wHour, 8);
}

// A pick in the calendar or the day grid, open beside a play, stops the play
// before it jumps: the controls show it stopped and no picture of the old
// position can follow the jump.
TEST_F(PlaybackViewsTest, APickWhilePlayingStopsThePlayBeforeItJumps) {
    searchSite(16);
    app::DayRecordStatus* grid = openGrid();
    app::RecCalendarWindow* calendar = openCalendar();
    ASSERT_TRUE(grid && calendar);
    const std::pair<const char*, std::function<void()>> picks[] = {
        {"a day", [&] { emit calendar->dateSelected(QDate(2016, 3, 30)); }},
        {"a slot", [&] { emit grid->slotPicked(0, 15, 3); }},
    };
    for (const auto& [name, pick] : picks) {
        SCOPED_TRACE(name);
        forward();
        ASSERT_EQ(search->searchStatus(), app::kPlayForward);
        client.clear();
        pick();
        const Calls sent = calls();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), "pausePlay");
        EXPECT_TRUE(
            std::any_of(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("searchJump ", 0) == 0; }));
        EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
        EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayForward")->isEnabled());
        EXPECT_FALSE(Child<QPushButton>(search, "buttonPlayStop")->isEnabled());
    }
}

// Every way a play ends in the view (the pause, a pick in the day grid or
// the calendar, a layout that asks for the play anew) drops the pictures of
// the play ended that come after it, until the client has carried out what
// ended it: none is drawn and the search time takes none of their times.
// Then pictures are drawn again.
TEST_F(PlaybackViewsTest, NoPictureOfAnEndedPlayIsDrawnUntilItsEndIsCarriedOut) {
    struct Case {
        const char* name;
        std::function<void()> end;
        _DVR_SYSTEMTIME shownTime;  // the search time after it
        int32_t status;
    };
    const _DVR_SYSTEMTIME drawnAt = Time(2016, 3, 13, 11, 29, 36);
    searchSite(16);
    app::DayRecordStatus* grid = openGrid();
    app::RecCalendarWindow* calendar = openCalendar();
    ASSERT_TRUE(grid && calendar);
    const Case cases[] = {
        {"the pause", [&] { pause(); }, drawnAt, app::kPlayStopped},
        {"a slot picked", [&] { emit grid->slotPicked(0, 15, 3); }, Time(2016, 3, 13, 15, 30, 0), app::kPlayStopped},
        {"a day picked", [&] { emit calendar->dateSelected(QDate(2016, 3, 30)); }, Time(2016, 3, 30, 11, 29, 36),
         app::kPlayStopped},
        {"a layout during the play", [&] { Press(search, LayoutButton(app::kButton4A)); }, drawnAt, app::kPlayForward},
    };
    client.holdSearchCommands = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forward();
        deliverPicture(1, drawnAt);
        queue.runPosted();
        ASSERT_EQ(search->searchTime().wSecond, drawnAt.wSecond);
        const uint64_t drawn = search->picturesDrawn();
        deliverPicture(1, Time(2016, 3, 13, 11, 29, 37));  // on its way as the play ends
        c.end();
        deliverPicture(1, Time(2016, 3, 13, 11, 29, 38));  // the old play's, before the client carried out its end
        queue.runPosted();
        EXPECT_EQ(search->picturesDrawn(), drawn);
        const _DVR_SYSTEMTIME at = search->searchTime();
        EXPECT_EQ(std::tuple(at.wDay, at.wHour, at.wMinute, at.wSecond),
                  std::tuple(c.shownTime.wDay, c.shownTime.wHour, c.shownTime.wMinute, c.shownTime.wSecond));
        EXPECT_EQ(search->searchStatus(), c.status);

        client.finishSearchCommands();
        deliverPicture(1, Time(2016, 3, 13, 11, 29, 39));
        queue.runPosted();
        EXPECT_EQ(search->picturesDrawn(), drawn + 1);
        EXPECT_EQ(search->searchTime().wSecond, 39);
        if (search->searchStatus() != app::kPlayStopped) pause();
        client.finishSearchCommands();
    }
}

// The pictures waiting are handed over in channel order, and a DVR may stamp
// a second's frames out of order across channels: the date and time fields
// show the latest picture drawn in the play's direction, whichever channel's
// came last, across midnight too. A new play, either way, and a jump start
// afresh: their own time stands until the first picture after them. The rows
// run in order, each from where the one before left the view.
TEST_F(PlaybackViewsTest, TheSearchTimeIsTheLatestPictureDrawnInThePlaysDirection) {
    enum class Start { None, Forward, Backward, Jump };
    struct Row {
        const char* name;
        Start start;
        std::vector<std::pair<int32_t, _DVR_SYSTEMTIME>> pictures;  // handed over together
        _DVR_SYSTEMTIME shown;
    };
    const auto at = [](unsigned day, unsigned h, unsigned mi, unsigned s, unsigned ms = 0) {
        return test_support::DiraTime(2016, 3, day, h, mi, s, ms);
    };
    const Row rows[] = {
        {"forward, the last channel's older",
         Start::Forward,
         {{0, at(7, 10, 0, 56)}, {1, at(7, 10, 0, 56, 200)}, {3, at(7, 10, 0, 55)}},
         at(7, 10, 0, 56, 200)},
        {"forward, an older one handed over later", Start::None, {{2, at(7, 10, 0, 55, 800)}}, at(7, 10, 0, 56, 200)},
        {"forward, a later one of a channel not on screen",
         Start::None,
         {{9, at(7, 10, 0, 58)}},
         at(7, 10, 0, 56, 200)},
        {"a play resumed, from the key frame before",
         Start::Forward,
         {{0, at(7, 10, 0, 55)}, {3, at(7, 10, 0, 54)}},
         at(7, 10, 0, 55)},
        {"turned backward, the last channel's later",
         Start::Backward,
         {{0, at(7, 10, 0, 54)}, {3, at(7, 10, 0, 55)}},
         at(7, 10, 0, 54)},
        {"a time typed", Start::Jump, {}, at(7, 23, 59, 58)},
        {"forward across midnight",
         Start::Forward,
         {{0, at(7, 23, 59, 59)}, {1, at(8, 0, 0, 0)}, {3, at(7, 23, 59, 59, 800)}},
         at(8, 0, 0, 0)},
        {"backward across midnight", Start::Backward, {{0, at(8, 0, 0, 0)}, {3, at(7, 23, 59, 59)}}, at(7, 23, 59, 59)},
    };
    searchSite(16);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.start != Start::None && search->searchStatus() != app::kPlayStopped) pause();
        if (row.start == Start::Forward) forward();
        if (row.start == Start::Backward) backward();
        if (row.start == Start::Jump) pickTime(QTime(23, 59, 58));
        for (const auto& [channel, time] : row.pictures) deliverPicture(channel, time);
        queue.runPosted();
        EXPECT_EQ(test_support::TimeText(search->searchTime()), test_support::TimeText(row.shown));
        EXPECT_EQ(Child<QLineEdit>(search, "lbSearchDay")->text().toStdString(),
                  app::SearchDayText(row.shown).toStdString());
        EXPECT_EQ(Child<QDateTimeEdit>(search, "dpSearchTime")->time().toString("HH:mm:ss").toStdString(),
                  platform::SystemTimeToTimeText(row.shown).toStdString());
    }
}

// A slot picked in the day grid brings its row's camera on screen, on the
// page of the layout in use that holds it (zoomed in: the zoom moves to it),
// before the jump, which carries it; a camera on screen already, or one the
// site does not have, moves nothing.
TEST_F(PlaybackViewsTest, ADayGridSlotBringsItsCameraOnScreen) {
    struct Case {
        const char* name;
        std::function<void(app::SearchViewController&)> layout;
        int page;  // of the grid
        int row;
        Calls sent;
        int pageButton;  // the page the page buttons then stand on
    };
    const auto layout = [](int32_t tag, int32_t page, int zoomOn = -1) {
        return [=](app::SearchViewController& v) {
            Press(&v, LayoutButton(tag));
            Press(&v, PageButton(page));
            if (zoomOn >= 0) v.viewsController().click(v.viewsController().tileOnScreen(zoomOn), 2);
        };
    };
    const std::string jump = "searchJump 2016-3-7 13:50:0";
    const Case cases[] = {
        {"2 x 2, camera 20", layout(app::kButton4A, 0), 1, 3, {"setSearchSelection 16-19", jump}, 1},
        {"3 x 3, camera 32", layout(app::kButton9A, 0), 1, 15, {"setSearchSelection 25-33", jump}, 1},
        {"4 x 4, camera 40", layout(app::kButton16, 0), 2, 7, {"setSearchSelection 32-47", jump}, 2},
        {"6 x 6, camera 40", layout(app::kButton32, 4), 2, 7, {"setSearchSelection 32-63", jump}, 5},
        {"zoomed on 2, camera 20", layout(app::kButton4A, 0, 1), 1, 3, {"setSearchSelection 19", jump}, 1},
        {"on screen already", layout(app::kButton16, 0), 0, 3, {jump}, 0},
        {"no such camera", layout(app::kButton16, 0), 3, 4, {jump}, 0},
    };
    searchSite(52);
    app::DayRecordStatus* grid = openGrid();
    answerMinutes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pickTime(QTime(9, 0, 0));
        c.layout(*search);
        while (grid->pageNo() > 0) Press(grid, "btnPagePrev");
        for (int p = 0; p < c.page; ++p) Press(grid, "btnPageNext");
        ASSERT_EQ(grid->pageNo(), c.page);
        const int camera = 16 * c.page + c.row;
        const bool shownBefore = search->viewsController().channelOnScreen(camera);
        client.clear();
        Press(grid, "pmCell");
        Child<app::DayRecordGrid>(grid, "recCells")->pick(c.row, 11);
        EXPECT_EQ(calls(), c.sent);
        EXPECT_EQ(search->viewsController().channelOnScreen(camera), camera < 52) << "shown before: " << shownBefore;
        EXPECT_EQ(search->channelMode(), c.pageButton);
        EXPECT_TRUE(Child<QPushButton>(search, PageButton(c.pageButton))->isVisibleTo(search));
    }
}

TEST_F(PlaybackViewsTest, SearchPicturesShowTheirRecordingTime) {
    searchSite(16);
    deliverPicture(1, Time(2016, 3, 8, 14, 2, 3));
    queue.runPosted();
    EXPECT_EQ(search->picturesDrawn(), 1u);
    EXPECT_FALSE(search->viewsController().IsImageEmpty(1));
    EXPECT_EQ(search->searchTime().wHour, 14);
    EXPECT_EQ(Child<QLineEdit>(search, "lbSearchDay")->text(), "2016-3-8");
    EXPECT_EQ(search->viewsController().tileOnScreen(1)->TimeText()->text(), "14:02:03");

    // Disconnection: default pictures, stopped, page buttons hidden.
    forward();
    client.deliverEvent(API_EVENT_SEARCH_DISCONNECTED);
    queue.runPosted();
    EXPECT_EQ(search->viewsController().tileOnScreen(1)->image(), app::DefaultPicture());
    EXPECT_EQ(search->searchStatus(), app::kPlayStopped);

    // A picture still on its way after the disconnection is not drawn.
    deliverPicture(1, Time(2016, 3, 8, 14, 2, 3));
    queue.runPosted();
    EXPECT_EQ(search->picturesDrawn(), 1u);
    EXPECT_EQ(search->viewsController().tileOnScreen(1)->image(), app::DefaultPicture());
}

// The day grid opens on the half of the day that holds the search time; one
// open already keeps the half the user chose.
TEST_F(PlaybackViewsTest, DayGridOpensOnTheHalfHoldingTheSearchTime) {
    searchSite(16);
    struct Case {
        QTime time;
        bool am;
        const char* firstHour;
    } cases[] = {{{14, 20}, false, "12"}, {{9, 41}, true, "0"}, {{12, 0}, false, "12"}, {{11, 59, 59}, true, "0"}};
    for (const Case& c : cases) {
        pickTime(c.time);
        app::DayRecordStatus* grid = openGrid();
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->isAM(), c.am) << c.time.toString().toStdString();
        EXPECT_EQ(Child<QLabel>(grid, "hourText0")->text(), c.firstHour) << c.time.toString().toStdString();
        grid->close();
    }
    app::DayRecordStatus* grid = openGrid();  // 11:59:59: the morning
    answerMinutes();
    Press(grid, "pmCell");
    EXPECT_EQ(openGrid(), grid);
    EXPECT_FALSE(grid->isAM()) << "the user's choice stands while the grid is open";
    grid->close();
}

TEST_F(PlaybackViewsTest, DayGridAnswerPagesAndPicks) {
    searchSite(64);
    app::DayRecordStatus* grid = openGrid();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(calls(), (Calls{"requestRecordMinute 2016 3 7"}));
    EXPECT_FALSE(Child<app::DayRecordGrid>(grid, "recCells")->isEnabled());
    EXPECT_TRUE(Child<QProgressBar>(grid, "progressIndicator")->isVisibleTo(grid));

    answerMinutes([](_CallbackItem_SearchStateMin& record) {
        record.byMinutes[719] = 1;            // channel 1: AM column 71
        record.byMinutes[720] = 1;            // channel 1: PM column 0
        record.byMinutes[17 * 1440 + 5] = 1;  // channel 18: page 1, row 1
    });
    EXPECT_TRUE(Child<app::DayRecordGrid>(grid, "recCells")->isEnabled());
    EXPECT_TRUE(Child<app::DayRecordGrid>(grid, "recCells")->marked(0, 71));
    EXPECT_FALSE(Child<app::DayRecordGrid>(grid, "recCells")->marked(0, 0));
    Press(grid, "pmCell");
    EXPECT_TRUE(Child<app::DayRecordGrid>(grid, "recCells")->marked(0, 0));
    EXPECT_EQ(Child<QLabel>(grid, "hourText0")->text(), "12");
    Press(grid, "amCell");
    Press(grid, "btnPageNext");
    EXPECT_EQ(Child<QLabel>(grid, "Camera0")->text(), "17");
    EXPECT_TRUE(Child<app::DayRecordGrid>(grid, "recCells")->marked(1, 0));
    for (int i = 0; i < 5; ++i) Press(grid, "btnPageNext");
    EXPECT_EQ(grid->pageNo(), 3) << "64 channels: pages 0-3";

    // A short record is dropped; the marks stay.
    auto shortRecord = std::make_unique<_CallbackItem_SearchStateMin>();
    shortRecord->_nDataSize = 100;
    client.deliver(shortRecord.get());
    queue.runPosted();

    std::vector<app::RecMinuteSelectedInfo> picked;
    const auto recorder = QObject::connect(grid, &app::DayRecordStatus::slotPicked, [&](int row, int hour, int slot) {
        picked.push_back({row, hour, slot});
    });
    Press(grid, "pmCell");
    Child<app::DayRecordGrid>(grid, "recCells")->pick(0, 71);
    QObject::disconnect(recorder);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].nChannel, 0);
    EXPECT_EQ(picked[0].nHour, 23);
    EXPECT_EQ(picked[0].nMinuteDiv10, 5);
    EXPECT_EQ(Child<app::DayRecordGrid>(grid, "recCells")->highlightedColumn(), 71);
    EXPECT_EQ(search->searchTime().wHour, 23);
    EXPECT_EQ(search->searchTime().wMinute, 50);
}

TEST_F(PlaybackViewsTest, CalendarMarksSelectsAndPicks) {
    searchSite(16);
    app::RecCalendarWindow* calendar = openCalendar();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calls(), (Calls{"requestRecordDay 2016 3"}));
    EXPECT_FALSE(Child<QPushButton>(calendar, "btnMonthNext")->isEnabled());
    // March 2016 starts on a Tuesday; find day 7's cell.
    app::MLCalendarCell* seventh = nullptr;
    app::MLCalendarCell* empty = nullptr;
    for (int r = 0; r < app::kCalendarRows; ++r) {
        for (int c = 0; c < app::kCalendarColumns; ++c) {
            app::MLCalendarCell* cell = calendar->cellForTest(r, c);
            if (cell->representedDate() == QDate(2016, 3, 7)) seventh = cell;
            if (!cell->representedDate() && empty == nullptr) empty = cell;
        }
    }
    ASSERT_NE(seventh, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(seventh->selected());

    _CallbackItem_SearchStateDay answer;
    answer.wYear = 2016;
    answer.byMonth = 3;
    answer.dwDayMask = 1u << 6;
    client.deliver(&answer);
    queue.runPosted();
    EXPECT_TRUE(seventh->recorded());
    EXPECT_TRUE(Child<QPushButton>(calendar, "btnMonthNext")->isEnabled());
    answer.byMonth = 2;  // another month's answer (the search view asks too) changes nothing here
    answer.dwDayMask = 0;
    client.deliver(&answer);
    queue.runPosted();
    EXPECT_TRUE(seventh->recorded());

    // A month step waits for that month's answer.
    client.clear();
    Press(calendar, "btnMonthPrev");
    EXPECT_EQ(calendar->date().month(), 2);
    EXPECT_FALSE(Child<QPushButton>(calendar, "btnMonthNext")->isEnabled());
    client.deliver(&answer);
    queue.runPosted();
    Press(calendar, "btnMonthNext");
    EXPECT_EQ(calls(), (Calls{"requestRecordDay 2016 2", "requestRecordDay 2016 3"}));
    answer.byMonth = 3;
    answer.dwDayMask = 1u << 6;
    client.deliver(&answer);
    queue.runPosted();

    // An empty cell posts nothing; a day posts its date and the search view jumps.
    client.clear();
    empty->click();
    EXPECT_EQ(calls(), Calls{});
    seventh->click();
    EXPECT_EQ(calls(), (Calls{"searchJump 2016-3-7 9:41:5"}));
    EXPECT_EQ(calendar->selectedDate(), QDate(2016, 3, 7));

    client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
    queue.runPosted();
    EXPECT_FALSE(calendar->isVisible());
}

TEST_F(PlaybackViewsTest, CalendarHeaderFollowsTheLocalesFirstWeekday) {
    app::RecCalendarWindow monday(root->site(), context(), root.get(),
                                  QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_EQ(monday.dayLabelForTest(0)->text(), "MON");
    EXPECT_EQ(monday.dayLabelForTest(6)->text(), "SUN");
    app::RecCalendarWindow sunday(root->site(), context(), root.get(),
                                  QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(sunday.dayLabelForTest(0)->text(), "SUN");
}

TEST_F(PlaybackViewsTest, CellDrawsTodayRecordedAndSelected) {
    app::RecCalendarWindow calendar(root->site(), context(), root.get());
    app::MLCalendarCell cell;
    cell.resize(44, 44);
    cell.setOwner(&calendar);
    const QImage plain = cell.grab().toImage();
    cell.setRepresentedDate(QDate::currentDate());
    cell.setRecorded(true);
    cell.setSelected(true);
    const QImage drawn = cell.grab().toImage();
    // The dot below the number in the recorded colour.
    const QColor dot = drawn.pixelColor(22, 22 + 11);
    EXPECT_NEAR(dot.red(), 203, 30);
    EXPECT_LT(dot.green(), 80);
    // The selection disc tints the area beside the number.
    EXPECT_NE(drawn.pixelColor(9, 21), plain.pixelColor(9, 21));
    EXPECT_TRUE(cell.isToday());
    EXPECT_EQ(app::MLCalendarCell::DayFont(true).weight(), QFont::Bold);
    EXPECT_EQ(app::MLCalendarCell::DayFont(false).weight(), QFont::Thin);
}

// The calendar from the keyboard alone, as Qt's own calendar: once the
// month's answer is in, the search day has the focus, drawn as a ring; the
// arrows move a day or a week, into the month before (which is then asked
// for, as its button does) too; Return or Space picks; Escape closes.
TEST_F(PlaybackViewsTest, ACalendarDayIsPickedWithTheKeyboardAlone) {
    searchSite(16);
    app::RecCalendarWindow* calendar = openCalendar();
    ASSERT_NE(calendar, nullptr);
    const auto answerDays = [&](int month) {
        _CallbackItem_SearchStateDay answer;
        answer.wYear = 2016;
        answer.byMonth = static_cast<uint8_t>(month);
        answer.dwDayMask = 0x7fffffff;
        client.deliver(&answer);
        queue.runPosted();
    };
    answerDays(3);
    QApplication::setActiveWindow(calendar);
    const auto focusedDay = []() -> std::optional<QDate> {
        auto* cell = qobject_cast<app::MLCalendarCell*>(QApplication::focusWidget());
        return cell != nullptr ? cell->representedDate() : std::nullopt;
    };
    ASSERT_EQ(focusedDay(), QDate(2016, 3, 7)) << "the search day";
    app::MLCalendarCell* seventh = calendar->cellOfDate(QDate(2016, 3, 7));
    const QImage ringed = seventh->grab().toImage();

    client.clear();
    Type(Qt::Key_Right);
    EXPECT_EQ(focusedDay(), QDate(2016, 3, 8));
    EXPECT_NE(seventh->grab().toImage(), ringed) << "the ring goes with the focus";
    Type(Qt::Key_Down);
    EXPECT_EQ(focusedDay(), QDate(2016, 3, 15));
    Type(Qt::Key_Up);
    Type(Qt::Key_Left);
    EXPECT_EQ(focusedDay(), QDate(2016, 3, 7));
    EXPECT_EQ(seventh->grab().toImage(), ringed);
    EXPECT_EQ(calls(), Calls{}) << "moving picks nothing";

    Type(Qt::Key_Up);  // a week before: the month before
    EXPECT_EQ(calls(), (Calls{"requestRecordDay 2016 2"}));
    EXPECT_EQ(calendar->date().month(), 2);
    answerDays(2);
    EXPECT_EQ(focusedDay(), QDate(2016, 2, 29)) << "the day the keyboard went to";
    Type(Qt::Key_Left);
    Type(Qt::Key_Return);
    EXPECT_EQ(calls(), (Calls{"requestRecordDay 2016 2", "searchJump 2016-2-28 9:41:5"}));
    EXPECT_EQ(calendar->selectedDate(), QDate(2016, 2, 28));
    Type(Qt::Key_Right);
    client.clear();
    Type(Qt::Key_Space);
    EXPECT_EQ(calls(), (Calls{"searchJump 2016-2-29 9:41:5"}));
    EXPECT_EQ(calendar->selectedDate(), QDate(2016, 2, 29));
    EXPECT_EQ(focusedDay(), QDate(2016, 2, 29));

    Type(Qt::Key_Escape);
    EXPECT_FALSE(calendar->isVisible());
}

// The day grid from the keyboard alone: once the day's answer is in, the
// matrix has the focus and its first cell is drawn ringed; the arrows move
// between slots and cameras, past the half day's edge to the other half and
// past the page's to the next page of cameras; Return or Space picks; Escape
// closes.
TEST_F(PlaybackViewsTest, ADayGridSlotIsPickedWithTheKeyboardAlone) {
    searchSite(32);
    app::DayRecordStatus* grid = openGrid();
    ASSERT_NE(grid, nullptr);
    answerMinutes();
    QApplication::setActiveWindow(grid);
    auto* cells = Child<app::DayRecordGrid>(grid, "recCells");
    ASSERT_EQ(QApplication::focusWidget(), cells);
    using Cell = std::pair<int, int>;
    EXPECT_EQ(cells->currentCell(), (Cell{0, 0}));
    const QImage ringed = cells->grab().toImage();
    Child<QPushButton>(grid, "closeButton")->setFocus();
    EXPECT_NE(cells->grab().toImage(), ringed) << "the ring shows the focus";
    cells->setFocus();

    std::vector<app::RecMinuteSelectedInfo> picked;
    const auto recorder = QObject::connect(grid, &app::DayRecordStatus::slotPicked, [&](int row, int hour, int slot) {
        picked.push_back({row, hour, slot});
    });
    Type(Qt::Key_Right);
    Type(Qt::Key_Right);
    Type(Qt::Key_Down);
    EXPECT_EQ(cells->currentCell(), (Cell{1, 2}));
    EXPECT_TRUE(picked.empty()) << "moving picks nothing";
    Type(Qt::Key_Return);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].nChannel, 1);
    EXPECT_EQ(picked[0].nHour, 0);
    EXPECT_EQ(picked[0].nMinuteDiv10, 2);

    // Before midnight and above the first camera there is nothing.
    for (int i = 0; i < 3; ++i) Type(Qt::Key_Left);
    Type(Qt::Key_Up);
    Type(Qt::Key_Up);
    EXPECT_EQ(cells->currentCell(), (Cell{0, 0}));
    EXPECT_TRUE(grid->isAM());
    // Past 11:50 the afternoon.
    for (int i = 0; i < app::kGridColumns; ++i) Type(Qt::Key_Right);
    EXPECT_FALSE(grid->isAM());
    EXPECT_EQ(cells->currentCell(), (Cell{0, 0}));
    EXPECT_EQ(Child<QLabel>(grid, "hourText0")->text(), "12");
    Type(Qt::Key_Left);
    EXPECT_TRUE(grid->isAM());
    EXPECT_EQ(cells->currentCell(), (Cell{0, app::kGridColumns - 1}));
    // Past the 16th camera the next page's.
    for (int i = 0; i < app::kGridRows; ++i) Type(Qt::Key_Down);
    EXPECT_EQ(grid->pageNo(), 1);
    EXPECT_EQ(cells->currentCell(), (Cell{0, app::kGridColumns - 1}));
    Type(Qt::Key_Space);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[1].nChannel, 0);
    EXPECT_EQ(picked[1].nHour, 11);
    EXPECT_EQ(picked[1].nMinuteDiv10, 5);
    EXPECT_EQ(search->searchTime().wHour, 11);
    EXPECT_EQ(search->searchTime().wMinute, 50);
    for (int i = 0; i < app::kGridRows; ++i) Type(Qt::Key_Down);
    EXPECT_EQ(grid->pageNo(), 1) << "32 cameras: no third page";
    Type(Qt::Key_Up);
    QObject::disconnect(recorder);

    Type(Qt::Key_Escape);
    EXPECT_FALSE(grid->isVisible());
}

// Played or paused from the keyboard, the focus goes to the control that
// undoes it, whichever the direction: a play's button goes off and the pause
// takes the focus; the pause goes off and the play of the direction it
// stopped takes it, also when the play ends by itself. Space or Return there
// undoes what was done. The view starts with the focus on its tiles. When
// the DVR is lost, the focus goes to Live, the one control left on.
TEST_F(PlaybackViewsTest, AfterAPlayOrAPauseTheFocusIsWhereItIsUndone) {
    searchSite(16);
    root->show();
    QApplication::setActiveWindow(root.get());
    EXPECT_EQ(QApplication::focusWidget(), Child<QWidget>(search, "movieZone"));
    auto* pauseButton = Child<QPushButton>(search, "buttonPlayStop");
    struct Case {
        const char* button;
        const char* play;
    };
    const Case cases[] = {{"buttonPlayForward", "play forward 1X"}, {"buttonPlayBackward", "play backward 1X"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* play = Child<QPushButton>(search, c.button);
        play->setFocus(Qt::TabFocusReason);
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            client.clear();
            Type(key);
            ASSERT_FALSE(calls().empty());
            EXPECT_EQ(calls().front(), c.play);
            EXPECT_EQ(QApplication::focusWidget(), pauseButton);
            Type(key);
            EXPECT_EQ(calls().back(), "pausePlay");
            EXPECT_EQ(QApplication::focusWidget(), play);
        }
        Type(Qt::Key_Space);
        ASSERT_EQ(QApplication::focusWidget(), pauseButton);
        _CallbackItem_SearchPauseReason reason;
        reason.nReason = 3;
        client.deliver(&reason);
        queue.runPosted();
        EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
        EXPECT_EQ(QApplication::focusWidget(), play) << "the play ended by itself";
    }
    Type(Qt::Key_Space);
    ASSERT_EQ(QApplication::focusWidget(), pauseButton);
    client.deliverEvent(API_EVENT_SEARCH_DISCONNECTED);
    queue.runPosted();
    EXPECT_EQ(QApplication::focusWidget(), Child<QPushButton>(search, "buttonExit"));
    root->hide();
}

}  // namespace
