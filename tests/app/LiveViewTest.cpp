// The live view against a recording client: start-up and shut-down, the
// site description, channel masks for layouts, pages and zoom, the button
// rules, selection, PTZ, snapshots, pictures and disconnection.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include <sys/stat.h>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "app/ClickableImage.h"
#include "app/ConnectionWindowController.h"
#include "app/LiveViewController.h"
#include "app/PTZWindowController.h"
#include "app/SearchViewController.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SnapshotWindowController.h"
#include "app/platform/Paths.h"

namespace {

using testdoubles::Child;
using testdoubles::LayoutButton;
using testdoubles::OpenedBy;
using testdoubles::PageButton;
using testdoubles::Press;

using app::LiveViewController;
using app::RootWindowController;
using Calls = std::vector<std::string>;

class LiveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::SiteRecord record = app::SiteRecord::makeNew();
        record.setText(app::SiteRecord::Text::Name, "Shop");
        record.setText(app::SiteRecord::Text::Address, "10.0.0.7");
        record.setText(app::SiteRecord::Text::User, "admin");
        sites.addRunOnly(record);
        root = std::make_unique<
            RootWindowController>(platform::AppContext{client, queue, alerts}, [this](app::SiteConnection& r,
                                                                                      platform::AppContext context,
                                                                                      QWidget* parent) {
            app::LiveViewServices services;
            services.clock = &clock;
            services.saveDialog = &saveDialog;
            auto t = std::make_unique<testdoubles::ManualRepeatingTimer>();
            timer = t.get();
            services.clockTimer = std::move(t);
            live = new LiveViewController(r, context, sites, QString(), std::move(services), parent);
            return std::vector<app::MainViewController*>{live, new app::SearchViewController(r, context, {}, parent)};
        });
        root->start();
        root->setQuitDisconnectWait(std::chrono::milliseconds(0));
        queue.advance(RootWindowController::kViewStartDelayMs);
        client.clear();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<app::SnapshotWindowController*>(w) != nullptr) delete w;
        }
        root.reset();
    }

    // Connected, with the site description of n channels taken.
    void connectSite(int channels, bool ptzAuth = true, uint32_t ptzChannels = 0x1) {
        client.deliverEvent(API_EVENT_MAIN_CONNECTED);
        _CallbackItem_SiteInfo info;
        info.dwChannelCount = channels;
        info.bPTZAuth = ptzAuth;
        info.bSearchAuth = true;
        for (int c = 0; c < channels && c < 128; ++c) {
            std::snprintf(info.Channels[c].szName, sizeof(info.Channels[c].szName), "CAM%d", c + 1);
            info.Channels[c].bExist = 1;
            info.Channels[c].bPTZ = c < 32 && ((ptzChannels >> c) & 1u) ? 1 : 0;
        }
        client.deliver(&info);
        queue.runPosted();
    }
    void deliverPicture(int channel, int width, int height, int imageSize, QRgb colour = qRgb(0, 0, 0)) {
        std::vector<uint8_t> pixels(static_cast<size_t>(std::max(imageSize, 0)));
        for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
            pixels[i] = static_cast<uint8_t>(qRed(colour));
            pixels[i + 1] = static_cast<uint8_t>(qGreen(colour));
            pixels[i + 2] = static_cast<uint8_t>(qBlue(colour));
            pixels[i + 3] = 255;
        }
        _CallbackItem_VideoFrame frame;
        frame.nChannel = channel;
        frame.nWidth = width;
        frame.nHeight = height;
        frame.pImage = pixels.data();
        frame.nImageSize = imageSize;
        client.deliver(&frame);
    }
    app::MultipleViewController& tiles() { return live->viewsController(); }
    void changeViews(int32_t tag) { Press(live, LayoutButton(tag)); }
    void changePage(int32_t page) { Press(live, PageButton(page)); }
    // The snapshot window the snapshot button opens; none when it opens none.
    app::SnapshotWindowController* snapshot() {
        return OpenedBy<app::SnapshotWindowController>([this] { Press(live, "button_Export"); });
    }
    // The layout and page buttons a person can press.
    std::vector<QPushButton*> offeredButtons() const {
        std::vector<QPushButton*> offered;
        for (QPushButton* b : {Child<QPushButton>(live, "button_4A"), Child<QPushButton>(live, "button_4B"),
                               Child<QPushButton>(live, "button_4C"), Child<QPushButton>(live, "button_4D"),
                               Child<QPushButton>(live, "button_9A"), Child<QPushButton>(live, "button_9B"),
                               Child<QPushButton>(live, "button_16"), Child<QPushButton>(live, "button_32"),
                               Child<QPushButton>(live, "button_1_16"), Child<QPushButton>(live, "button_17_32"),
                               Child<QPushButton>(live, "button_33_48"), Child<QPushButton>(live, "button_49_64"),
                               Child<QPushButton>(live, "button_1_32"), Child<QPushButton>(live, "button_33_64")}) {
            if (!b->isHidden() && b->isEnabled()) offered.push_back(b);
        }
        return offered;
    }
    std::vector<QString> shownButtons() const {
        std::vector<QString> shown;
        for (QPushButton* b : offeredButtons()) shown.push_back(b->text());
        return shown;
    }
    std::vector<QString> shownPageButtons() const {
        std::vector<QString> shown;
        for (QPushButton* b : {Child<QPushButton>(live, "button_1_16"), Child<QPushButton>(live, "button_17_32"),
                               Child<QPushButton>(live, "button_33_48"), Child<QPushButton>(live, "button_49_64"),
                               Child<QPushButton>(live, "button_1_32"), Child<QPushButton>(live, "button_33_64"),
                               Child<QPushButton>(live, "button_32")}) {
            if (!b->isHidden() && b->isEnabled()) shown.push_back(b->text());
        }
        return shown;
    }

    app::SavedSiteList sites;
    testdoubles::FakeClientApi client;
    testdoubles::ManualMainQueue queue;
    testdoubles::RecordingAlerts alerts;
    testdoubles::FixedClock clock{QDateTime(QDate(2016, 3, 7), QTime(13, 5, 5))};
    testdoubles::ScriptedSavePathDialog saveDialog;
    testdoubles::ManualRepeatingTimer* timer = nullptr;
    std::unique_ptr<RootWindowController> root;
    LiveViewController* live = nullptr;
};

