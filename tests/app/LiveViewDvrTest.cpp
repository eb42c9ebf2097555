// The live view against the simulated VeltroH DVR, headless, through the
// real client: each channel's solid-colour stream shows in its tile, the
// channels requested follow the layout, a PTZ press and release reach the
// DVR, and a snapshot holds the picture above its caption; and the same from
// the keyboard alone, keys held as a busy X server delivers them.

#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "app/ConnectionWindowController.h"
#include "app/LiveViewController.h"
#include "app/PTZWindowController.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SnapshotWindowController.h"
#include "app/platform/ClientApi.h"
#include "app/platform/KeyHold.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Pictures.h"
#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "SimulatedSite.h"

namespace {

using testdoubles::Child;
using testdoubles::LayoutButton;
using testdoubles::OpenedBy;
using testdoubles::Press;

using namespace std::chrono_literals;
using testsite::RunUntil;

constexpr int kLiveChannels = 8;
using testsite::kDvrWait;

QColor ChannelColour(int channel) {
    static const QColor colours[kLiveChannels] = {{200, 40, 40},  {40, 180, 60},  {50, 70, 200},   {210, 200, 50},
                                                  {160, 60, 170}, {40, 170, 170}, {120, 120, 120}, {230, 130, 40}};
    return colours[channel % kLiveChannels];
}

std::vector<uint8_t> SolidJpeg(const QColor& colour) {
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    return testsite::Jpeg(image, 95);
}

void ExpectNear(const QColor& seen, const QColor& expected, const std::string& where) {
    EXPECT_NEAR(seen.red(), expected.red(), 4) << where;
    EXPECT_NEAR(seen.green(), expected.green(), 4) << where;
    EXPECT_NEAR(seen.blue(), expected.blue(), 4) << where;
}

// The PTZ requests the DVR took: {channel, the DVR's code}.
std::vector<std::vector<uint32_t>> PtzRequests(const std::vector<peer::VeltroHRequest>& requests) {
    std::vector<std::vector<uint32_t>> codes;
    for (const auto& r : requests) {
        if (r.id == peer::vh::kControlPTZ) codes.push_back(r.fields);
    }
    return codes;
}

class LiveViewDvrTest : public testsite::WindowOverDvr<::testing::Test> {
protected:
    void SetUp() override {
        std::vector<std::vector<std::vector<uint8_t>>> pictures;
        for (int c = 0; c < kLiveChannels; ++c) pictures.push_back({SolidJpeg(ChannelColour(c))});
        site = std::make_unique<testsite::SimulatedSite>("Test DVR", std::move(pictures), 40ms);
        saveSites({site->record()});
        openRoot();
        ASSERT_TRUE(RunUntil([&] { return !Child<QLabel>(live, "dateText")->text().isEmpty(); }, kDvrWait));  // started
    }

    bool streaming(std::vector<uint8_t> channels) {
        return RunUntil([&] { return site->streams(channels); }, kDvrWait);
    }
    bool tilesFilled(int first, int count) {
        return RunUntil(
            [&] {
                for (int c = first; c < first + count; ++c) {
                    if (live->viewsController().IsImageEmpty(c)) return false;
                }
                return true;
            },
            kDvrWait);
    }
    QColor tileCentre(int channel) {
        app::ClickableImage* tile = live->viewsController().tileOnScreen(channel);
        if (tile == nullptr) return {};
        const QImage shown = tile->grab().toImage();
        return shown.pixelColor(shown.width() / 2, shown.height() / 2);
    }

    std::unique_ptr<testsite::SimulatedSite> site;
};

TEST_F(LiveViewDvrTest, TilesShowTheirChannelsFollowTheLayoutDrivePtzAndTakeSnapshots) {
    app::ConnectionWindowController* dialog = live->showConnectionDialog();
    ASSERT_TRUE(dialog->selectSiteNamed("Test DVR"));
    dialog->onConnect();
    ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateLive; }, kDvrWait));

    // 2 x 2 from channel 1: the DVR sends channels 0-3, each tile shows its colour.
    ASSERT_TRUE(streaming({0, 1, 2, 3}));
    ASSERT_TRUE(tilesFilled(0, 4));
    for (int c = 0; c < 4; ++c) ExpectNear(tileCentre(c), ChannelColour(c), "channel " + std::to_string(c));

    // The next layout button asks for channels 4-7 instead.
    Press(live, LayoutButton(app::kButton4B));
    ASSERT_TRUE(streaming({4, 5, 6, 7}));
    ASSERT_TRUE(tilesFilled(4, 4));
    for (int c = 4; c < 8; ++c) ExpectNear(tileCentre(c), ChannelColour(c), "channel " + std::to_string(c));

    // PTZ on channel 0: "up" while pressed, then stop, in the DVR's own codes.
    Press(live, LayoutButton(app::kButton4A));
    ASSERT_TRUE(streaming({0, 1, 2, 3}));
    live->viewsController().click(live->viewsController().tileOnScreen(0), 1);
    ASSERT_TRUE(Child<QPushButton>(live, "button_PTZ")->isEnabled());
    Press(live, "button_PTZ");
    app::PTZWindowController* pad = live->ptzWindow();
    ASSERT_TRUE(pad->isVisible());
    testdoubles::PressAndRelease(pad->padButtonsForTest()[1]);
    EXPECT_TRUE(site->dvr().waitFor([](const auto& requests) { return PtzRequests(requests).size() >= 2; }, kDvrWait));
    EXPECT_EQ(PtzRequests(site->dvr().requests()), (std::vector<std::vector<uint32_t>>{{0, 3}, {0, 99}}));
    pad->close();

    // A snapshot of channel 0: its picture above the caption band.
    ASSERT_TRUE(tilesFilled(0, 1));
    QPointer<app::SnapshotWindowController> window = OpenedBy<app::SnapshotWindowController>(
        [&] { Press(live, "button_Export"); });
    ASSERT_TRUE(window);
    QImageReader reader(window->snapshotPath(), "jpg");
    const QImage snapshot = reader.read();
    ASSERT_FALSE(snapshot.isNull()) << reader.errorString().toStdString();
    const int band = platform::CaptionBandHeight();
    EXPECT_EQ(snapshot.size(), QSize(320, 240 + band));
    ExpectNear(snapshot.pixelColor(160, 120), ChannelColour(0), "snapshot");
    int light = 0;
    for (int y = 241; y < snapshot.height(); ++y) {
        for (int x = 0; x < 160; ++x) light += qGray(snapshot.pixel(x, y)) > 160 ? 1 : 0;
    }
    EXPECT_GT(light, 20) << "the caption's text is in the band";
    delete window.data();

    Press(live, "connectButton");
    EXPECT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateIdle; }, kDvrWait));
}

