// The root window: client start-up, record dispatch, view switching, quit.

#include <QMenuBar>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "PlatformDoubles.h"
#include "app/ConnectionWindowController.h"
#include "app/RootWindowController.h"
#include "app/platform/Strings.h"
#include "tests/support/ScopedVariable.h"

namespace {

using app::RootWindowController;
using testdoubles::Alert;

class Receiver final : public platform::IEventReceiver {
public:
    void setReceivedData(_APICallbackItem* item) override { types.push_back(item->_resType); }
    std::vector<int> types;
};

// A view that registers a receiver of its own while it is started.
class FakeView final : public app::MainViewController {
public:
    FakeView(app::SiteState& root, QWidget* parent) : MainViewController(parent), m_root(root) {}
    void StartUp() override {
        ++started;
        m_root.AddEventRecver(&records);
    }
    void ShutDown() override {
        ++stopped;
        m_root.RemoveEventRecver(&records);
    }
    void FollowConnectionState() override { followed.push_back(m_root.nState()); }

    int started = 0;
    int stopped = 0;
    std::vector<int32_t> followed;  // the root's state at each call
    Receiver records;

private:
    app::SiteState& m_root;
};

class RootWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_unique<RootWindowController>(
            platform::AppContext{client, queue, alerts},
            [this](app::SiteConnection& r, platform::AppContext, QWidget* parent) {
                live = new FakeView(r, parent);
                search = new FakeView(r, parent);
                return std::vector<app::MainViewController*>{live, search};
            });
        root->start();
    }
    void TearDown() override { root.reset(); }

    // A connection to "Shop" that fails (the report of that code, with the
    // reason and the back-end's words), after the site came up or not, and
    // ends; the alerts it raised are shown.
    void failConnection(int code, int32_t reason, const char* words, bool siteWasUp) {
        root->site().connectSite("Shop", 6, "192.0.2.1", 9010, "admin", "pw");
        client.deliverEvent(API_EVENT_MAIN_CONNECTED);
        if (siteWasUp) {
            _CallbackItem_SiteInfo info;
            client.deliver(&info);
        }
        _CallbackItem_NetworkEvent event;
        event.nEventCode = code;
        event.nFailure = reason;
        std::snprintf(event.szDetail, sizeof event.szDetail, "%s", words);
        client.deliver(&event);
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
    }

    testdoubles::FakeClientApi client;
    testdoubles::ManualMainQueue queue;
    testdoubles::RecordingAlerts alerts;
    std::unique_ptr<RootWindowController> root;
    FakeView* live = nullptr;
    FakeView* search = nullptr;
};

TEST_F(RootWindowTest, StartUpCreatesTheClientAndStartsTheLiveViewAfterTheDelay) {
    EXPECT_EQ(client.calls(), (std::vector<std::string>{"create", "setCallback"}));
    EXPECT_EQ(root->site().nState(), app::kStateIdle);
    EXPECT_EQ(root->currentView(), live);
    queue.advance(RootWindowController::kViewStartDelayMs - 1);
    EXPECT_EQ(live->started, 0);
    queue.advance(1);
    EXPECT_EQ(live->started, 1);
    // One "Window" menu, after the application menu.
    const QList<QAction*> menus = root->menuBar()->actions();
    ASSERT_GE(menus.size(), 2);
    EXPECT_EQ(menus.at(1)->text(), QString("Window"));
    int windowMenus = 0;
    for (QAction* a : menus) windowMenus += a->text() == "Window" ? 1 : 0;
    EXPECT_EQ(windowMenus, 1);
}

TEST_F(RootWindowTest, SwitchStopsTheOldViewAtOnceAndStartsTheNewOneLater) {
    queue.advance(RootWindowController::kViewStartDelayMs);
    for (int index : {2, -1, 0}) {  // out of range, or the view on screen: nothing
        root->SwapCurrentViewTo(index);
        EXPECT_EQ(root->currentView(), live) << index;
        EXPECT_EQ(live->stopped, 0) << index;
    }
    root->SwapCurrentViewTo(1);
    EXPECT_EQ(live->stopped, 1);
    EXPECT_EQ(root->currentView(), search);
    EXPECT_EQ(search->started, 0);
    queue.advance(RootWindowController::kViewStartDelayMs);
    EXPECT_EQ(search->started, 1);
}

