// The connection dialog through the real client against a DVR that takes
// the connection and never answers, and the simulated VeltroH DVR: closing
// the dialog while connecting cancels the connection and a second connect
// succeeds; left alone, the silent DVR ends in the failure alert within the
// login's time limit and the dialog is usable again.

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "SimulatedSite.h"
#include "app/ConnectionWindowController.h"
#include "app/LiveViewController.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/platform/ClientApi.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Strings.h"

namespace {

using testdoubles::Child;

using namespace std::chrono_literals;
using testsite::RunUntil;

using testsite::kDvrWait;
// The VeltroH login waits 30 s for an answer; the rest is slack for loaded
// sanitizer runs.
constexpr auto kLoginLimitAndSlack = 75s;

class ConnectionDvrTest : public testsite::WindowOverDvr<::testing::Test> {
protected:
    void SetUp() override {
        site = std::make_unique<testsite::SimulatedSite>(
            "Shop", std::vector<std::vector<std::vector<uint8_t>>>{{testsite::Jpeg(Solid(), 90)}}, 40ms);
        app::SiteRecord silentRecord = site->record();
        silentRecord.setText(app::SiteRecord::Text::Name, "Silent");
        silentRecord.setPort(silent.port());
        saveSites({site->record(), silentRecord});
        openRoot();
    }
    static QImage Solid() {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(40, 160, 40));
        return image;
    }
    // Connect pressed with the site of that name selected, from the live view.
    app::ConnectionWindowController* connectTo(const QString& name) {
        Child<QPushButton>(live, "connectButton")->click();
        app::ConnectionWindowController* dialog = live->connectionDialog();
        if (dialog == nullptr || !dialog->isVisible() || !dialog->selectSiteNamed(name)) return nullptr;
        Child<QPushButton>(dialog, "connectButton")->click();
        return dialog;
    }

    testsite::SilentDvr silent;
    std::unique_ptr<testsite::SimulatedSite> site;
};

TEST_F(ConnectionDvrTest, ClosingTheDialogWhileConnectingCancelsAndTheNextConnectSucceeds) {
    const std::vector<std::pair<const char*, std::function<void(app::ConnectionWindowController*)>>> closes = {
        {"Escape",
         [](app::ConnectionWindowController* dialog) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(dialog, &escape);
         }},
        {"Cancel",
         [](app::ConnectionWindowController* dialog) { Child<QPushButton>(dialog, "cancelButton")->click(); }},
    };
    int accepted = 0;
    for (const auto& [how, close] : closes) {
        app::ConnectionWindowController* dialog = connectTo("Silent");
        ASSERT_NE(dialog, nullptr) << how;
        ASSERT_TRUE(RunUntil([&] { return silent.accepted() > accepted; }, kDvrWait)) << how << ": the DVR was reached";
        accepted = silent.accepted();
        EXPECT_TRUE(dialog->connectionPending()) << how;
        EXPECT_FALSE(Child<QProgressBar>(dialog, "progressIndicator")->isHidden()) << how;
        EXPECT_TRUE(Child<QPushButton>(dialog, "cancelButton")->isEnabled()) << how;
        close(dialog);
        EXPECT_FALSE(dialog->isVisible()) << how;
        EXPECT_FALSE(dialog->connectionPending()) << how;

        // At once, whether the cancelled connection has ended or not.
        ASSERT_EQ(connectTo("Shop"), dialog) << how;
        ASSERT_TRUE(RunUntil([&] { return root->nState() == app::kStateLive; }, kDvrWait)) << how;
        ASSERT_TRUE(RunUntil([&] { return !live->viewsController().IsImageEmpty(0); }, kDvrWait))
            << how << ": pictures";
        EXPECT_TRUE(RunUntil([&] { return !dialog->isVisible(); }, kDvrWait)) << how;
        EXPECT_TRUE(Child<QPushButton>(dialog, "connectButton")->isEnabled()) << how;
        EXPECT_TRUE(alerts.shown.empty()) << how;

        Child<QPushButton>(live, "connectButton")->click();  // Disconnect
        ASSERT_TRUE(RunUntil(
            [&] {
                return root->nState() == app::kStateIdle &&
                       Child<QPushButton>(live, "connectButton")->text() == "Connect";
            },
            kDvrWait))
            << how;
    }
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(ConnectionDvrTest, ASilentDvrEndsInTheFailureAlertWithinTheLoginLimit) {
    app::ConnectionWindowController* dialog = connectTo("Silent");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->connectionPending());
    ASSERT_TRUE(RunUntil([&] { return !alerts.shown.empty() && !dialog->connectionPending(); }, kLoginLimitAndSlack));
    EXPECT_EQ(alerts.shown, (std::vector<testdoubles::Alert>{{"ERR_NETWORK", "SERVER_DISCONNECTED", "OK",
                                                              "The connection to the site \"Silent\" was lost while "
                                                              "connecting.\n" +
                                                                  platform::Localized("FAILURE_NO_ANSWER") + "\n" +
                                                                  platform::Localized("ADVICE_NO_ANSWER")}}));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(Child<QPushButton>(dialog, "connectButton")->isEnabled());
    EXPECT_TRUE(Child<QProgressBar>(dialog, "progressIndicator")->isHidden());
    ASSERT_TRUE(RunUntil([&] { return root->nState() == app::kStateIdle; }, kDvrWait));
    EXPECT_EQ(Child<QPushButton>(live, "connectButton")->text(), QString("Connect"));
    // And the dialog connects elsewhere.
    ASSERT_TRUE(dialog->selectSiteNamed("Shop"));
    Child<QPushButton>(dialog, "connectButton")->click();
    ASSERT_TRUE(RunUntil([&] { return root->nState() == app::kStateLive; }, kDvrWait));
    EXPECT_TRUE(RunUntil([&] { return !dialog->isVisible(); }, kDvrWait));
}

}  // namespace
