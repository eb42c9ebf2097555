// The road a user walks, headless, against the simulated VeltroH DVR through
// the real client: the saved site, connecting, live tiles, the search view,
// the calendar's recorded days, the day grid's recorded minutes, a pick,
// playback pictures with advancing times, pause, a snapshot, disconnecting
// and quitting; a play asked for once by Return held on the play button;
// and a model without a back-end of its own, which must fail the connection
// without hanging.

#include <QApplication>
#include <QDateTimeEdit>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "SimulatedSite.h"
#include "TestSupport.h"
#include "app/ConnectionWindowController.h"
#include "app/DayRecordStatus.h"
#include "app/LiveViewController.h"
#include "app/RecCalendarWindow.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SearchViewController.h"
#include "app/SnapshotWindowController.h"
#include "app/platform/ClientApi.h"
#include "app/platform/KeyHold.h"
#include "app/platform/MainQueue.h"

namespace {

using testdoubles::Child;
using testdoubles::OpenedBy;
using testdoubles::Press;

using namespace std::chrono_literals;
using testsite::PressOnceEnabled;
using testsite::RunUntil;

using testsite::kDvrWait;
constexpr int kPlayChannels = 4;

int Seconds(const _DVR_SYSTEMTIME& t) { return (t.wHour * 60 + t.wMinute) * 60 + t.wSecond; }

class PlaybackDvrTest : public testsite::WindowOverDvr<::testing::Test> {
protected:
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (dynamic_cast<app::SnapshotWindowController*>(w) != nullptr) delete w;
        }
        WindowOverDvr::TearDown();
    }

    // The DVR: live JPEG pictures, recordings on 14 March 2015 from 10:20 to
    // 10:29 on every channel, recorded H.264 pictures at their own pace.
    void startSite() {
        std::vector<std::vector<std::vector<uint8_t>>> pictures;
        for (int c = 0; c < kPlayChannels; ++c) pictures.push_back({testutil::MakeJpeg(64, 48, 40, 160, 40)});
        const auto recorded = testutil::MakeH264(64, 48, 10, 5, 0, 0, 220);
        const auto live = pictures[0][0];
        site = std::make_unique<testsite::SimulatedSite>(
            "Shop", std::move(pictures), 40ms, [&](peer::VeltroHPeerConfig& config) {
                config.monthDayMasks[20150300] = 1u << 13;
                std::vector<peer::VeltroHDayTable> tables;
                for (uint8_t c = 0; c < kPlayChannels; ++c) {
                    peer::VeltroHDayTable table;
                    table.channel = c;
                    std::fill(table.minutes.begin() + 620, table.minutes.begin() + 630, 1);
                    tables.push_back(table);
                }
                config.dayTables[20150314] = tables;
                config.streaming.timeStampStep = 200;
                config.streaming.framesPerFile = 100000;
                config.streaming.recordedFrameInterval = 20ms;
                config.streaming.frame = [recorded, live](uint8_t, uint32_t index, bool isLive) {
                    return isLive ? live : recorded[index % recorded.size()];
                };
            });
        saveSites({site->record()});
    }

    // The root window with the search view's clock at noon of 14 March 2015.
    void startRoot() {
        openRoot(&clock);
        ASSERT_TRUE(
            RunUntil([&] { return root->currentView() == live && !Child<QLabel>(live, "dateText")->text().isEmpty(); },
                     kDvrWait));
    }

    // The dialog connects the site; the live view shows it.
    void connectShop() {
        app::ConnectionWindowController* dialog = live->showConnectionDialog();
        ASSERT_TRUE(dialog->selectSiteNamed("Shop"));
        dialog->onConnect();
        ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateLive; }, kDvrWait));
    }

    testdoubles::FixedClock clock{QDateTime(QDate(2015, 3, 14), QTime(12, 0, 0))};
    std::unique_ptr<testsite::SimulatedSite> site;
};

