// The connection dialog through the real client against a DVR that takes
// the connection and never answers, and the simulated VeltroH DVR: closing
// the dialog while connecting cancels the connection and a second connect
// succeeds; left alone, the silent DVR ends in the failure alert within the
// login's time limit and the dialog is usable again; each way a connect
// fails opens its alert with its own cause.

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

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
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "simulators/LoopbackServer.h"
#include "tests/support/ScopedVariable.h"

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
        ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateLive; }, kDvrWait)) << how;
        ASSERT_TRUE(RunUntil([&] { return !live->viewsController().IsImageEmpty(0); }, kDvrWait))
            << how << ": pictures";
        EXPECT_TRUE(RunUntil([&] { return !dialog->isVisible(); }, kDvrWait)) << how;
        EXPECT_TRUE(Child<QPushButton>(dialog, "connectButton")->isEnabled()) << how;
        EXPECT_TRUE(alerts.shown.empty()) << how;

        Child<QPushButton>(live, "connectButton")->click();  // Disconnect
        ASSERT_TRUE(RunUntil(
            [&] {
                return root->site().nState() == app::kStateIdle &&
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
    EXPECT_EQ(alerts.shown,
              (std::vector<testdoubles::Alert>{
                  {"ERR_NETWORK", "FAILURE_NO_ANSWER", "OK",
                   QString("The connection to the site \"Silent\" (127.0.0.1, port %1) could not be made.\n")
                           .arg(silent.port()) +
                       platform::Localized("ADVICE_NO_ANSWER")}}));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(Child<QPushButton>(dialog, "connectButton")->isEnabled());
    EXPECT_TRUE(Child<QProgressBar>(dialog, "progressIndicator")->isHidden());
    ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateIdle; }, kDvrWait));
    EXPECT_EQ(Child<QPushButton>(live, "connectButton")->text(), QString("Connect"));
    // And the dialog connects elsewhere.
    ASSERT_TRUE(dialog->selectSiteNamed("Shop"));
    Child<QPushButton>(dialog, "connectButton")->click();
    ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateLive; }, kDvrWait));
    EXPECT_TRUE(RunUntil([&] { return !dialog->isVisible(); }, kDvrWait));
}

// A port on 127.0.0.1 that nothing listens on.
uint16_t ClosedPort() {
    simulators::LoopbackServer server;
    server.start(
        {0}, [](int) { return std::make_shared<simulators::ServerConnection>(); },
        [](const std::shared_ptr<simulators::ServerConnection>&) {}, "closed-port");
    const uint16_t port = server.port();
    server.stop();
    return port;
}