TEST_F(LiveViewTest, SiteDescriptionEnablesTheControlsAndSendsTheMaskFromTheGuiThread) {
    EXPECT_FALSE(Child<QPushButton>(live, "button_4A")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(live, "button_Export")->isEnabled());
    client.deliverEvent(API_EVENT_MAIN_CONNECTED);
    root->site().setConnectedSiteIndex(0);
    _CallbackItem_SiteInfo info;
    info.dwChannelCount = 16;
    info.bSearchAuth = true;
    client.deliver(&info);
    EXPECT_EQ(root->site().nState(), app::kStateLive);  // at once, on the core thread
    EXPECT_TRUE(client.calls().empty());
    queue.runPosted();
    EXPECT_EQ(client.calls(), (Calls{"setChannelSelection 0-3 1"}));
    EXPECT_EQ(Child<QPushButton>(live, "connectButton")->text(), QString("Disconnect"));
    EXPECT_TRUE(Child<QPushButton>(live, "button_4A")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(live, "button_PTZ")->isEnabled());  // the site allows no PTZ
    EXPECT_TRUE(Child<QPushButton>(live, "button_Search")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(live, "button_Export")->isEnabled());
    EXPECT_EQ(Child<QLabel>(live, "ServerName")->text(), QString("10.0.0.7"));
    EXPECT_EQ(Child<QLabel>(live, "UserName")->text(), QString("admin"));
}

// The layout and page buttons offered for sites of 4, 16, 32 and 64
// channels in each layout: a page button only when the channels do not fit
// on one page and only for a page that begins with a channel the site has;
// a layout button only when its first channel is one the site has.
TEST_F(LiveViewTest, PageButtonsFollowTheSiteSizeAndTheLayout) {
    const std::vector<QString> layouts16 = {"4A", "4B", "4C", "4D", "9A", "9B", "16"};
    const std::vector<QString> all = {"4A", "4B", "4C", "4D", "9A", "9B", "16", "36"};
    const auto with = [](std::vector<QString> a, const std::vector<QString>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        int channels;
        std::vector<int32_t> layoutTags;
        std::vector<QString> shown;
    };
    const std::vector<int32_t> sixteens = {app::kButton4A, app::kButton4B, app::kButton4C, app::kButton4D,
                                           app::kButton9A, app::kButton9B, app::kButton16};
    const std::vector<Case> cases = {
        {4, {app::kButton4A, app::kButton9A, app::kButton16}, {"4A", "9A", "16"}},
        {16, sixteens, layouts16},
        {32, sixteens, with(all, {"1-16", "17-32"})},
        {32, {app::kButton32}, all},
        {64, sixteens, with(all, {"1-16", "17-32", "33-48", "49-64"})},
        {64, {app::kButton32}, with(all, {"1-32", "33-64"})},
    };
    for (const auto& c : cases) {
        connectSite(c.channels);
        for (int32_t tag : c.layoutTags) {
            changeViews(tag);
            EXPECT_EQ(shownButtons(), c.shown) << c.channels << " " << tag;
        }
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
        EXPECT_TRUE(shownPageButtons().empty());
    }
}

// Every channel a site has is reachable through the buttons offered, and
// none of them leads to a page without a channel of the site, on every road
// of up to three presses; a page of a bigger site before does not outlive
// its site.
TEST_F(LiveViewTest, EveryChannelIsReachableAndNoButtonLeadsToAnEmptyPage) {
    // Each layout back on its first page, the 2 x 2 layout on screen.
    const auto reset = [this] {
        for (int32_t tag : {app::kButton32, app::kButton16, app::kButton9A, app::kButton4A}) {
            changeViews(tag);
            changePage(tag == app::kButton32 ? 4 : 0);
        }
    };
    for (int channels : {64, 4, 40, 16, 32}) {
        SCOPED_TRACE(channels);
        connectSite(channels);
        std::set<int64_t> reached;
        std::vector<QPushButton*> road;
        const std::function<void()> walk = [&] {
            reset();
            std::string how;
            for (QPushButton* b : road) {
                b->click();
                how += b->text().toStdString() + " ";
            }
            ASSERT_LT(tiles().firstChannel(), channels) << how;
            for (app::ClickableImage* tile : tiles().tilesOnScreen()) {
                if (tile->channelNumber() < channels) reached.insert(tile->channelNumber());
            }
            if (road.size() == 3) return;
            for (QPushButton* next : offeredButtons()) {
                road.push_back(next);
                walk();
                road.pop_back();
                // The road so far, again, for the next press.
                reset();
                for (QPushButton* b : road) b->click();
            }
        };
        walk();
        EXPECT_EQ(reached.size(), static_cast<size_t>(channels));
        // The last page of the site stays chosen for the next, smaller site.
        changeViews(app::kButton16);
        if (!Child<QPushButton>(live, "button_33_48")->isHidden()) changePage(2);
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
    }
}

