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
    : m_context(context), m_makeViews(std::move(makeViews)), m_session(context) {
    m_TargetView = new QStackedWidget(this);
    setCentralWidget(m_TargetView);
    connect(&m_session.records(), &platform::RecordReceiver::networkEventReceived, this,
            &RootWindowController::networkEventReceived);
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
    m_context.client.setCallback(&SiteSession::Callback, &m_session);
    setWindowTitle(AppBundleName());
    buildMenus();
    m_ViewsArr = m_makeViews(m_session, m_context, m_TargetView);
    for (MainViewController* view : m_ViewsArr) {
        m_TargetView->addWidget(view);
        // What the user asks of a view, the window does.
        connect(view, &MainViewController::liveRequested, this, [this] { SwapCurrentViewTo(kLiveView); });
        connect(view, &MainViewController::searchRequested, this, [this] { SwapCurrentViewTo(kSearchView); });
        connect(view, &MainViewController::disconnectRequested, this, [this] { m_session.disconnectSite(); });
    }
    m_session.setNState(kStateIdle);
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

void RootWindowController::setQuitDisconnectWait(std::chrono::milliseconds wait) {
    m_guiThread.assertOnThread("RootWindowController::setQuitDisconnectWait");
    m_quitDisconnectWait = wait;
}

QSize StartSize(const QSize& preferred, const QSize& minimum, const QRect& available) {
    // Room for a title bar and borders, which are not known before the window is shown.
    static constexpr QSize kFrameAllowance(16, 48);
    const QSize room = (available.size() - kFrameAllowance).expandedTo(QSize(0, 0));
    return preferred.boundedTo(room).expandedTo(minimum);
}

void RootWindowController::networkEventReceived(const platform::NetworkEvent& event) {
    m_guiThread.assertOnThread("RootWindowController::networkEventReceived");
    for (const SiteAlert& alert : m_session.takeAlertsDue()) {
        m_context.alerts.show("ERR_NETWORK", alert.messageKey, "OK", alert.detail);
    }
    // Every view, shown, hidden or not started yet, lands in its
    // disconnected screen.
    if (event.code == API_EVENT_MAIN_DISCONNECTED) {
        for (MainViewController* view : m_ViewsArr) view->FollowConnectionState();
    }
    if (event.code == API_EVENT_MAIN_DISCONNECTED || event.code == API_EVENT_MAIN_CONNECT_FAILED) {
        emit m_session.notices().connectionEnded();
        if (m_quit == Quit::Disconnecting) finishQuit();
    }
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
    // The keyboard begins where the view's work does, not on a control of
    // the view left (which Qt would pass it on from).
    next->focusStart();
    m_pendingStart = m_context.queue.postDelayed(this, kViewStartDelayMs, [this, next] {
        m_guiThread.assertOnThread("RootWindowController: a view's start");
        m_pendingStart = 0;
        next->StartUp();
    });
    m_pCurrentView = next;
}

bool RootWindowController::connectSiteNamed(const QString& name) {
    m_guiThread.assertOnThread("RootWindowController::connectSiteNamed");
    MainViewController* live = viewAt(kLiveView);
    return live != nullptr && live->connectSiteNamed(name);
}

void RootWindowController::SelectActiveMenu() {
    showNormal();
    raise();
    activateWindow();
}

void RootWindowController::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The style draws the focus once the keyboard has moved it (a show
    // forgets that); the window starts with the focus where the keyboard
    // begins, and shows it there.
    setAttribute(Qt::WA_KeyboardFocusChange);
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
    if (m_session.nState() <= kStateIdle) {
        m_quit = Quit::Done;
        return;
    }
    // The end is reported through the main queue like any other record; the
    // timer covers a DVR or client that never reports it.
    m_quit = Quit::Disconnecting;
    m_session.disconnectSite();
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
    if (m_session.nState() > kStateIdle) m_session.disconnectSite();
    m_context.client.destroy();
}

}  // namespace app