TEST_F(RootWindowTest, SwitchingAgainWithinTheDelayCancelsThePendingStart) {
    queue.advance(RootWindowController::kViewStartDelayMs);
    root->SwapCurrentViewTo(1);
    queue.advance(100);
    root->SwapCurrentViewTo(0);
    queue.advance(2 * RootWindowController::kViewStartDelayMs);
    EXPECT_EQ(search->started, 0);
    EXPECT_EQ(search->stopped, 0);  // never started, so nothing to stop
    EXPECT_EQ(live->started, 2);
    EXPECT_EQ(queue.pendingDelayed(), 0u);
}

struct EventCase {
    int code;
    int stateAfter;
    std::vector<Alert> alerts;
    size_t disconnects;
};

TEST_F(RootWindowTest, NetworkEventsSetTheStateRaiseAlertsAndReachEveryReceiver) {
    const Alert connectFailed{"ERR_NETWORK", "ERR_CONNECT_ATTEMPTION_FAILURE", "OK",
                              "Check the address, port, user name and password."};
    const Alert lost{"ERR_NETWORK", "SERVER_DISCONNECTED", "OK", "Check the address, port, user name and password."};
    const std::vector<EventCase> cases = {
        {API_EVENT_MAIN_CONNECTED, app::kStateMainConnected, {}, 0},
        {API_EVENT_SETUP_CONNECTED, app::kStateSetup, {}, 0},
        {API_EVENT_MAIN_CONNECT_FAILED, app::kStateLive, {connectFailed}, 0},
        {API_EVENT_LIVE_CONNECT_FAILED, app::kStateLive, {lost}, 1},
        {API_EVENT_SEARCH_CONNECT_FAILED, app::kStateLive, {lost}, 1},
        {API_EVENT_SETUP_CONNECT_FAILED, app::kStateLive, {lost}, 1},
        {API_EVENT_LIVE_DISCONNECTED, app::kStateLive, {}, 0},
        {API_EVENT_SEARCH_DISCONNECTED, app::kStateLive, {}, 0},
        {API_EVENT_SETUP_CLOSED, app::kStateLive, {}, 0},
        {API_EVENT_SETUP_CLOSED_BY_DVR, app::kStateLive, {}, 0},
        {API_EVENT_MAIN_DISCONNECTED, app::kStateIdle, {}, 0},
    };
    Receiver first, second;
    root->site().AddEventRecver(&first);
    root->site().AddEventRecver(&second);
    root->site().AddEventRecver(&first);  // listed once
    for (const auto& c : cases) {
        root->site().setNState(app::kStateLive);
        alerts.shown.clear();
        client.clear();
        first.types.clear();
        client.deliverEvent(c.code);
        EXPECT_TRUE(alerts.shown.empty()) << c.code << ": alerts wait for the main queue";
        queue.runPosted();
        EXPECT_EQ(root->site().nState(), c.stateAfter) << c.code;
        EXPECT_EQ(alerts.shown, c.alerts) << c.code;
        EXPECT_EQ(client.count("disconnect"), c.disconnects) << c.code;
        EXPECT_EQ(first.types, std::vector<int>{API_CALLBACK_NETWORK_EVENT}) << c.code;
    }
    EXPECT_EQ(second.types.size(), cases.size());
    root->site().RemoveEventRecver(&second);
    Receiver unlisted;
    root->site().RemoveEventRecver(&unlisted);  // changes nothing
    client.deliverEvent(API_EVENT_LIVE_DISCONNECTED);
    EXPECT_EQ(first.types.size(), 2u);
    EXPECT_EQ(second.types.size(), cases.size());
    root->site().RemoveEventRecver(&first);
}