TEST_F(LiveViewTest, LayoutsPagesAndZoomsSendTheChannelsOnScreen) {
    connectSite(64);
    client.clear();
    changeViews(app::kButton4B);  // channels 5-8
    EXPECT_EQ(client.calls(), (Calls{"setChannelSelection 4-7 1"}));
    EXPECT_FALSE(app::LayoutOfTag(12345)) << "no such button";

    changeViews(app::kButton32);
    client.clear();
    changePage(5);  // channels 33-68: every word at once, never an empty selection on the way
    EXPECT_EQ(live->channelMode(), 5);
    EXPECT_EQ(client.calls(), Calls{"setChannelSelection 32-63 1"});

    changeViews(app::kButton16);
    client.clear();
    app::ClickableImage* tile = tiles().tileOnScreen(6);
    tiles().click(tile, 1);
    tiles().click(tile, 2);
    EXPECT_EQ(client.calls(), Calls{"setChannelSelection 6 0"});
    client.clear();
    tiles().click(tiles().tileOnScreen(6), 2);
    EXPECT_EQ(client.calls(), Calls{"setChannelSelection 0-15 1"});
}

TEST_F(LiveViewTest, SelectionNamesTheChannelAndEnablesPtzOnlyForPtzCameras) {
    connectSite(16, true, 0x2);
    // The site allows PTZ; the camera selected from the start, the first, has none.
    EXPECT_EQ(Child<QLabel>(live, "CameraName")->text(), QString("CAM1"));
    EXPECT_EQ(live->selectedChannel(), 0);
    EXPECT_FALSE(Child<QPushButton>(live, "button_PTZ")->isEnabled());

    tiles().click(tiles().tileOnScreen(1), 1);
    EXPECT_EQ(Child<QLabel>(live, "CameraName")->text(), QString("CAM2"));
    EXPECT_EQ(live->selectedChannel(), 1);
    EXPECT_TRUE(Child<QPushButton>(live, "button_PTZ")->isEnabled());
    Press(live, "button_PTZ");
    ASSERT_TRUE(live->ptzWindow()->isVisible());
    EXPECT_EQ(live->ptzWindow()->selectedChannel(), 1);
    EXPECT_EQ(live->ptzWindow()->channelLabelForTest()->text(), QString("2"));
    live->ptzWindow()->close();

    tiles().click(tiles().tileOnScreen(2), 1);
    EXPECT_FALSE(Child<QPushButton>(live, "button_PTZ")->isEnabled());
    Press(live, "button_PTZ");
    EXPECT_FALSE(live->ptzWindow()->isVisible());
    EXPECT_TRUE(alerts.shown.empty());
}

// The window from the keyboard alone: it starts with the focus on Connect,
// whose Space opens the dialog; once a site is connected the focus goes on to
// the tiles (Connect now disconnects), and after the disconnection back to
// Connect. Coming back from the search view, the live view starts on its
// tiles again.
TEST_F(LiveViewTest, TheFocusStartsOnConnectAndOnTheTilesOnceConnected) {
    root->show();
    QApplication::setActiveWindow(root.get());
    auto* connectButton = Child<QPushButton>(live, "connectButton");
    QWidget* zone = Child<QWidget>(live, "movieZone");
    EXPECT_EQ(QApplication::focusWidget(), connectButton);
    const QImage focused = connectButton->grab().toImage();
    zone->setFocus(Qt::TabFocusReason);
    EXPECT_NE(connectButton->grab().toImage(), focused) << "the focus is drawn from the start";
    connectButton->setFocus(Qt::TabFocusReason);
    QPointer<app::ConnectionWindowController> dialog = OpenedBy<app::ConnectionWindowController>(
        [] { testdoubles::Type(Qt::Key_Space); });
    ASSERT_TRUE(dialog);
    dialog->close();
    QApplication::setActiveWindow(root.get());

    connectSite(16);
    EXPECT_EQ(QApplication::focusWidget(), zone);
    EXPECT_TRUE(tiles().tileOnScreen(0)->focusMarkForTest()) << "the first tile shows it";
    root->SwapCurrentViewTo(app::kSearchView);
    EXPECT_EQ(QApplication::focusWidget(), Child<QWidget>(root->viewAt(app::kSearchView), "movieZone"));
    root->SwapCurrentViewTo(app::kLiveView);
    EXPECT_EQ(QApplication::focusWidget(), zone);

    client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
    queue.runPosted();
    EXPECT_EQ(QApplication::focusWidget(), connectButton);
    EXPECT_FALSE(tiles().tileOnScreen(0)->focusMarkForTest());
    root->hide();
}