TEST_F(PlaybackDvrTest, FromTheSiteListToPlaybackSnapshotAndQuit) {
    startSite();
    startRoot();
    ASSERT_NO_FATAL_FAILURE(connectShop());
    ASSERT_TRUE(RunUntil([&] { return !live->viewsController().IsImageEmpty(0); }, kDvrWait)) << "live tile";

    // The search view: its own session, the site description, a jump to now.
    ASSERT_TRUE(PressOnceEnabled(live, "button_Search"));
    ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateSearch; }, kDvrWait));
    EXPECT_EQ(root->currentView(), search);
    ASSERT_TRUE(RunUntil([&] { return Child<QLineEdit>(search, "lbSearchDay")->text() == "2015-3-14"; }, kDvrWait));

    // The calendar marks the 14th only.
    ASSERT_TRUE(PressOnceEnabled(search, "buttonCalendar"));
    app::RecCalendarWindow* calendar = search->calendarWindow();
    ASSERT_TRUE(RunUntil([&] { return Child<QPushButton>(calendar, "btnMonthNext")->isEnabled(); }, kDvrWait));
    std::vector<int> marked;
    app::MLCalendarCell* fourteenth = nullptr;
    for (int r = 0; r < app::kCalendarRows; ++r) {
        for (int c = 0; c < app::kCalendarColumns; ++c) {
            app::MLCalendarCell* cell = calendar->cellForTest(r, c);
            if (cell->recorded()) marked.push_back(cell->representedDate()->day());
            if (cell->representedDate() == QDate(2015, 3, 14)) fourteenth = cell;
        }
    }
    EXPECT_EQ(marked, std::vector<int>{14});
    ASSERT_NE(fourteenth, nullptr);
    fourteenth->click();

    // The day grid opens on the afternoon, which holds the search time (noon);
    // in the morning it marks 10:20-10:29 (AM column 62) of the four channels.
    ASSERT_TRUE(PressOnceEnabled(search, "buttonStatus"));
    app::DayRecordStatus* grid = search->recStatusWindow();
    ASSERT_TRUE(RunUntil([&] { return Child<app::DayRecordGrid>(grid, "recCells")->isEnabled(); }, kDvrWait));
    EXPECT_FALSE(grid->isAM());
    Press(grid, "amCell");
    for (int row = 0; row < app::kGridRows; ++row) {
        for (int column = 0; column < app::kGridColumns; ++column) {
            ASSERT_EQ(Child<app::DayRecordGrid>(grid, "recCells")->marked(row, column),
                      row < kPlayChannels && column == 62)
                << row << "/" << column;
        }
    }
    Child<app::DayRecordGrid>(grid, "recCells")->pick(0, 62);
    EXPECT_EQ(search->searchTime().wHour, 10);
    EXPECT_EQ(search->searchTime().wMinute, 20);

    // Playback: pictures in their tiles with recording times that move on.
    ASSERT_TRUE(PressOnceEnabled(search, "buttonPlayForward"));
    ASSERT_TRUE(RunUntil([&] { return search->picturesDrawn() >= 3; }, kDvrWait));
    const int first = Seconds(search->searchTime());
    EXPECT_GE(first, Seconds({0, 0, 0, 0, 10, 20, 0, 0}));
    ASSERT_TRUE(RunUntil([&] { return Seconds(search->searchTime()) >= first + 2; }, kDvrWait)) << "time advances";
    EXPECT_EQ(search->searchTime().wDay, 14);
    EXPECT_FALSE(search->viewsController().IsImageEmpty(0));

    Press(search, "buttonPlayStop");
    EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
    EXPECT_TRUE(Child<QPushButton>(search, "buttonPlayForward")->isEnabled());

    // A snapshot of channel 1's tile.
    search->viewsController().click(search->viewsController().tileOnScreen(0), 1);
    ASSERT_TRUE(Child<QPushButton>(search, "buttonSave")->isEnabled());
    QPointer<app::SnapshotWindowController> window = OpenedBy<app::SnapshotWindowController>(
        [&] { Press(search, "buttonSave"); });
    ASSERT_TRUE(window);
    QImageReader reader(window->snapshotPath(), "jpg");
    const QImage snapshot = reader.read();
    ASSERT_FALSE(snapshot.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(snapshot.width(), 64);
    EXPECT_GT(qBlue(snapshot.pixel(32, 24)), 150);
    delete window.data();

    // Back to live, disconnect, quit.
    Press(search, "buttonExit");
    ASSERT_TRUE(RunUntil([&] { return root->currentView() == live; }, kDvrWait));
    client.disconnect();
    ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateIdle; }, kDvrWait));
    EXPECT_TRUE(RunUntil([&] { return !calendar->isVisible() && !grid->isVisible(); }, kDvrWait))
        << "closed with the disconnection";
    const auto start = std::chrono::steady_clock::now();
    root->shutDownClient();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// Return held on the play button, its repeats come as a busy X server sends
