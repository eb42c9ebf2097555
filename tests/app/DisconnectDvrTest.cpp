// Disconnect pressed right after Live, while the live view's start is still
// pending, through the real client against the simulated VeltroH (model 6)
// and Harbex (model 1) DVRs: the DVR's connections close and the window
// lands in the disconnected screen (Connect, no site texts, the default
// pictures), stays there once the live view has started, and the next
// Connect opens the dialog and connects again. No alert: the user asked.
// A DVR that goes away while the window shows live pictures, plays or only
// shows the search view gives one alert naming the site, and every view
// goes to its disconnected screen.

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "SimulatedSite.h"
#include "app/ClickableImage.h"
#include "app/ConnectionWindowController.h"
#include "app/LiveViewController.h"
#include "app/MultipleViewController.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SearchViewController.h"
#include "app/platform/ClientApi.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Strings.h"
#include "simulators/harbex/HarbexPeer.h"

namespace {

using testdoubles::Child;

using namespace std::chrono_literals;
using testsite::RunUntil;

using testsite::kDvrWait;
constexpr int kSiteChannels = 4;

std::vector<uint8_t> GreenJpeg() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 160, 40));
    return testsite::Jpeg(image, 90);
}

// A simulated DVR of one family as a site.
class Dvr {
public:
    virtual ~Dvr() = default;
    virtual app::SiteRecord record() const = 0;
    // Every connection the client opened has been closed.
    virtual bool allClosed() const = 0;
    // The DVR drops every connection (it restarts, say).
    virtual void drop() = 0;
    // The DVR goes away: its connections close and no new one is taken.
    virtual void stop() = 0;
};

class VeltroHDvr final : public Dvr {
public:
    VeltroHDvr() : m_site("Shop", std::vector<std::vector<std::vector<uint8_t>>>(kSiteChannels, {GreenJpeg()}), 40ms) {}
    app::SiteRecord record() const override { return m_site.record(); }
    bool allClosed() const override {
        testsite::SimulatedSite& site = const_cast<testsite::SimulatedSite&>(m_site);
        for (int c = 1; c <= site.dvr().connectionCount(); ++c) {
            if (!site.dvr().waitForClosed(c, kDvrWait)) return false;
        }
        return site.dvr().connectionCount() > 0;
    }
    void drop() override {
        for (int c = 1; c <= m_site.dvr().connectionCount(); ++c) m_site.dvr().closeConnection(c);
    }
    void stop() override { m_site.dvr().stop(); }

private:
    testsite::SimulatedSite m_site;
};

class HarbexDvr final : public Dvr {
public:
    HarbexDvr() {
        peer::HarbexPeerConfig config;
        config.channelCount = kSiteChannels;
        const std::vector<uint8_t> jpeg = GreenJpeg();
        config.frame = [jpeg](unsigned, uint32_t) { return peer::HarbexLiveFrame::cubicKey(jpeg); };
        config.frameInterval = 40ms;
        m_record.setText(app::SiteRecord::Text::Name, "Shop");
        m_record.setText(app::SiteRecord::Text::Address, "127.0.0.1");
        m_record.setText(app::SiteRecord::Text::User, QString::fromStdString(config.user));
        m_record.setText(app::SiteRecord::Text::Password, QString::fromStdString(config.password));
        m_record.setModelId(1);
        m_dvr = std::make_unique<peer::HarbexPeer>(std::move(config));
        m_dvr->start();
        m_record.setPort(m_dvr->port());
    }
    app::SiteRecord record() const override { return m_record; }
    bool allClosed() const override {
        return m_dvr->waitForClosed(peer::HarbexRequest::Connection::Command, m_dvr->commandConnections(), kDvrWait) &&
               m_dvr->waitForClosed(peer::HarbexRequest::Connection::Live, m_dvr->liveConnections(), kDvrWait) &&
               m_dvr->waitForClosed(peer::HarbexRequest::Connection::Search, m_dvr->searchConnections(), kDvrWait) &&
               m_dvr->faults().empty();
    }
    void drop() override {
        m_dvr->closeLive();
        m_dvr->closeCommand();
    }
    void stop() override { m_dvr->stop(); }

private:
    app::SiteRecord m_record = app::SiteRecord::makeNew();
    std::unique_ptr<peer::HarbexPeer> m_dvr;
};