// The tiles are one stop of the Tab chain, between the bar above them and
// the layout buttons. There the arrow keys select the camera beside the
// selected one, the tiles read as a text, and past the tiles on screen the
// page that holds it comes on screen (the channels on screen go to the
// client); Return or Space select the tile the keyboard is on, Z zooms it
// and back out. The tile shows the focus; PTZ and the snapshot act on the
// camera selected.
TEST_F(LiveViewTest, TheArrowKeysSelectEveryCameraAcrossPagesAndPtzActsOnIt) {
    using testdoubles::Type;
    root->show();
    QApplication::setActiveWindow(root.get());
    connectSite(16, true, 1u << 4);
    QWidget* zone = Child<QWidget>(live, "movieZone");
    ASSERT_EQ(QApplication::focusWidget(), zone);
    struct Step {
        const char* what;
        std::function<void()> keys;
        int selected, first, layout;
        Calls sent;
        QString name;  // of the camera, as the bar shows it
    };
    const auto times = [](Qt::Key key, int n) {
        return [key, n] {
            for (int i = 0; i < n; ++i) Type(key);
        };
    };
    const Step steps[] = {
        {"Space selects the tile the keyboard is on", times(Qt::Key_Space, 1), 0, 0, 2, {}, "CAM1"},
        {"right along the row", times(Qt::Key_Right, 1), 1, 0, 2, {}, "CAM2"},
        {"down a row", times(Qt::Key_Down, 1), 3, 0, 2, {}, "CAM4"},
        {"right past the last tile: the next page",
         times(Qt::Key_Right, 1),
         4,
         4,
         2,
         {"setChannelSelection 4-7 1"},
         "CAM5"},
        {"up past the first row: the page before",
         times(Qt::Key_Up, 1),
         2,
         0,
         2,
         {"setChannelSelection 0-3 1"},
         "CAM3"},
        {"left to the first camera and no further", times(Qt::Key_Left, 4), 0, 0, 2, {}, "CAM1"},
        {"Z zooms in", times(Qt::Key_Z, 1), 0, 0, 1, {"setChannelSelection 0 0"}, "CAM1"},
        {"zoomed, right shows the next camera", times(Qt::Key_Right, 1), 1, 1, 1, {"setChannelSelection 1 0"}, "CAM2"},
        {"Z back out", times(Qt::Key_Z, 1), 1, 0, 2, {"setChannelSelection 0-3 1"}, "CAM2"},
        {"a layout button: the keyboard stays on the camera",
         [this] { changeViews(app::kButton16); },
         1,
         0,
         4,
         {"setChannelSelection 0-15 1"},
         "CAM2"},
        {"down to the last row and no further", times(Qt::Key_Down, 4), 13, 0, 4, {}, "CAM14"},
        {"right to the site's last camera and no further", times(Qt::Key_Right, 3), 15, 0, 4, {}, "CAM16"},
        {"left, a row's start leads to the row before", times(Qt::Key_Left, 11), 4, 0, 4, {}, "CAM5"},
        {"Return selects it again", times(Qt::Key_Return, 1), 4, 0, 4, {}, "CAM5"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        client.clear();
        step.keys();
        EXPECT_EQ(live->selectedChannel(), step.selected);
        EXPECT_EQ(tiles().firstChannel(), step.first);
        EXPECT_EQ(tiles().currentLayout(), step.layout);
        EXPECT_EQ(client.calls(), step.sent);
        EXPECT_EQ(Child<QLabel>(live, "CameraName")->text(), step.name);
        EXPECT_EQ(QApplication::focusWidget(), zone);
        app::ClickableImage* current = tiles().currentTile();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->channelNumber(), step.selected) << "the keyboard is on the camera selected";
        for (app::ClickableImage* tile : tiles().tilesOnScreen()) EXPECT_EQ(tile->focusMarkForTest(), tile == current);
    }

    // The focus drawn on the tile comes and goes with the zone's.
    app::ClickableImage* fifth = tiles().tileOnScreen(4);
    const QImage focused = fifth->grab().toImage();
    testdoubles::TypeBacktab();
    EXPECT_FALSE(fifth->focusMarkForTest());
    EXPECT_NE(fifth->grab().toImage(), focused);
    // Before the tiles: Search, the snapshot, PTZ; PTZ opens the pad for the camera selected.
    EXPECT_EQ(QApplication::focusWidget(), Child<QPushButton>(live, "button_Search"));
    testdoubles::TypeBacktab();
    testdoubles::TypeBacktab();
    ASSERT_EQ(QApplication::focusWidget(), Child<QPushButton>(live, "button_PTZ"));
    Type(Qt::Key_Return);
    app::PTZWindowController* pad = live->ptzWindow();
    ASSERT_TRUE(pad->isVisible());
    EXPECT_EQ(pad->selectedChannel(), 4);
    EXPECT_EQ(pad->channelLabelForTest()->text(), QString("5"));
    pad->close();
    // After the tiles, the layout buttons.
    QApplication::setActiveWindow(root.get());
    for (int i = 0; i < 3; ++i) Type(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), zone);
    EXPECT_EQ(fifth->grab().toImage(), focused);
    Type(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Child<QPushButton>(live, "button_4A"));
    root->hide();
}

// Whether the tile shows the focus ring, as drawn: its white line left of
// the picture, inside the selection's frame.
bool RingShown(app::ClickableImage* tile) {
    const QImage shown = tile->grab().toImage();
    const QColor at = shown.pixelColor(5, shown.height() / 2);
    return at.red() > 230 && at.green() > 230 && at.blue() > 230;
}