// A connection the user ends (Cancel while connecting, Disconnect) brings
// failures of its own, which are no news to him; the next connection's are.
TEST_F(RootWindowTest, FailuresOfAConnectionTheUserEndsRaiseNoAlert) {
    for (int code : {API_EVENT_MAIN_CONNECT_FAILED, API_EVENT_LIVE_CONNECT_FAILED, API_EVENT_SEARCH_CONNECT_FAILED,
                     API_EVENT_SETUP_CONNECT_FAILED}) {
        alerts.shown.clear();
        root->site().connectSite("Shop", 6, "192.0.2.1", 9010, "admin", "pw");
        EXPECT_FALSE(root->site().siteClosing()) << code;
        root->site().disconnectSite();
        EXPECT_TRUE(root->site().siteClosing()) << code;
        client.deliverEvent(code);
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
        EXPECT_TRUE(alerts.shown.empty()) << code;
        EXPECT_FALSE(root->site().siteClosing()) << code;

        root->site().connectSite("Shop", 6, "192.0.2.1", 9010, "admin", "pw");
        client.deliverEvent(code);
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
        EXPECT_EQ(alerts.shown.size(), 1u) << code;
    }
    // With no connection held there is no end to wait for.
    root->site().disconnectSite();
    EXPECT_FALSE(root->site().siteClosing());
    EXPECT_EQ(client.count("disconnect"), 5u + 2u * 3u);  // 5 by the user, 2 after each session failure
}

// A site the user did not end is lost, however the client tells it (the
// main session's end, or a session the DVR dropped before it): one alert
// names the site, and the whole site is disconnected. The user's own
// Disconnect raises nothing.
TEST_F(RootWindowTest, ASiteLostWithoutTheUserGivesOneAlertNamingIt) {
    const Alert lost{"ERR_NETWORK", "SERVER_DISCONNECTED", "OK",
                     "The connection to the site \"Shop\" was lost.\nCheck that the DVR is switched on and that the "
                     "network reaches it, then connect again."};
    struct LossCase {
        const char* name;
        std::vector<int> events;  // as the client reports them
        bool byUser;
        size_t disconnects;  // by the window, besides the user's
    };
    const std::vector<LossCase> cases = {
        {"main session ended", {API_EVENT_MAIN_DISCONNECTED}, false, 0},
        {"live session dropped", {API_EVENT_LIVE_DISCONNECTED, API_EVENT_MAIN_DISCONNECTED}, false, 1},
        {"search session dropped", {API_EVENT_SEARCH_DISCONNECTED, API_EVENT_MAIN_DISCONNECTED}, false, 1},
        {"both dropped",
         {API_EVENT_LIVE_DISCONNECTED, API_EVENT_SEARCH_DISCONNECTED, API_EVENT_MAIN_DISCONNECTED},
         false,
         2},
        {"user's disconnect", {API_EVENT_LIVE_DISCONNECTED, API_EVENT_MAIN_DISCONNECTED}, true, 0},
    };
    for (const LossCase& c : cases) {
        alerts.shown.clear();
        client.clear();
        root->site().connectSite("Shop", 6, "192.0.2.1", 9010, "admin", "pw");
        client.deliverEvent(API_EVENT_MAIN_CONNECTED);
        if (c.byUser) root->site().disconnectSite();
        for (int code : c.events) client.deliverEvent(code);
        queue.runPosted();
        EXPECT_EQ(root->site().nState(), app::kStateIdle) << c.name;
        EXPECT_EQ(alerts.shown, c.byUser ? std::vector<Alert>{} : std::vector<Alert>{lost}) << c.name;
        EXPECT_EQ(client.count("disconnect"), c.disconnects + (c.byUser ? 1 : 0)) << c.name;
    }
}

