#include "app/RootWindowController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <map>

#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "app/platform/Strings.h"

namespace app {

namespace {

// The "Window" menu is made once per process while its menu bar lives.
QPointer<QAction> g_windowMenuItem;

}  // namespace

QString AppBundleName() {
    static const QString name = QStringLiteral("DVR Client");
    return name;
}

RootWindowController::RootWindowController(platform::AppContext context, ViewFactory makeViews)
    : platform::RecordReceiver(context.queue, this, Record::SiteInfo | Record::NetworkEvents),
      m_context(context),
      m_makeViews(std::move(makeViews)) {
    m_TargetView = new QStackedWidget(this);
    setCentralWidget(m_TargetView);
}

RootWindowController::~RootWindowController() {
    // The client goes first: the views and child windows, which go with
    // this window, are called no more.
    shutDownClient();
    if (m_pendingStart != 0) m_context.queue.cancel(m_pendingStart);
    m_pCurrentView = nullptr;
    m_ViewsArr.clear();
}

void RootWindowController::start() {
    m_guiThread.bindToCurrentThread();
    m_guiThread.assertOnThread("RootWindowController::start");
    m_context.client.create();
    m_clientUp = true;
    m_context.client.setCallback(&RootWindowController::DIRAEventCallback, this);
    setWindowTitle(AppBundleName());
    buildMenus();
    m_ViewsArr = m_makeViews(*this, m_context, m_TargetView);
    for (MainViewController* view : m_ViewsArr) {
        m_TargetView->addWidget(view);
        // What the user asks of a view, the window does.
        connect(view, &MainViewController::liveRequested, this, [this] { SwapCurrentViewTo(kLiveView); });
        connect(view, &MainViewController::searchRequested, this, [this] { SwapCurrentViewTo(kSearchView); });
        connect(view, &MainViewController::disconnectRequested, this, &RootWindowController::disconnectSite);
    }
    m_nState = kStateIdle;
    m_pCurrentView = nullptr;
    SwapCurrentViewTo(kLiveView);
    // The default size gives every view what it prefers, the movie zone its
    // reference size, where the screen has room. From there the window can
    // grow, shrink and be maximised.
    const QScreen* shownOn = screen();
    resize(StartSize(sizeHint(), minimumSizeHint(),
                     shownOn != nullptr ? shownOn->availableGeometry() : QRect(QPoint(0, 0), sizeHint())));
}

void RootWindowController::buildMenus() {
    const QString name = AppBundleName();
    QMenuBar* bar = menuBar();
    if (bar->actions().isEmpty()) {
        QMenu* appMenu = bar->addMenu(name);
        QAction* about = appMenu->addAction(platform::Localized("ABOUT_APP").arg(name));
        about->setEnabled(false);
        appMenu->addAction(platform::Localized("HIDE_APP").arg(name), this, &QWidget::showMinimized);
        appMenu->addSeparator();
        appMenu->addAction(platform::Localized("QUIT_APP").arg(name), QKeySequence::Quit, this,
                           &RootWindowController::requestQuit);
        QAction* help = appMenu->addAction(platform::Localized("HELP_APP").arg(name));
        help->setEnabled(false);
    }
    if (g_windowMenuItem.isNull()) {
        auto* windowMenu = new QMenu(platform::Localized("WINDOW"), bar);
        windowMenu->addAction(name, this, &RootWindowController::SelectActiveMenu);
        const QList<QAction*> actions = bar->actions();
        QAction* before = actions.size() > 1 ? actions.at(1) : nullptr;
        g_windowMenuItem = bar->insertMenu(before, windowMenu);
    }
}

void RootWindowController::DIRAEventCallback(_APICallbackItem* item, void* context) {
    static_cast<RootWindowController*>(context)->setReceivedData(item);
}

void RootWindowController::setNState(int32_t state) { m_nState = state; }

_CallbackItem_SiteInfo RootWindowController::SiteInfo() const {
    LocalMutex lock(m_siteInfoMutex);
    return m_SiteInfo;
}

void RootWindowController::setSiteInfo(const _CallbackItem_SiteInfo& info) {
    LocalMutex lock(m_siteInfoMutex);
    m_SiteInfo = info;
}

int32_t RootWindowController::connectedSiteIndex() const {
    m_guiThread.assertOnThread("RootWindowController::connectedSiteIndex");
    return m_connectedSiteIndex;
}

void RootWindowController::setConnectedSiteIndex(int32_t index) {
    m_guiThread.assertOnThread("RootWindowController::setConnectedSiteIndex");
    m_connectedSiteIndex = index;
}

void RootWindowController::setQuitDisconnectWait(std::chrono::milliseconds wait) {
    m_guiThread.assertOnThread("RootWindowController::setQuitDisconnectWait");
    m_quitDisconnectWait = wait;
}

void RootWindowController::connectSite(const QString& siteName, int modelId, const std::string& host, int port,
                                       const std::string& user, const std::string& password) {
    m_guiThread.assertOnThread("RootWindowController::connectSite");
    {
        LocalMutex lock(m_siteInfoMutex);
        m_siteName = siteName;
        m_siteAddress = QString::fromStdString(host);
        m_sitePort = port;
    }
    m_userEnded = false;
    m_alerted = false;
    m_siteUp = false;
    m_siteHeld = true;
    m_context.client.connect(modelId, host, port, user, password);
}

void RootWindowController::disconnectSite() {
    // Only a connection still held has an end to come; marking any other
    // would leave siteClosing() set for good.
    if (m_siteHeld.load()) m_userEnded = true;
    m_context.client.disconnect();
}

void RootWindowController::alertOnce(const QString& messageKey, const QString& detail) {
    // Once per held connection: its session losses and its end say one thing.
    if (m_alerted.exchange(true) && m_siteHeld.load()) return;
    LocalMutex lock(m_alertMutex);
    m_alertsDue.push_back({messageKey, detail});
}

QSize StartSize(const QSize& preferred, const QSize& minimum, const QRect& available) {
    // Room for a title bar and borders, which are not known before the window is shown.
    static constexpr QSize kFrameAllowance(16, 48);
    const QSize room = (available.size() - kFrameAllowance).expandedTo(QSize(0, 0));
    return preferred.boundedTo(room).expandedTo(minimum);
}

namespace {

// The texts of each reason the back-ends tell apart: what it means and what to do.
struct ReasonTexts {
    const char* cause;
    const char* advice;
};
const std::map<int32_t, ReasonTexts>& ReasonKeys() {
    static const std::map<int32_t, ReasonTexts> keys = {
        {DIRA_FAILURE_LOGIN_REFUSED, {"FAILURE_LOGIN_REFUSED", "ADVICE_LOGIN"}},
        {DIRA_FAILURE_UNREACHABLE, {"FAILURE_UNREACHABLE", "ADVICE_ADDRESS_AND_PORT"}},
        {DIRA_FAILURE_HOST_NOT_FOUND, {"FAILURE_HOST_NOT_FOUND", "ADVICE_ADDRESS"}},
        {DIRA_FAILURE_NO_ANSWER, {"FAILURE_NO_ANSWER", "ADVICE_NO_ANSWER"}},
        {DIRA_FAILURE_CREDENTIAL_KEY, {"FAILURE_CREDENTIAL_KEY", "ADVICE_CREDENTIAL_KEY"}},
    };
    return keys;
}

// The lines that say something, one under the other.
QString Lines(std::initializer_list<QString> lines) {
    QStringList said;
    for (const QString& line : lines) {
        if (!line.isEmpty()) said.append(line);
    }
    return said.join(QLatin1Char('\n'));
}

}  // namespace

QString ConnectFailureText(int32_t reason, const std::string& detail) {
    const auto key = ReasonKeys().find(reason);
    const QString words = QString::fromStdString(detail).trimmed();
    return Lines({key != ReasonKeys().end() ? platform::Localized(key->second.cause) : QString(), words});
}

QString FailureAdvice(int32_t reason, bool wasConnected) {
    const auto key = ReasonKeys().find(reason);
    if (key != ReasonKeys().end()) return platform::Localized(key->second.advice);
    return platform::Localized(wasConnected ? "ADVICE_LOST" : "ADVICE_SETTINGS");
}

QString CredentialKeyPlaces() {
    const std::string file = VrH::CredentialKeyFilePath();
    return platform::Localized("CREDENTIAL_KEY_PLACES")
        .arg(QString::fromLatin1(VrH::kCredentialKeyEnvironment),
             file.empty() ? platform::Localized("CREDENTIAL_KEY_NO_FOLDER").arg(VrH::kCredentialKeyFileName)
                          : QString::fromStdString(file));
}

void RootWindowController::siteInfoTaken(const _CallbackItem_SiteInfo& info) {
    setSiteInfo(info);
    m_siteUp = true;
}

void RootWindowController::alertFailure(int32_t code, int32_t reason, const std::string& detail) {
    QString name, address;
    int port = 0;
    {
        LocalMutex lock(m_siteInfoMutex);
        name = m_siteName;
        address = m_siteAddress;
        port = m_sitePort;
    }
    const auto key = ReasonKeys().find(reason);
    const bool known = key != ReasonKeys().end();
    // The key is read by the back-end, which names it in its own terms: the
    // window says where it is read from in its own.
    const QString words = reason == DIRA_FAILURE_CREDENTIAL_KEY ? CredentialKeyPlaces()
                                                                : QString::fromStdString(detail).trimmed();
    if (m_siteUp.load()) {
        // A session of a site that was up failed to open: the site is lost.
        alertOnce("SERVER_DISCONNECTED", Lines({name.isEmpty() ? QString() : platform::Localized("SITE_LOST").arg(name),
                                                known ? platform::Localized(key->second.cause) : QString(), words,
                                                FailureAdvice(reason, true)}));
        return;
    }
    // The connection was never made: the alert opens with its cause. Only a
    // DVR that went away while it was being made (a session's failure of no
    // known cause) has lost it.
    QString message = "ERR_CONNECT_ATTEMPTION_FAILURE";
    QString site = name.isEmpty() ? QString() : platform::Localized("SITE_NOT_CONNECTED").arg(name, address).arg(port);
    if (known) {
        message = key->second.cause;
    } else if (code != API_EVENT_MAIN_CONNECT_FAILED) {
        message = "SERVER_DISCONNECTED";
        site = name.isEmpty() ? QString() : platform::Localized("SITE_LOST_CONNECTING").arg(name);
    }
    alertOnce(message, Lines({site, words, FailureAdvice(reason, false)}));
}

void RootWindowController::networkEventTaken(const platform::NetworkEvent& event) {
    // A failure or loss the user caused by ending the connection is no news to him.
    const bool byUser = m_userEnded.load();
    const bool held = m_siteHeld.load();
    const auto siteName = [this] {
        LocalMutex lock(m_siteInfoMutex);
        return m_siteName;
    };
    const auto siteLost = [&] {
        alertOnce("SERVER_DISCONNECTED",
                  Lines({platform::Localized("SITE_LOST").arg(siteName()), FailureAdvice(DIRA_FAILURE_UNKNOWN, true)}));
    };
    switch (event.code) {
        case API_EVENT_MAIN_CONNECTED:
            setNState(kStateMainConnected);
            break;
        case API_EVENT_MAIN_DISCONNECTED:
            if (held && !byUser) siteLost();
            setSiteInfo(_CallbackItem_SiteInfo());
            setNState(kStateIdle);
            m_siteUp = false;
            m_siteHeld = false;
            m_userEnded = false;
            m_alerted = false;
            break;
        case API_EVENT_LIVE_DISCONNECTED:
        case API_EVENT_SEARCH_DISCONNECTED:
            // The DVR dropped a session: the site is gone, and is disconnected
            // as a whole, as after a failed session.
            if (!held || byUser) break;
            siteLost();
            m_context.client.disconnect();
            break;
        case API_EVENT_SETUP_CONNECTED:
            setNState(kStateSetup);
            break;
        case API_EVENT_MAIN_CONNECT_FAILED:
            m_siteHeld = false;
            m_userEnded = false;
            if (!byUser) alertFailure(event.code, event.failure, event.detail);
            m_alerted = false;
            break;
        case API_EVENT_LIVE_CONNECT_FAILED:
        case API_EVENT_SEARCH_CONNECT_FAILED:
        case API_EVENT_SETUP_CONNECT_FAILED:
            m_context.client.disconnect();
            if (!byUser) alertFailure(event.code, event.failure, event.detail);
            break;
        default:
            break;
    }
}

void RootWindowController::networkEventReceived(const platform::NetworkEvent& event) {
    m_guiThread.assertOnThread("RootWindowController::networkEventReceived");
    std::deque<Alert> alerts;
    {
        LocalMutex lock(m_alertMutex);
        alerts.swap(m_alertsDue);
    }
    for (const Alert& alert : alerts) m_context.alerts.show("ERR_NETWORK", alert.messageKey, "OK", alert.detail);
    // Every view, shown, hidden or not started yet, lands in its
    // disconnected screen.
    if (event.code == API_EVENT_MAIN_DISCONNECTED) {
        for (MainViewController* view : m_ViewsArr) view->FollowConnectionState();
    }
    if (event.code == API_EVENT_MAIN_DISCONNECTED || event.code == API_EVENT_MAIN_CONNECT_FAILED) {
        emit m_notices.connectionEnded();
        if (m_quit == Quit::Disconnecting) finishQuit();
    }
}

void RootWindowController::setReceivedData(_APICallbackItem* item) {
    if (item == nullptr) return;
    // The record's heap block, released once every receiver has had it.
    const platform::RecordPayload payload(item);
    // The window's own state first.
    platform::RecordReceiver::setReceivedData(item);
    // Receivers are called without the lock, so that none of them can hold up
    // a decoder thread (which delivers with its decoder lock held) behind a
    // receiver list change or another record. Receivers live until the client
    // has been stopped.
    std::vector<platform::IEventReceiver*> receivers;
    {
        LocalMutex lock(m_Lock);
        receivers = m_EventRecverArr;
    }
    for (platform::IEventReceiver* receiver : receivers) receiver->setReceivedData(item);
}

void RootWindowController::AddEventRecver(platform::IEventReceiver* receiver) {
    LocalMutex lock(m_Lock);
    if (std::find(m_EventRecverArr.begin(), m_EventRecverArr.end(), receiver) == m_EventRecverArr.end()) {
        m_EventRecverArr.push_back(receiver);
    }
}

void RootWindowController::RemoveEventRecver(platform::IEventReceiver* receiver) {
    LocalMutex lock(m_Lock);
    const auto it = std::find(m_EventRecverArr.begin(), m_EventRecverArr.end(), receiver);
    if (it != m_EventRecverArr.end()) m_EventRecverArr.erase(it);
}

MainViewController* RootWindowController::currentView() const {
    m_guiThread.assertOnThread("RootWindowController::currentView");
    return m_pCurrentView;
}

MainViewController* RootWindowController::viewAt(size_t index) const {
    m_guiThread.assertOnThread("RootWindowController::viewAt");
    return index < m_ViewsArr.size() ? m_ViewsArr[index] : nullptr;
}

void RootWindowController::SwapCurrentViewTo(int index) {
    m_guiThread.assertOnThread("RootWindowController::SwapCurrentViewTo");
    if (static_cast<unsigned>(index) >= m_ViewsArr.size()) return;
    MainViewController* next = m_ViewsArr[static_cast<size_t>(index)];
    if (next == m_pCurrentView) return;
    // A view left within the start delay never started: its start is
    // dropped and there is nothing to shut down.
    const bool currentStarted = m_pendingStart == 0;
    if (m_pendingStart != 0) {
        m_context.queue.cancel(m_pendingStart);
        m_pendingStart = 0;
    }
    if (m_pCurrentView != nullptr && currentStarted) m_pCurrentView->ShutDown();
    m_TargetView->setCurrentWidget(next);
    // A view shown again may still show a site lost while it was hidden.
    next->FollowConnectionState();
    m_pendingStart = m_context.queue.postDelayed(this, kViewStartDelayMs, [this, next] {
        m_guiThread.assertOnThread("RootWindowController: a view's start");
        m_pendingStart = 0;
        next->StartUp();
    });
    m_pCurrentView = next;
}

void RootWindowController::SelectActiveMenu() {
    showNormal();
    raise();
    activateWindow();
}

void RootWindowController::closeEvent(QCloseEvent* event) {
    m_guiThread.assertOnThread("RootWindowController::closeEvent");
    // Closing the main window quits, once a connected site has been let go.
    if (m_quit == Quit::Running) beginQuit();
    if (m_quit != Quit::Done) {
        event->ignore();
        return;
    }
    // Every other window closes with it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && w->isVisible()) w->close();
    }
    QMainWindow::closeEvent(event);
    if (!m_quitSaid) {
        m_quitSaid = true;
        emit quitReady();
    }
}