// When the cameras shown change, the selection moves to a camera in sight:
// a camera still shown stays selected, one gone gives way to the first
// camera shown, and the frame, the focus ring, the camera's name, PTZ and
// the snapshot all act on it. The name is there from the connection on.
TEST_F(LiveViewTest, TheSelectionMovesToACameraInSightWhenTheCamerasShownChange) {
    root->show();
    QApplication::setActiveWindow(root.get());
    connectSite(16, true, (1u << 0) | (1u << 13));  // cameras 1 and 14 have PTZ
    ASSERT_EQ(QApplication::focusWidget(), Child<QWidget>(live, "movieZone"));
    const auto colour = [](int channel) { return qRgb(40 + 12 * channel, 200 - 10 * channel, 60); };
    struct Step {
        const char* what;
        std::function<void()> act;
        int selected;
    };
    const Step steps[] = {
        {"connected: the first camera", [] {}, 0},
        {"camera 14 of the 4 x 4 layout",
         [this] {
             changeViews(app::kButton16);
             tiles().click(tiles().tileOnScreen(13), 1);
         },
         13},
        {"the first four cameras: it is out of sight", [this] { changeViews(app::kButton4A); }, 0},
        {"camera 3", [this] { tiles().click(tiles().tileOnScreen(2), 1); }, 2},
        {"the 3 x 3 layout keeps it in sight", [this] { changeViews(app::kButton9A); }, 2},
        {"camera 14 again, then the search view and back to the first four",
         [this] {
             changeViews(app::kButton16);
             tiles().click(tiles().tileOnScreen(13), 1);
             root->SwapCurrentViewTo(app::kSearchView);
             queue.advance(RootWindowController::kViewStartDelayMs);
             root->SwapCurrentViewTo(app::kLiveView);
             queue.advance(RootWindowController::kViewStartDelayMs);
         },
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        alerts.shown.clear();
        step.act();
        QApplication::setActiveWindow(root.get());  // after the pad and the snapshot before
        const int c = step.selected;
        EXPECT_EQ(live->selectedChannel(), c);
        EXPECT_EQ(Child<QLabel>(live, "CameraName")->text(), QString("CAM%1").arg(c + 1));
        app::ClickableImage* tile = tiles().tileOnScreen(c);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tiles().currentTile(), tile);
        for (app::ClickableImage* t : tiles().tilesOnScreen()) {
            EXPECT_EQ(t->frameStyle() == app::ClickableImage::kFrameGroove, t == tile) << t->channelNumber();
        }
        EXPECT_TRUE(RingShown(tile));
        const bool ptz = c == 0 || c == 13;
        ASSERT_EQ(Child<QPushButton>(live, "button_PTZ")->isEnabled(), ptz);
        if (ptz) {
            Press(live, "button_PTZ");
            EXPECT_EQ(live->ptzWindow()->selectedChannel(), c);
            live->ptzWindow()->close();
        }
        deliverPicture(c, 64, 48, 64 * 48 * 4, colour(c));
        queue.runPosted();
        QPointer<app::SnapshotWindowController> window = snapshot();
        ASSERT_TRUE(window);
        const QImage saved(window->snapshotPath());
        const QColor centre = saved.pixelColor(32, 24);
        EXPECT_NEAR(centre.red(), qRed(colour(c)), 6);
        EXPECT_NEAR(centre.green(), qGreen(colour(c)), 6);
        delete window.data();
        EXPECT_TRUE(alerts.shown.empty());
    }
    root->hide();
}

// Zoomed in, the arrow keys show the camera beside with the focus ring on
// it, and the ring goes and comes back with the focus.
TEST_F(LiveViewTest, TheFocusRingFollowsTheZoomToTheNextCamera) {
    using testdoubles::Type;
    root->show();
    QApplication::setActiveWindow(root.get());
    connectSite(16);
    ASSERT_EQ(QApplication::focusWidget(), Child<QWidget>(live, "movieZone"));
    Type(Qt::Key_Z);
    ASSERT_TRUE(tiles().isZoom());
    EXPECT_TRUE(RingShown(tiles().tileOnScreen(0)));
    for (const int next : {1, 2}) {
        SCOPED_TRACE(next);
        Type(Qt::Key_Right);
        app::ClickableImage* tile = tiles().tileOnScreen(next);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tiles().tilesOnScreen().size(), 1u);
        EXPECT_EQ(tile->frameStyle(), app::ClickableImage::kFrameGroove);
        EXPECT_TRUE(RingShown(tile));
        testdoubles::TypeBacktab();
        EXPECT_FALSE(RingShown(tile));
        Type(Qt::Key_Tab);
        EXPECT_TRUE(RingShown(tile));
    }
    root->hide();
}

TEST_F(LiveViewTest, ConnectButtonDisconnectsAndTheViewResetsOnTheEvent) {
    connectSite(32);
    changeViews(app::kButton16);
    tiles().click(tiles().tileOnScreen(3), 1);
    client.clear();
    Press(live, "connectButton");
    EXPECT_EQ(client.calls(), Calls{"disconnect"});
    EXPECT_EQ(Child<QPushButton>(live, "connectButton")->text(), QString("Disconnect"));  // until the event
    client.deliverEvent(API_EVENT_LIVE_DISCONNECTED);
    queue.runPosted();
    EXPECT_EQ(Child<QPushButton>(live, "connectButton")->text(), QString("Connect"));
    EXPECT_FALSE(Child<QPushButton>(live, "button_4A")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(live, "button_Export")->isEnabled());
    EXPECT_TRUE(Child<QLabel>(live, "CameraName")->text().isEmpty());
    EXPECT_EQ(tiles().currentLayout(), 2);
    EXPECT_EQ(live->selectedChannel(), 3);  // kept
    client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
    queue.runPosted();
    Press(live, "connectButton");  // idle: the dialog
    ASSERT_NE(live->connectionDialog(), nullptr);
    EXPECT_TRUE(live->connectionDialog()->isVisible());
    live->connectionDialog()->close();
}