// A connection that was never made says its cause first, as the alert's
// message, whichever report brought it (the main connection's failure, or a
// session's where the back-end connects only with the session, as VeltroH
// does); below, the site, the back-end's own words, and last the advice that
// fits the cause. Only a DVR that went away while the connection was being
// made (a session's failure of no known cause) has lost it; a site that was
// up and fails to open a session is lost, with its cause.
TEST_F(RootWindowTest, AFailedConnectionsAlertOpensWithItsCause) {
    const QString site = "The connection to the site \"Shop\" (192.0.2.1, port 9010) could not be made.\n";
    const QString settings = "Check the address, port, user name and password.";
    const test_support::ScopedVariable config("XDG_CONFIG_HOME", "/cfg");
    const QString keyAdvice =
        "Give the key as 32 or 64 hexadecimal digits in the environment variable VELTROH_CREDENTIAL_KEY or in the "
        "file /cfg/DVRClient/veltroh-credential.key, then connect again.";
    const QString fullAdvice =
        "Close another connection to this DVR (another client or viewer), or wait a while, then connect again.";
    const char* keyWords = "no VeltroH credential key: set VELTROH_CREDENTIAL_KEY or write the key file /k";
    struct ReasonCase {
        int code;
        int32_t reason;
        const char* words;
        bool siteWasUp;
        QString message;
        QString detail;
    };
    const std::vector<ReasonCase> cases = {
        {API_EVENT_MAIN_CONNECT_FAILED, DIRA_FAILURE_UNKNOWN, "", false, "ERR_CONNECT_ATTEMPTION_FAILURE",
         site + settings},
        {API_EVENT_MAIN_CONNECT_FAILED, DIRA_FAILURE_LOGIN_REFUSED, "", false, "FAILURE_LOGIN_REFUSED",
         site + "Check the user name and password."},
        {API_EVENT_MAIN_CONNECT_FAILED, DIRA_FAILURE_UNREACHABLE, "", false, "FAILURE_UNREACHABLE",
         site + "Check the address and the port."},
        {API_EVENT_MAIN_CONNECT_FAILED, DIRA_FAILURE_HOST_NOT_FOUND, "", false, "FAILURE_HOST_NOT_FOUND",
         site + "Check the address."},
        {API_EVENT_MAIN_CONNECT_FAILED, DIRA_FAILURE_NO_ANSWER, "", false, "FAILURE_NO_ANSWER",
         site + "Check that the address and the port are the DVR's and that it is switched on."},
        // The back-end's words name the setting the advice names already.
        {API_EVENT_MAIN_CONNECT_FAILED, DIRA_FAILURE_CREDENTIAL_KEY, keyWords, false, "FAILURE_CREDENTIAL_KEY",
         site + keyAdvice},
        {API_EVENT_MAIN_CONNECT_FAILED, DIRA_FAILURE_SESSIONS_FULL, "", false, "FAILURE_CONNECTIONS_FULL",
         site + fullAdvice},
        {API_EVENT_MAIN_CONNECT_FAILED, DIRA_FAILURE_UNKNOWN, "the back-end's own words", false,
         "ERR_CONNECT_ATTEMPTION_FAILURE", site + "the back-end's own words\n" + settings},
        // A session's failure while connecting.
        {API_EVENT_LIVE_CONNECT_FAILED, DIRA_FAILURE_LOGIN_REFUSED, "code 3", false, "FAILURE_LOGIN_REFUSED",
         site + "code 3\nCheck the user name and password."},
        {API_EVENT_LIVE_CONNECT_FAILED, DIRA_FAILURE_UNREACHABLE, "", false, "FAILURE_UNREACHABLE",
         site + "Check the address and the port."},
        {API_EVENT_LIVE_CONNECT_FAILED, DIRA_FAILURE_HOST_NOT_FOUND, "", false, "FAILURE_HOST_NOT_FOUND",
         site + "Check the address."},
        {API_EVENT_SEARCH_CONNECT_FAILED, DIRA_FAILURE_NO_ANSWER, "", false, "FAILURE_NO_ANSWER",
         site + "Check that the address and the port are the DVR's and that it is switched on."},
        {API_EVENT_LIVE_CONNECT_FAILED, DIRA_FAILURE_CREDENTIAL_KEY, "", false, "FAILURE_CREDENTIAL_KEY",
         site + keyAdvice},
        {API_EVENT_LIVE_CONNECT_FAILED, DIRA_FAILURE_SESSIONS_FULL, "", false, "FAILURE_CONNECTIONS_FULL",
         site + fullAdvice},
        {API_EVENT_LIVE_CONNECT_FAILED, DIRA_FAILURE_UNKNOWN, "", false, "SERVER_DISCONNECTED",
         "The connection to the site \"Shop\" was lost while connecting.\n" + settings},
        // A session of a site that was up.
        {API_EVENT_SEARCH_CONNECT_FAILED, DIRA_FAILURE_NO_ANSWER, "", true, "SERVER_DISCONNECTED",
         "The connection to the site \"Shop\" was lost.\nThe DVR did not answer in time.\nCheck that the address "
         "and the port are the DVR's and that it is switched on."},
        {API_EVENT_SEARCH_CONNECT_FAILED, DIRA_FAILURE_UNKNOWN, "", true, "SERVER_DISCONNECTED",
         "The connection to the site \"Shop\" was lost.\nCheck that the DVR is switched on and that the network "
         "reaches it, then connect again."},
    };
    std::map<QString, QString> openings;  // each cause's first line, and the case that gave it
    for (const ReasonCase& c : cases) {
        const std::string name = std::to_string(c.code) + " " + std::to_string(c.reason) + " " + c.words;
        alerts.shown.clear();
        failConnection(c.code, c.reason, c.words, c.siteWasUp);
        EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_NETWORK", c.message, "OK", c.detail}})) << name;
        const QString opening = platform::Localized(c.message);
        EXPECT_NE(opening, c.message) << name << ": a text of its own";
        EXPECT_FALSE(opening.contains("Check")) << name << ": the message itself gives no advice";
        const bool lost = c.siteWasUp || c.message == "SERVER_DISCONNECTED";
        EXPECT_EQ(c.detail.contains("lost"), lost) << name;
        if (!c.siteWasUp && c.reason != DIRA_FAILURE_UNKNOWN) {
            const auto [seen, added] = openings.emplace(opening, c.detail);
            EXPECT_TRUE(added || seen->second.endsWith(c.detail.section('\n', -1))) << name << ": shared opening";
        }
    }
    EXPECT_EQ(openings.size(), 6u) << "one opening for each cause the client can tell";
}