// them (a release and a press of one time stamp, not marked as repeats):
// the DVR is asked for one play, of the four cameras on screen.
TEST_F(PlaybackDvrTest, ReturnHeldOnPlayAsksForOnePlay) {
    const platform::KeyHoldFilter heldKeys;
    startSite();
    startRoot();
    ASSERT_NO_FATAL_FAILURE(connectShop());
    ASSERT_TRUE(PressOnceEnabled(live, "button_Search"));
    ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateSearch; }, kDvrWait));
    auto* time = Child<QDateTimeEdit>(search, "dpSearchTime");
    ASSERT_TRUE(RunUntil([&] { return time->isEnabled(); }, kDvrWait));
    time->setTime(QTime(10, 20, 0));
    emit time->editingFinished();

    auto* play = Child<QPushButton>(search, "buttonPlayForward");
    ASSERT_TRUE(RunUntil([&] { return play->isEnabled(); }, kDvrWait));
    QApplication::setActiveWindow(root.get());
    play->setFocus(Qt::TabFocusReason);
    testdoubles::Hold(Qt::Key_Return, 20, testdoubles::Repeats::Unmarked);
    EXPECT_EQ(search->searchStatus(), app::kPlayForward);
    // The DVR's play requests: those that open a camera at the recorded day.
    const auto playOpens = [](const std::vector<peer::VeltroHRequest>& requests) {
        std::vector<peer::VeltroHRequest> opens;
        for (const peer::VeltroHRequest& r : requests) {
            if (r.id == peer::vh::kOpenVODChannel && r.fields.size() > 2 && r.fields[2] == 20150314) opens.push_back(r);
        }
        return opens;
    };
    ASSERT_TRUE(site->dvr().waitFor([&](const auto& requests) { return !playOpens(requests).empty(); }, kDvrWait));
    // Back to live: the search connection closes, after every request it carried.
    const int searchConnection = playOpens(site->dvr().requests()).front().connection;
    Press(search, "buttonExit");
    ASSERT_TRUE(site->dvr().waitForClosed(searchConnection, kDvrWait));
    std::vector<uint32_t> opened;  // the camera of each play request
    for (const peer::VeltroHRequest& r : playOpens(site->dvr().requests())) opened.push_back(r.fields[1]);
    EXPECT_EQ(opened, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST_F(PlaybackDvrTest, ThePlaceholderModelReportsNothingAndNothingHangs) {
    startSite();
    startRoot();
    // The dialog does not offer the placeholder model: the client is driven
    // directly. Its back-end accepts everything and reports nothing, so the
    // site never comes up: no alert, the window stays idle and usable.
    client.connect(DIRA_MODEL_OSMIRA, "127.0.0.1", site->dvr().port(), "admin", "1234");
    bool turned = false;
    queue.post(root.get(), [&] { turned = true; });
    ASSERT_TRUE(RunUntil([&] { return turned; }, kDvrWait)) << "the GUI thread keeps running";
    EXPECT_EQ(root->site().nState(), app::kStateIdle);
    EXPECT_TRUE(alerts.shown.empty());

    // The search view without a site: nothing is opened, and nothing can be
    // played or asked for.
    root->SwapCurrentViewTo(app::kSearchView);
    ASSERT_TRUE(RunUntil(
        [&] { return root->currentView() == search && Child<QLineEdit>(search, "lbSearchDay")->text() == "2015-3-14"; },
        kDvrWait));
    for (const char* name : {"buttonCalendar", "buttonStatus", "buttonPlayForward", "buttonPlayStop"}) {
        EXPECT_FALSE(Child<QPushButton>(search, name)->isEnabled()) << name;
    }
    EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
    turned = false;
    queue.post(root.get(), [&] { turned = true; });
    ASSERT_TRUE(RunUntil([&] { return turned; }, kDvrWait));
    EXPECT_EQ(site->dvr().connectionCount(), 0) << "the placeholder opens no connection";

    client.disconnect();
    const auto start = std::chrono::steady_clock::now();
    root->shutDownClient();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(root->site().nState(), app::kStateIdle);
}

}  // namespace