TEST_F(LiveViewTest, PicturesOfTilesOnScreenAreDrawnOnePerChannelLatestFirst) {
    deliverPicture(0, 4, 2, 32);  // before the site description: dropped
    EXPECT_EQ(live->picturesTaken(), 0u);
    connectSite(16);
    deliverPicture(0, 4, 2, 32, qRgb(255, 0, 0));
    deliverPicture(0, 4, 2, 32, qRgb(0, 0, 255));  // replaces the one not drawn yet
    deliverPicture(1, 4, 2, 31);                   // shorter than its sides say
    deliverPicture(2, 0, 2, 16);
    deliverPicture(9, 4, 2, 32);  // no tile on screen: not even converted
    EXPECT_EQ(live->picturesTaken(), 2u);
    EXPECT_EQ(live->picturesDrawn(), 0u);
    queue.runPosted();
    EXPECT_EQ(live->picturesDrawn(), 1u);
    const auto counts = live->pictureCounts();
    EXPECT_EQ(counts.taken, 2u);
    EXPECT_EQ(counts.merged, 1u);
    EXPECT_EQ(counts.drawn, 1u);
    EXPECT_EQ(counts.dropped, 0u);
    EXPECT_EQ(counts.pending, 0u);
    EXPECT_EQ(tiles().tileOnScreen(0)->image().pixel(1, 1), qRgb(0, 0, 255));
    EXPECT_TRUE(tiles().IsImageEmpty(1));
}

// Only pictures a tile on screen will show are taken: the channels the
// view's receiver takes follow every layout, page and zoom.
TEST_F(LiveViewTest, PicturesTakenFollowTheChannelsOnScreen) {
    connectSite(16);
    struct Step {
        const char* what;
        std::function<void()> act;
        int onScreen;
        int offScreen;
    };
    const Step steps[] = {
        {"2x2", [] {}, 3, 4},
        {"4B", [this] { changeViews(app::kButton4B); }, 5, 3},
        {"zoom on 6", [this] { tiles().click(tiles().tileOnScreen(6), 2); }, 6, 5},
        {"zoom out", [this] { tiles().click(tiles().tileOnScreen(6), 2); }, 7, 8},
        {"4x4", [this] { changeViews(app::kButton16); }, 15, 16},
    };
    for (const Step& step : steps) {
        step.act();
        const uint64_t before = live->picturesTaken();
        deliverPicture(step.offScreen, 4, 2, 32);
        EXPECT_EQ(live->picturesTaken(), before) << step.what;
        deliverPicture(step.onScreen, 4, 2, 32);
        EXPECT_EQ(live->picturesTaken(), before + 1) << step.what;
        queue.runPosted();
        EXPECT_FALSE(tiles().IsImageEmpty(step.onScreen)) << step.what;
    }
}

// The program's --connect: one call to the root window selects the saved
// site in the connection dialog and connects it, as the Connect button does;
// a name no saved site has is said in an alert.
TEST_F(LiveViewTest, TheRootWindowConnectsASavedSiteByNameAsTheConnectButtonDoes) {
    app::SiteRecord door = app::SiteRecord::makeNew();
    door.setText(app::SiteRecord::Text::Name, "Door");
    door.setText(app::SiteRecord::Text::Address, "192.0.2.5");
    door.setText(app::SiteRecord::Text::User, "guard");
    door.setPort(9010);
    door.setModelId(6);
    sites.addRunOnly(door);
    // A name no site has is said in the window, over the dialog that lists the sites.
    EXPECT_FALSE(root->connectSiteNamed("No such site"));
    EXPECT_TRUE(client.connects().empty());
    EXPECT_EQ(alerts.shown,
              (std::vector<testdoubles::Alert>{{"ERR_INTERNAL", "ERR_NO_SITE_NAMED", "OK", "No such site"}}));
    ASSERT_NE(live->connectionDialog(), nullptr);
    EXPECT_TRUE(live->connectionDialog()->isVisible());
    EXPECT_EQ(alerts.lastOver, live->connectionDialog()) << "the alert stands over the dialog";
    live->connectionDialog()->close();
    ASSERT_TRUE(root->connectSiteNamed("Door"));
    app::ConnectionWindowController* dialog = live->connectionDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->connectionPending());
    EXPECT_EQ(client.connects(), (std::vector<testdoubles::ConnectCall>{{6, "192.0.2.5", 9010, "guard", ""}}));
    EXPECT_EQ(root->site().connectedSiteIndex(), 1);
    // The dialog follows the connection it made: the site's description closes it.
    connectSite(16);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->connectionPending());
}

// Pictures still on their way when the DVR drops the site (taken before the
// disconnection is drawn, or decoded just after) must not freeze a picture
// over the default one.
TEST_F(LiveViewTest, PicturesArrivingAroundALostConnectionLeaveTheDefaultPicture) {
    connectSite(16);
    client.deliverEvent(API_EVENT_LIVE_DISCONNECTED);
    // Decoded after the event, drawn after the disconnected screen.
    deliverPicture(0, 4, 2, 32, qRgb(255, 0, 0));
    deliverPicture(1, 4, 2, 32, qRgb(0, 255, 0));
    queue.runPosted();
    EXPECT_EQ(Child<QPushButton>(live, "connectButton")->text(), QString("Connect"));
    EXPECT_EQ(live->picturesDrawn(), 0u);
    EXPECT_EQ(tiles().tileOnScreen(0)->image(), app::DefaultPicture());
    EXPECT_EQ(tiles().tileOnScreen(1)->image(), app::DefaultPicture());
}

TEST_F(LiveViewTest, ShutDownClosesTheSessionAndReturningAsksForLiveAgain) {
    connectSite(16);
    client.clear();
    root->SwapCurrentViewTo(1);
    EXPECT_EQ(client.calls(), Calls{"closeLive"});
    EXPECT_TRUE(timer->active()) << "the clock ticks on, shown or not";
    queue.advance(RootWindowController::kViewStartDelayMs);
    deliverPicture(0, 4, 2, 32);  // the live view no longer listens
    EXPECT_EQ(live->picturesTaken(), 0u);
    client.clear();
    root->SwapCurrentViewTo(0);
    queue.advance(RootWindowController::kViewStartDelayMs);
    EXPECT_EQ(client.calls(), (Calls{"closeSearch", "openLive 1"}));
    EXPECT_TRUE(timer->active());
    _CallbackItem_SiteInfo info;
    info.dwChannelCount = 16;
    client.deliver(&info);
    queue.runPosted();
    EXPECT_EQ(client.count("setChannelSelection 0-3 1"), 1u);
}