struct Family {
    const char* name;
    std::function<std::unique_ptr<Dvr>()> make;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

class DisconnectDvrTest : public testsite::WindowOverDvr<::testing::TestWithParam<Family>> {
protected:
    void SetUp() override {
        dvr = GetParam().make();
        saveSites({dvr->record()});
        openRoot();
    }
    bool livePictures() {
        return RunUntil(
            [&] {
                app::ClickableImage* tile = live->viewsController().tileOnScreen(0);
                return tile != nullptr && !live->viewsController().IsImageEmpty(0) &&
                       tile->image() != app::DefaultPicture();
            },
            kDvrWait);
    }
    // Connect, the site picked in the dialog, Connect: the dialog once the
    // live pictures show, none when they do not.
    app::ConnectionWindowController* connectShop() {
        Child<QPushButton>(live, "connectButton")->click();
        app::ConnectionWindowController* dialog = live->connectionDialog();
        if (dialog == nullptr || !dialog->selectSiteNamed("Shop")) return nullptr;
        Child<QPushButton>(dialog, "connectButton")->click();
        const bool up = RunUntil([&] { return root->site().nState() == app::kStateLive; }, kDvrWait);
        return up && livePictures() ? dialog : nullptr;
    }
    bool disconnectedScreen() {
        app::ClickableImage* tile = live->viewsController().tileOnScreen(0);
        return root->site().nState() == app::kStateIdle &&
               Child<QPushButton>(live, "connectButton")->text() == "Connect" &&
               Child<QLabel>(live, "ServerName")->text().isEmpty() &&
               Child<QLabel>(live, "UserName")->text().isEmpty() && tile != nullptr &&
               tile->image() == app::DefaultPicture() && !Child<QPushButton>(live, "button_Search")->isEnabled() &&
               !Child<QPushButton>(live, "button_Export")->isEnabled();
    }

    std::unique_ptr<Dvr> dvr;
};

TEST_P(DisconnectDvrTest, DisconnectRightAfterLiveLandsInTheDisconnectedScreen) {
    app::ConnectionWindowController* dialog = connectShop();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(RunUntil([&] { return Child<QPushButton>(live, "button_Search")->isEnabled(); }, kDvrWait));
    EXPECT_EQ(Child<QPushButton>(live, "connectButton")->text(), QString("Disconnect"));
    EXPECT_FALSE(Child<QLabel>(live, "ServerName")->text().isEmpty());

    Child<QPushButton>(live, "button_Search")->click();
    ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateSearch; }, kDvrWait));
    Child<QPushButton>(search, "buttonExit")->click();
    ASSERT_EQ(root->currentView(), live);
    Child<QPushButton>(live, "connectButton")->click();  // well within the start delay

    EXPECT_TRUE(RunUntil([&] { return disconnectedScreen(); }, kDvrWait));
    EXPECT_TRUE(dvr->allClosed());
    // Past the live view's start, which finds no site.
    bool started = false;
    queue.postDelayed(root.get(), 2 * app::RootWindowController::kViewStartDelayMs, [&] { started = true; });
    ASSERT_TRUE(RunUntil([&] { return started; }, kDvrWait));
    EXPECT_TRUE(disconnectedScreen());
    EXPECT_TRUE(alerts.shown.empty());

    Child<QPushButton>(live, "connectButton")->click();
    ASSERT_EQ(live->connectionDialog(), dialog);
    EXPECT_TRUE(dialog->isVisible()) << "Connect opens the dialog";
    EXPECT_TRUE(Child<QPushButton>(dialog, "connectButton")->isEnabled());
    Child<QPushButton>(dialog, "connectButton")->click();
    ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateLive; }, kDvrWait));
    EXPECT_TRUE(livePictures()) << "live again";
    EXPECT_EQ(Child<QPushButton>(live, "connectButton")->text(), QString("Disconnect"));
    EXPECT_TRUE(alerts.shown.empty());
}

// The DVR drops the site: the window ends in the disconnected screen and
// Connect connects again, whether or not the client had reported the whole
// site's end by then (a site still held gives way to the new connection).
TEST_P(DisconnectDvrTest, ASiteTheDvrDropsEndsInTheDisconnectedScreenAndConnectsAgain) {
    app::ConnectionWindowController* dialog = connectShop();
    ASSERT_NE(dialog, nullptr);

    dvr->drop();
    EXPECT_TRUE(RunUntil([&] { return Child<QPushButton>(live, "connectButton")->text() == "Connect"; }, kDvrWait));
    EXPECT_TRUE(RunUntil(
        [&] {
            app::ClickableImage* tile = live->viewsController().tileOnScreen(0);
            return tile != nullptr && tile->image() == app::DefaultPicture() &&
                   Child<QLabel>(live, "ServerName")->text().isEmpty();
        },
        kDvrWait));

    Child<QPushButton>(live, "connectButton")->click();
    EXPECT_TRUE(dialog->isVisible()) << "Connect opens the dialog";
    ASSERT_TRUE(Child<QPushButton>(dialog, "connectButton")->isEnabled());
    Child<QPushButton>(dialog, "connectButton")->click();
    ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateLive && !dialog->isVisible(); }, kDvrWait));
    EXPECT_TRUE(livePictures()) << "live again";
    EXPECT_EQ(Child<QPushButton>(live, "connectButton")->text(), QString("Disconnect"));
    // The drop is said once, before the new connection.
    EXPECT_EQ(alerts.shown, (std::vector<testdoubles::Alert>{{"ERR_NETWORK", "SERVER_DISCONNECTED", "OK",
                                                              "The connection to the site \"Shop\" was lost.\n" +
                                                                  platform::Localized("ADVICE_LOST")}}));
}