// A missing or bad VeltroH credential key is said once, in the window's own
// words: the cause, the site, and one line of advice that names the variable
// and the file the key is read from (the configuration folder's, else none),
// whatever the back-end's own words say and whether the site was up or not.
TEST_F(RootWindowTest, TheMissingKeyAlertNamesTheVariableAndTheFileOnceEach) {
    const char* backEndWords =
        "no VeltroH credential key: set VELTROH_CREDENTIAL_KEY or write the key file "
        "/home/u/.config/DVRClient/veltroh-credential.key (key file: /home/u/.config/DVRClient/veltroh-credential.key)";
    struct Case {
        const char* name;
        const char* config;  // XDG_CONFIG_HOME
        const char* home;    // HOME
        int code;
        bool siteWasUp;
        QString file;  // named by the advice; none when empty
    };
    const Case cases[] = {
        {"configuration folder", "/cfg", "/home/u", API_EVENT_MAIN_CONNECT_FAILED, false,
         "/cfg/DVRClient/veltroh-credential.key"},
        {"home folder", nullptr, "/home/u", API_EVENT_LIVE_CONNECT_FAILED, false,
         "/home/u/.config/DVRClient/veltroh-credential.key"},
        {"a relative configuration folder is not taken", "cfg", "/home/u", API_EVENT_MAIN_CONNECT_FAILED, false,
         "/home/u/.config/DVRClient/veltroh-credential.key"},
        {"no folder", nullptr, nullptr, API_EVENT_MAIN_CONNECT_FAILED, false, QString()},
        {"site up", "/cfg", "/home/u", API_EVENT_SEARCH_CONNECT_FAILED, true, "/cfg/DVRClient/veltroh-credential.key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::ScopedVariable config("XDG_CONFIG_HOME", c.config);
        const test_support::ScopedVariable home("HOME", c.home);
        alerts.shown.clear();
        failConnection(c.code, DIRA_FAILURE_CREDENTIAL_KEY, backEndWords, c.siteWasUp);
        ASSERT_EQ(alerts.shown.size(), 1u);
        const Alert& alert = alerts.shown[0];
        const QString cause = platform::Localized("FAILURE_CREDENTIAL_KEY");
        const QString advice = c.file.isEmpty()
                                   ? QString(
                                         "Give the key as 32 or 64 hexadecimal digits in the environment variable "
                                         "VELTROH_CREDENTIAL_KEY, then connect again.")
                                   : QString(
                                         "Give the key as 32 or 64 hexadecimal digits in the environment variable "
                                         "VELTROH_CREDENTIAL_KEY or in the file %1, then connect again.")
                                         .arg(c.file);
        const QString site = c.siteWasUp
                                 ? QString("The connection to the site \"Shop\" was lost.\n") + cause
                                 : QString(
                                       "The connection to the site \"Shop\" (192.0.2.1, port 9010) could not be made.");
        EXPECT_EQ(alert, (Alert{"ERR_NETWORK", c.siteWasUp ? "SERVER_DISCONNECTED" : "FAILURE_CREDENTIAL_KEY", "OK",
                                site + "\n" + advice}));
        const QString said = platform::Localized(alert.message) + "\n" + alert.detail;
        EXPECT_EQ(said.count("VELTROH_CREDENTIAL_KEY"), 1) << said.toStdString();
        EXPECT_EQ(said.count("veltroh-credential.key"), c.file.isEmpty() ? 0 : 1) << said.toStdString();
        EXPECT_FALSE(said.contains("no VeltroH credential key")) << said.toStdString();
    }
}

// The back-end's own words fill their field without a NUL: the alert says
// them all and reads nothing beyond.
TEST_F(RootWindowTest, TheBackEndsWordsAreReadWithinTheirField) {
    root->site().connectSite("Shop", 6, "192.0.2.1", 9010, "admin", "pw");
    _CallbackItem_NetworkEvent event;
    event.nEventCode = API_EVENT_MAIN_CONNECT_FAILED;
    std::memset(event.szDetail, 'x', sizeof event.szDetail);
    client.deliver(&event);
    queue.runPosted();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].detail,
              "The connection to the site \"Shop\" (192.0.2.1, port 9010) could not be made.\n" +
                  QString(static_cast<qsizetype>(sizeof event.szDetail), 'x') + "\n" +
                  platform::Localized("ADVICE_SETTINGS"));
}