class SnapshotTest : public LiveViewTest {
protected:
    void SetUp() override {
        LiveViewTest::SetUp();
        connectSite(16);
        deliverPicture(0, 64, 48, 64 * 48 * 4, qRgb(200, 40, 40));
        queue.runPosted();
        tiles().click(tiles().tileOnScreen(0), 1);
    }
};

TEST_F(SnapshotTest, EachSnapshotHasAPrivateFileOfItsOwnRemovedWithItsWindow) {
    QPointer<app::SnapshotWindowController> first = snapshot();
    QPointer<app::SnapshotWindowController> second = snapshot();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->snapshotPath(), second->snapshotPath());
    const QFileInfo file(first->snapshotPath());
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.absolutePath(), platform::PrivateTempFolder());
    EXPECT_EQ(QFileInfo(file.absolutePath()).permissions() & 0x0077, 0);  // group and others: nothing
    EXPECT_FALSE(first->previewForTest()->pixmap().isNull());
    const QString path = first->snapshotPath();
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(second->snapshotPath()));
}

TEST_F(SnapshotTest, SaveMovesTheFileCancelRemovesItAFailedMoveAlerts) {
    const mode_t userMask = umask(027);  // the saved file takes the user's mode, not the private 0600
    const QString downloads = QDir::home().filePath("Downloads");
    QDir().mkpath(downloads);
    struct Case {
        const char* what;
        std::optional<QString> answer;
        QString savedAs;  // empty: nothing saved
        bool alert;
    };
    const Case cases[] = {
        {"confirmed", downloads + "/door", downloads + "/door.jpg", false},
        {"cancelled", std::nullopt, QString(), false},
        {"unwritable", QString("/proc/no-such-folder/door.jpg"), QString(), true},
    };
    for (const auto& c : cases) {
        alerts.shown.clear();
        saveDialog.asked.clear();
        saveDialog.answer = c.answer;
        QPointer<app::SnapshotWindowController> window = snapshot();
        ASSERT_TRUE(window) << c.what;
        const QString path = window->snapshotPath();
        Press(window, "saveButton");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull()) << c.what;
        EXPECT_EQ(saveDialog.asked, std::vector<QString>{platform::PicturesFolder() + "/snapshot.jpg"}) << c.what;
        EXPECT_FALSE(QFile::exists(path)) << c.what;
        if (!c.savedAs.isEmpty()) {
            EXPECT_EQ(QImage(c.savedAs).width(), 64) << c.what;
            struct stat st {};
            EXPECT_EQ(stat(QFile::encodeName(c.savedAs).constData(), &st), 0) << c.what;
            EXPECT_EQ(st.st_mode & 0777, 0640u) << c.what;
        }
        EXPECT_EQ(alerts.shown.size(), c.alert ? 1u : 0u) << c.what;
    }
    umask(userMask);
}

// Save is the snapshot window's default button: Return saves, on the button
// that has the focus as the window opens or on the window itself.
TEST_F(SnapshotTest, ReturnSaves) {
    saveDialog.answer.reset();
    for (const bool onButton : {true, false}) {
        SCOPED_TRACE(onButton);
        saveDialog.asked.clear();
        QPointer<app::SnapshotWindowController> window = snapshot();
        ASSERT_TRUE(window);
        QApplication::setActiveWindow(window.data());
        auto* save = Child<QPushButton>(window, "saveButton");
        EXPECT_TRUE(save->isDefault());
        EXPECT_EQ(QApplication::focusWidget(), save);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(onButton ? static_cast<QWidget*>(save) : window.data(), &enter);
        EXPECT_EQ(saveDialog.asked.size(), 1u);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull()) << "cancelled: closed";
    }
}

// Save As starts in the pictures folder, or in the home folder when there is
// none, never in the working directory.
TEST_F(SnapshotTest, SaveAsStartsInThePicturesFolderElseHome) {
    const QString pictures = QDir::home().filePath("Pictures");
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures);
    const std::pair<bool, QString> cases[] = {{false, QDir::homePath()}, {true, pictures}};
    for (const auto& [exists, folder] : cases) {
        QDir(pictures).removeRecursively();
        if (exists) {
            ASSERT_TRUE(QDir().mkpath(pictures));
        }
        saveDialog.asked.clear();
        saveDialog.answer.reset();
        QPointer<app::SnapshotWindowController> window = snapshot();
        ASSERT_TRUE(window) << exists;
        Press(window, "saveButton");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(saveDialog.asked, std::vector<QString>{folder + "/snapshot.jpg"}) << exists;
    }
    QDir(pictures).removeRecursively();
}

// ---- the PTZ pad ---------------------------------------------------------------