// A VeltroH DVR reports the site connected at once and connects with the
// live session, so every failure comes as the live session's: each still
// opens its alert with its own cause, names the site and ends with its
// advice; only a DVR that goes away during the login has lost the connection.
TEST_F(ConnectionDvrTest, EachWayAConnectFailsOpensItsAlertWithItsOwnCause) {
    struct Cause {
        const char* name;
        std::function<void(app::SiteRecord&)> change;
        QString message;
        QString advice;
        bool lost;
    };
    const uint16_t closedPort = ClosedPort();
    // A DVR that takes the login but no further connection: the right
    // credentials, and the connection still refused.
    testsite::SimulatedSite full("Full", {{testsite::Jpeg(Solid(), 90)}}, 40ms,
                                 [](peer::VeltroHPeerConfig& config) { config.refuseExtraConnection = true; });
    const Cause causes[] = {
        {"wrong password", [](app::SiteRecord& r) { r.setText(app::SiteRecord::Text::Password, "wrong"); },
         "FAILURE_LOGIN_REFUSED", "ADVICE_LOGIN", false},
        {"closed port", [&](app::SiteRecord& r) { r.setPort(closedPort); }, "FAILURE_UNREACHABLE",
         "ADVICE_ADDRESS_AND_PORT", false},
        {"unknown host", [](app::SiteRecord& r) { r.setText(app::SiteRecord::Text::Address, "no-such-host.invalid"); },
         "FAILURE_HOST_NOT_FOUND", "ADVICE_ADDRESS", false},
        {"lost during the login", [](app::SiteRecord&) {}, "SERVER_DISCONNECTED", "ADVICE_SETTINGS", true},
        {"no connection free", [&](app::SiteRecord& r) { r.setPort(full.record().port()); }, "FAILURE_CONNECTIONS_FULL",
         "ADVICE_CONNECTIONS_FULL", false},
        {"missing key", [](app::SiteRecord&) {}, "FAILURE_CREDENTIAL_KEY", "ADVICE_CREDENTIAL_KEY", false},
    };
    std::vector<app::SiteRecord> records = {site->record()};
    for (const Cause& cause : causes) {
        app::SiteRecord record = site->record();
        record.setText(app::SiteRecord::Text::Name, cause.name);
        cause.change(record);
        records.push_back(record);
    }
    saveSites(records);
    QTemporaryDir emptyConfig;
    ASSERT_TRUE(emptyConfig.isValid());
    for (size_t i = 0; i < std::size(causes); ++i) {
        const Cause& cause = causes[i];
        SCOPED_TRACE(cause.name);
        alerts.shown.clear();
        if (cause.lost) {
            peer::VeltroHScript close;
            close.closeInstead = true;
            close.times = 1;
            site->dvr().script(peer::vh::kLogin, close);
        }
        std::optional<test_support::ScopedVariable> noKeyVariable, noKeyFile;
        if (cause.message == "FAILURE_CREDENTIAL_KEY") {
            VrH::ClearCredentialKeyOverride();
            noKeyVariable.emplace("VELTROH_CREDENTIAL_KEY", nullptr);
            noKeyFile.emplace("XDG_CONFIG_HOME", emptyConfig.path().toLocal8Bit().constData());
        }
        app::ConnectionWindowController* dialog = connectTo(cause.name);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(RunUntil([&] { return !alerts.shown.empty() && !dialog->connectionPending(); }, kDvrWait));
        ASSERT_TRUE(RunUntil([&] { return root->site().nState() == app::kStateIdle; }, kDvrWait));
        ASSERT_EQ(alerts.shown.size(), 1u);
        const testdoubles::Alert& alert = alerts.shown[0];
        EXPECT_EQ(alert.title.toStdString(), "ERR_NETWORK");
        EXPECT_EQ(alert.message.toStdString(), cause.message.toStdString()) << alert.detail.toStdString();
        const QStringList lines = alert.detail.split('\n');
        const app::SiteRecord& record = records[i + 1];
        EXPECT_EQ(lines.front().toStdString(),
                  (cause.lost ? QString("The connection to the site \"%1\" was lost while connecting.")
                                    .arg(QString::fromUtf8(cause.name))
                              : QString("The connection to the site \"%1\" (%2, port %3) could not be made.")
                                    .arg(QString::fromUtf8(cause.name), record.text(app::SiteRecord::Text::Address))
                                    .arg(record.port()))
                      .toStdString());
        const QString keyFile = emptyConfig.path() + "/DVRClient/veltroh-credential.key";
        const bool key = cause.message == "FAILURE_CREDENTIAL_KEY";
        EXPECT_EQ(
            lines.back().toStdString(),
            (key ? platform::Localized(cause.advice).arg(keyFile) : platform::Localized(cause.advice)).toStdString());
        EXPECT_EQ(alert.detail.contains("lost"), cause.lost);
        if (key) {
            // Where the key is read from, in the window's own words: the
            // variable and the file once each, under the site's line.
            const QString said = platform::Localized(alert.message) + "\n" + alert.detail;
            EXPECT_EQ(said.count("VELTROH_CREDENTIAL_KEY"), 1) << said.toStdString();
            EXPECT_EQ(said.count(keyFile), 1) << said.toStdString();
            EXPECT_EQ(lines.size(), 2) << said.toStdString();
        }
        EXPECT_TRUE(Child<QPushButton>(dialog, "connectButton")->isEnabled());
        dialog->close();
    }
}

}  // namespace