class KeyboardDvrTest : public testsite::WindowOverDvr<::testing::Test> {
protected:
    void SetUp() override {
        std::vector<std::vector<std::vector<uint8_t>>> pictures;
        for (int c = 0; c < 16; ++c) pictures.push_back({SolidJpeg(ChannelColour(c))});
        // Camera 5 has PTZ.
        site = std::make_unique<testsite::SimulatedSite>("Test DVR", std::move(pictures), 40ms,
                                                         [](peer::VeltroHPeerConfig& c) { c.channels[4].ptz = true; });
        saveSites({site->record()});
        openRoot();
        ASSERT_TRUE(RunUntil([&] { return !Child<QLabel>(live, "dateText")->text().isEmpty(); }, kDvrWait));
    }
    std::unique_ptr<testsite::SimulatedSite> site;
    const platform::KeyHoldFilter heldKeys;  // as the program has it
};

// With no mouse: Connect has the focus at start and Space opens the dialog,
// whose Return connects the site; the focus is then on the tiles, where four
// steps right select camera 5 of 16 (on the next page), and Z held zooms it
// once; PTZ, three stops back in the Tab chain, opens the pad for it; Right
// held on the pad reaches the DVR as one start and one stop, however long
// the key repeats; Space held on the pad's first button, up-left, as its own
// start and stop. Every key is held as a busy X server repeats it: a release
// and a press of one time stamp, not marked as repeats.
TEST_F(KeyboardDvrTest, Camera5Of16IsSelectedAndDrivenFromTheKeyboardAlone) {
    using testdoubles::Repeats;
    using testdoubles::Type;
    QApplication::setActiveWindow(root.get());
    ASSERT_EQ(QApplication::focusWidget(), Child<QPushButton>(live, "connectButton"));
    QPointer<app::ConnectionWindowController> dialog = OpenedBy<app::ConnectionWindowController>(
        [] { Type(Qt::Key_Space); });
    ASSERT_TRUE(dialog);
    QApplication::setActiveWindow(dialog.data());
    Type(Qt::Key_Return);
    ASSERT_TRUE(RunUntil([&] { return !dialog->isVisible(); }, kDvrWait));
    QApplication::setActiveWindow(root.get());
    // Connected, the focus goes on from Connect (now Disconnect) to the tiles.
    ASSERT_TRUE(RunUntil([&] { return QApplication::focusWidget() == Child<QWidget>(live, "movieZone"); }, kDvrWait));

    for (int i = 0; i < 4; ++i) Type(Qt::Key_Right);
    EXPECT_EQ(live->selectedChannel(), 4);
    EXPECT_EQ(Child<QLabel>(live, "CameraName")->text(), QString("CAM5"));
    ASSERT_TRUE(RunUntil([&] { return site->streams({4, 5, 6, 7}); }, kDvrWait));
    int zooms = 0;
    QObject::connect(&live->viewsController(), &app::MultipleViewController::zoomChanged, live,
                     [&zooms](bool, int) { ++zooms; });
    testdoubles::Hold(Qt::Key_Z, 20, Repeats::Unmarked);
    ASSERT_TRUE(RunUntil([&] { return site->streams({4}); }, kDvrWait));
    EXPECT_EQ(zooms, 1);
    Type(Qt::Key_Z);
    ASSERT_TRUE(RunUntil([&] { return site->streams({4, 5, 6, 7}); }, kDvrWait));
    for (int i = 0; i < 3; ++i) testdoubles::TypeBacktab();
    ASSERT_EQ(QApplication::focusWidget(), Child<QPushButton>(live, "button_PTZ"));
    Type(Qt::Key_Space);
    app::PTZWindowController* pad = live->ptzWindow();
    ASSERT_TRUE(pad->isVisible());
    EXPECT_EQ(pad->channelLabelForTest()->text(), QString("5"));
    QApplication::setActiveWindow(pad);

    testdoubles::Hold(Qt::Key_Right, 20, Repeats::Unmarked);
    ASSERT_EQ(QApplication::focusWidget(), pad->padButtonsForTest()[0]);
    testdoubles::Hold(Qt::Key_Space, 20, Repeats::Unmarked);
    // In the DVR's codes: right 2, up-left 4, stop 99; nothing between them.
    // The last release waits for a repeat's press while the event loop turns.
    EXPECT_TRUE(RunUntil([&] { return PtzRequests(site->dvr().requests()).size() >= 4; }, kDvrWait));
    EXPECT_EQ(PtzRequests(site->dvr().requests()),
              (std::vector<std::vector<uint32_t>>{{4, 2}, {4, 99}, {4, 4}, {4, 99}}));
    pad->close();
}

}  // namespace