void RootWindowController::requestQuit() {
    m_guiThread.assertOnThread("RootWindowController::requestQuit");
    if (m_quit != Quit::Running) return;
    beginQuit();
    if (m_quit == Quit::Done) close();
}

void RootWindowController::beginQuit() {
    if (m_nState.load() <= kStateIdle) {
        m_quit = Quit::Done;
        return;
    }
    // The end is reported through the main queue like any other record; the
    // timer covers a DVR or client that never reports it.
    m_quit = Quit::Disconnecting;
    disconnectSite();
    m_quitTimer = m_context.queue.postDelayed(this, static_cast<int>(m_quitDisconnectWait.count()), [this] {
        m_guiThread.assertOnThread("RootWindowController: the quit wait");
        m_quitTimer = 0;
        finishQuit();
    });
}

void RootWindowController::finishQuit() {
    if (m_quit != Quit::Disconnecting) return;
    m_quit = Quit::Done;
    if (m_quitTimer != 0) {
        m_context.queue.cancel(m_quitTimer);
        m_quitTimer = 0;
    }
    close();
}

void RootWindowController::shutDownClient() {
    m_guiThread.assertOnThread("RootWindowController::shutDownClient");
    if (!m_clientUp) return;
    m_clientUp = false;
    if (m_pendingStart != 0) {
        m_context.queue.cancel(m_pendingStart);
        m_pendingStart = 0;
    }
    if (m_quitTimer != 0) {
        m_context.queue.cancel(m_quitTimer);
        m_quitTimer = 0;
    }
    // The client's teardown disconnects a site still held and waits for its
    // end within its own bound; it joins every client thread, so none runs on
    // into static destruction or reports to a window gone.
    if (m_nState.load() > kStateIdle) disconnectSite();
    m_context.client.destroy();
}

}  // namespace app