// Where the window is when the DVR goes away.
struct LossCase {
    const char* name;
    bool search;  // the search view, else the live view
    bool play;    // ▶ pressed in the search view
};

const LossCase kLive{"live", false, false};
const LossCase kPlaying{"search, playing", true, true};
const LossCase kSearchIdle{"search, idle", true, false};

class LostDvrTest : public DisconnectDvrTest {
protected:
    // Connected and where the case says, the DVR goes away: one alert names
    // the site, and every view, on screen or not, is in its disconnected
    // screen; nothing more is said once the client has let the site go.
    void loseTheDvr(const LossCase& c) {
        SCOPED_TRACE(c.name);
        const testdoubles::Alert lost{
            "ERR_NETWORK", "SERVER_DISCONNECTED", "OK",
            "The connection to the site \"Shop\" was lost.\n" + platform::Localized("ADVICE_LOST")};
        ASSERT_NE(connectShop(), nullptr);
        ASSERT_TRUE(RunUntil([&] { return Child<QPushButton>(live, "button_Search")->isEnabled(); }, kDvrWait));
        ASSERT_FALSE(live->viewsController().tileOnScreen(0)->channelText()->text().isEmpty());
        if (c.search) {
            Child<QPushButton>(live, "button_Search")->click();
            ASSERT_TRUE(
                RunUntil([&] { return Child<QPushButton>(search, "buttonPlayForward")->isEnabled(); }, kDvrWait));
            ASSERT_FALSE(search->viewsController().tileOnScreen(0)->channelText()->text().isEmpty());
            if (c.play) {
                Child<QPushButton>(search, "buttonPlayForward")->click();
                ASSERT_EQ(search->searchStatus(), app::kPlayForward);
            }
        }
        ASSERT_TRUE(alerts.shown.empty());

        dvr->stop();
        EXPECT_TRUE(
            RunUntil([&] { return !alerts.shown.empty() && root->site().nState() == app::kStateIdle; }, kDvrWait));
        EXPECT_EQ(alerts.shown, std::vector<testdoubles::Alert>{lost});
        EXPECT_TRUE(RunUntil([&] { return Child<QPushButton>(live, "connectButton")->text() == "Connect"; }, kDvrWait));
        EXPECT_TRUE(Child<QLabel>(live, "ServerName")->text().isEmpty());
        EXPECT_FALSE(Child<QPushButton>(live, "button_Search")->isEnabled());
        for (app::MultipleViewController* tiles : {&live->viewsController(), &search->viewsController()}) {
            for (int channel = 0; channel < kSiteChannels; ++channel) {
                app::ClickableImage* tile = tiles->tileOnScreen(channel);
                if (tile == nullptr) continue;
                EXPECT_EQ(tile->image(), app::DefaultPicture()) << channel;
                EXPECT_TRUE(tile->channelText()->text().isEmpty()) << channel;
                EXPECT_TRUE(tile->ptzText()->text().isEmpty()) << channel;
            }
        }
        EXPECT_EQ(search->searchStatus(), app::kPlayStopped);
        for (QPushButton* b :
             {Child<QPushButton>(search, "buttonPlayForward"), Child<QPushButton>(search, "buttonPlayBackward"),
              Child<QPushButton>(search, "buttonPlayStop"), Child<QPushButton>(search, "buttonCalendar"),
              Child<QPushButton>(search, "buttonStatus"), Child<QPushButton>(search, "buttonSave")}) {
            EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
        }
        EXPECT_TRUE(Child<QPushButton>(search, "buttonExit")->isEnabled()) << "the way back to Connect";

        EXPECT_TRUE(RunUntil([&] { return !root->site().siteClosing(); }, kDvrWait));
        bool settled = false;
        queue.postDelayed(root.get(), 2 * app::RootWindowController::kViewStartDelayMs, [&] { settled = true; });
        ASSERT_TRUE(RunUntil([&] { return settled; }, kDvrWait));
        EXPECT_EQ(alerts.shown.size(), 1u);
    }
};

TEST_P(LostDvrTest, WhileLive) { loseTheDvr(kLive); }
TEST_P(LostDvrTest, WhilePlaying) { loseTheDvr(kPlaying); }
TEST_P(LostDvrTest, WhileTheSearchViewIsIdle) { loseTheDvr(kSearchIdle); }

const Family kFamilies[] = {Family{"VeltroH", [] { return std::unique_ptr<Dvr>(new VeltroHDvr()); }},
                            Family{"Harbex", [] { return std::unique_ptr<Dvr>(new HarbexDvr()); }}};

std::string FamilyName(const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Families, LostDvrTest, ::testing::ValuesIn(kFamilies), FamilyName);

INSTANTIATE_TEST_SUITE_P(Families, DisconnectDvrTest, ::testing::ValuesIn(kFamilies), FamilyName);

}  // namespace