// What the user asks of a view the window does: the other view, or the end
// of the site's connection.
TEST_F(RootWindowTest, ViewsSayWhatTheUserAskedAndTheWindowDoesIt) {
    queue.advance(RootWindowController::kViewStartDelayMs);
    emit live->searchRequested();
    EXPECT_EQ(root->currentView(), search);
    EXPECT_EQ(live->stopped, 1);
    queue.advance(RootWindowController::kViewStartDelayMs);
    EXPECT_EQ(search->started, 1);
    emit search->liveRequested();
    EXPECT_EQ(root->currentView(), live);
    EXPECT_EQ(search->stopped, 1);

    root->site().connectSite("Shop", 6, "192.0.2.1", 9010, "admin", "pw");
    client.clear();
    emit live->disconnectRequested();
    EXPECT_EQ(client.calls(), std::vector<std::string>{"disconnect"});
    EXPECT_TRUE(root->site().siteClosing()) << "ended by the user: no alert will say so";
}

// A view hidden or not started yet when the site goes still ends in the
// disconnected screen: the root asks every view to follow the state after
// every disconnection and each view as it is shown.
TEST_F(RootWindowTest, TheViewOnScreenFollowsTheDisconnectionStartedOrNot) {
    queue.advance(RootWindowController::kViewStartDelayMs);
    EXPECT_EQ(live->followed, std::vector<int32_t>{app::kStateIdle});  // shown at start
    client.deliverEvent(API_EVENT_MAIN_CONNECTED);
    root->SwapCurrentViewTo(1);
    queue.advance(RootWindowController::kViewStartDelayMs);
    root->SwapCurrentViewTo(0);  // the live view's start is pending
    EXPECT_EQ(live->followed, (std::vector<int32_t>{app::kStateIdle, app::kStateMainConnected}));
    client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
    EXPECT_EQ(live->followed.size(), 2u);  // on the GUI thread only
    queue.runPosted();
    EXPECT_EQ(live->followed, (std::vector<int32_t>{app::kStateIdle, app::kStateMainConnected, app::kStateIdle}));
    EXPECT_EQ(live->started, 1);
    EXPECT_EQ(search->followed, (std::vector<int32_t>{app::kStateMainConnected, app::kStateIdle}));
}

TEST_F(RootWindowTest, SiteDescriptionIsKeptUntilTheMainDisconnection) {
    _CallbackItem_SiteInfo info;
    info._nDataSize = sizeof(info);
    info.dwChannelCount = 16;
    std::strcpy(info.Channels[3].szName, "Gate");
    client.deliver(&info);  // no receiver registered: only the root's state changes
    EXPECT_EQ(root->site().SiteInfo().dwChannelCount, 16);
    EXPECT_STREQ(root->site().SiteInfo().Channels[3].szName, "Gate");
    client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
    EXPECT_EQ(root->site().SiteInfo().dwChannelCount, 0);
    EXPECT_EQ(root->site().SiteInfo().Channels[3].szName[0], '\0');
}