TEST(PtzWindow, PressSendsTheButtonsActionAndReleaseStopsOnlyWithAChannel) {
    testdoubles::FakeClientApi client;
    app::PTZWindowController pad(client);
    const int tags[app::PTZWindowController::kPadButtons] = {6, 1, 5, 3, 4, 8, 2, 7, 9, 10, 11, 12, 15, 14};
    const auto press = [](app::ClickableImage* button) { testdoubles::PressAndRelease(button); };
    press(pad.padButtonsForTest()[1]);  // no channel yet
    EXPECT_TRUE(client.calls().empty());
    EXPECT_EQ(pad.speedSliderForTest()->value(), 50);
    pad.setSelectedChannel(2);
    EXPECT_EQ(pad.channelLabelForTest()->text(), QString("3"));
    for (size_t i = 0; i < pad.padButtonsForTest().size(); ++i) {
        client.clear();
        EXPECT_EQ(pad.padAction(pad.padButtonsForTest()[i]), tags[i]);
        press(pad.padButtonsForTest()[i]);
        EXPECT_EQ(client.calls(), (Calls{"ptzControl " + std::to_string(tags[i]) + " 2", "ptzControl 0 2"})) << i;
    }
    // Through the button's own mouse events: the release goes to the button that took the press.
    client.clear();
    app::ClickableImage* upLeft = pad.padButtonsForTest()[0];
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease}) {
        const QPointF outside(-50, -50);  // the move and release happen off the button
        const QPointF at = type == QEvent::MouseButtonPress ? QPointF(5, 5) : outside;
        QMouseEvent event(type, at, upLeft->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(upLeft, &event);
    }
    EXPECT_EQ(client.calls(), (Calls{"ptzControl 6 2", "ptzControl 0 2"}));
    pad.show();
    pad.close();
    client.clear();
    press(pad.padButtonsForTest()[0]);
    EXPECT_TRUE(client.calls().empty());
    EXPECT_EQ(pad.selectedChannel(), -1);
}

// The pad's labels are written at the screen's scale: drawn at scale two,
// a label has device pixels of its own, not a scale-one picture's doubled.
TEST(PtzWindow, TheLabelsAreWrittenAtTheScreensScale) {
    testdoubles::FakeClientApi client;
    app::PTZWindowController pad(client);
    for (app::ClickableImage* button : pad.padButtonsForTest()) {
        QImage drawn(button->size() * 2, QImage::Format_RGB32);
        drawn.setDevicePixelRatio(2);
        button->render(&drawn);
        bool finer = false;
        for (int y = 0; y + 1 < drawn.height(); y += 2) {
            for (int x = 0; x + 1 < drawn.width(); x += 2) {
                const QRgb corner = drawn.pixel(x, y);
                finer = finer || drawn.pixel(x + 1, y) != corner || drawn.pixel(x, y + 1) != corner;
            }
        }
        EXPECT_TRUE(finer) << pad.padAction(button);
    }
}

// From the keyboard, as the mouse does: Tab reaches every pad button in the
// pad's order, its focus drawn, and Space, Return or Enter held on it is a
// press, its release the stop; a held key's repeats start nothing more. The
// arrow keys held anywhere on the pad are its four directions. A key that
// is not let go on the pad (its button or the pad loses the keyboard, the
// pad closes) stops all the same.
TEST(PtzWindow, KeysHeldOnThePadPressAndTheirReleaseStops) {
    using testdoubles::Hold;
    using testdoubles::Type;
    testdoubles::FakeClientApi client;
    app::PTZWindowController pad(client);
    const auto& buttons = pad.padButtonsForTest();
    pad.show();
    QApplication::setActiveWindow(&pad);
    pad.setSelectedChannel(2);
    ASSERT_EQ(QApplication::focusWidget(), buttons[0]);
    for (size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(QApplication::focusWidget(), buttons[i]);
        const QImage focused = buttons[i]->grab().toImage();
        const std::string start = "ptzControl " + std::to_string(pad.padAction(buttons[i])) + " 2";
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            client.clear();
            Hold(key, 5);
            EXPECT_EQ(client.calls(), (Calls{start, "ptzControl 0 2"})) << key;
        }
        Type(Qt::Key_Tab);
        EXPECT_NE(buttons[i]->grab().toImage(), focused) << "the focus is drawn";
    }
    EXPECT_EQ(QApplication::focusWidget(), pad.speedSliderForTest()) << "then the slider";

    buttons[6]->setFocus(Qt::TabFocusReason);
    const std::pair<Qt::Key, int> arrows[] = {{Qt::Key_Up, MDSI_PTZ_UP},
                                              {Qt::Key_Down, MDSI_PTZ_DOWN},
                                              {Qt::Key_Left, MDSI_PTZ_LEFT},
                                              {Qt::Key_Right, MDSI_PTZ_RIGHT}};
    for (const auto& [key, action] : arrows) {
        client.clear();
        Hold(key, 8);
        EXPECT_EQ(client.calls(), (Calls{"ptzControl " + std::to_string(action) + " 2", "ptzControl 0 2"})) << key;
    }

    const auto pressOnly = [](Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &press);
    };
    struct Lost {
        const char* what;
        Qt::Key key;
        std::function<void()> lose;
    };
    const Lost losses[] = {
        {"Tab away from the button held", Qt::Key_Space, [] { Type(Qt::Key_Tab); }},
        {"another window active", Qt::Key_Right, [] { QApplication::setActiveWindow(nullptr); }},
        {"the pad closed", Qt::Key_Left, [&pad] { pad.close(); }},
    };
    for (const Lost& lost : losses) {
        SCOPED_TRACE(lost.what);
        pad.show();
        pad.setSelectedChannel(2);
        QApplication::setActiveWindow(&pad);
        buttons[6]->setFocus(Qt::TabFocusReason);
        client.clear();
        pressOnly(lost.key);
        ASSERT_EQ(client.calls().size(), 1u);
        lost.lose();
        const Calls calls = client.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], "ptzControl 0 2");
    }
}

}  // namespace