TEST_F(RootWindowTest, HeapBlocksOfRecordsAreReleasedAfterForwarding) {
    // Leak checking catches a block that is not released.
    Receiver seen;
    root->site().AddEventRecver(&seen);
    _CallbackItem_AudioFrame audio;
    audio.pPCM = new uint8_t[320];
    audio.nPCMSize = 320;
    client.deliver(&audio);
    _CallbackItem_SearchExistEventDates dates;
    dates.pDates = new _DVR_SYSTEMTIME[3];
    client.deliver(&dates);
    _CallbackItem_SearchEventList events;
    events.pEvents = new _DVR_EVENT_LIST_ELEMENT[2];
    client.deliver(&events);
    _CallbackItem_SetupOSDImage image;
    image.pImage = new uint8_t[64];
    client.deliver(&image);
    EXPECT_EQ(seen.types, (std::vector<int>{API_CALLBACK_AUDIO_FRAME, API_CALLBACK_SEARCH_EXIST_EVENT_DATES,
                                            API_CALLBACK_SEARCH_EVENT_LIST, API_CALLBACK_SETUP_OSD_IMAGE}));
    root->site().RemoveEventRecver(&seen);
}

// Quitting never holds the GUI thread: with no site the window closes at
// once; with one, the disconnection is asked for and the window closes on
// the report of its end, or after the quit wait when none comes. Closing the
// window is the same quit. The client stops once, after.
TEST_F(RootWindowTest, QuitClosesTheWindowAtOnceOrOnTheSitesEndWithoutWaiting) {
    struct QuitCase {
        const char* name;
        bool connected;
        bool byClosingTheWindow;
        bool endReported;  // else the quit wait runs out
    };
    const QuitCase cases[] = {
        {"not connected", false, false, false},         {"not connected, window closed", false, true, false},
        {"connected, end reported", true, false, true}, {"connected, window closed, end reported", true, true, true},
        {"connected, no end", true, false, false},
    };
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        int quitReady = 0;
        QObject::connect(root.get(), &RootWindowController::quitReady, [&] { ++quitReady; });
        root->show();
        if (c.connected) {
            root->site().connectSite("Shop", 6, "192.0.2.1", 9010, "admin", "pw");
            client.deliverEvent(API_EVENT_MAIN_CONNECTED);
            queue.runPosted();
        }
        client.clear();
        if (c.byClosingTheWindow) {
            root->close();
        } else {
            root->requestQuit();
        }
        if (c.connected) {
            // Asked for, not waited for.
            EXPECT_EQ(client.calls(), std::vector<std::string>{"disconnect"});
            EXPECT_TRUE(root->isVisible());
            EXPECT_EQ(quitReady, 0);
            root->requestQuit();  // asked again: nothing more
            root->close();
            EXPECT_EQ(client.count("disconnect"), 1u);
            if (c.endReported) {
                client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
                EXPECT_EQ(quitReady, 0) << "on the GUI thread";
                queue.runPosted();
            } else {
                queue.advance(static_cast<int>(RootWindowController::kQuitDisconnectWait.count()) - 1);
                EXPECT_EQ(quitReady, 0);
                queue.advance(1);
            }
        }
        EXPECT_FALSE(root->isVisible());
        EXPECT_EQ(quitReady, 1);
        EXPECT_TRUE(alerts.shown.empty()) << "the user ended the connection";
        // A report after the quit changes nothing.
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
        queue.advance(static_cast<int>(RootWindowController::kQuitDisconnectWait.count()));
        EXPECT_EQ(quitReady, 1);
        EXPECT_TRUE(alerts.shown.empty());
        client.clear();
        root->shutDownClient();
        root->shutDownClient();  // once only
        EXPECT_EQ(client.calls(), std::vector<std::string>{"destroy"});
    }
}

// Stopped while a site is still connected (the quit wait ran out, or the
// event loop ended another way), the client is asked to disconnect and its
// own teardown ends the site; the window does not wait.
TEST_F(RootWindowTest, StoppingTheClientWithASiteConnectedLeavesItsEndToTheClient) {
    client.deliverEvent(API_EVENT_MAIN_CONNECTED);
    client.clear();
    root->shutDownClient();
    EXPECT_EQ(client.calls(), (std::vector<std::string>{"disconnect", "destroy"}));
    EXPECT_EQ(queue.pendingDelayed(), 0u);
}

}  // namespace
