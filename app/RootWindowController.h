#pragma once

// The main window: starts the client, shows the network alerts, switches
// between the live and the search view, the pages of its stack, as the
// views ask, and quits. The held connection's state and the forwarding of
// the client's records to the windows are its SiteSession's (site()),
// which the client calls on its own threads; the window acts on what the
// session hands to the GUI thread.
//
// Threads: the GUI thread's (m_guiThread), every call.
//
// The views and child windows are the window's children and go with it,
// after the client has been stopped: no record reaches a receiver then.

#include <QMainWindow>

#include <chrono>
#include <functional>
#include <vector>

#include "app/MainViewController.h"
#include "app/SiteSession.h"
#include "app/platform/AppContext.h"
#include "basekit/thread/OwnerThread.h"

class QStackedWidget;

namespace app {

// The program's name in titles and menus.
QString AppBundleName();

// The window's size at start: the size it prefers, within the screen's
// available area less room for the window manager's frame (a scaled screen
// may offer fewer points than the views prefer), never below its minimum.
QSize StartSize(const QSize& preferred, const QSize& minimum, const QRect& available);

class RootWindowController final : public QMainWindow {
    Q_OBJECT
public:
    // Makes the views as children of parent, the window's stack, over the
    // window's site and platform.
    using ViewFactory = std::function<std::vector<MainViewController*>(SiteConnection& site,
                                                                       platform::AppContext context, QWidget* parent)>;

    // A view started this long after it is switched to.
    static constexpr int kViewStartDelayMs = 500;
    // Quitting waits at most this long for a connected site's disconnection
    // before the window closes all the same.
    static constexpr std::chrono::milliseconds kQuitDisconnectWait{4000};

    // makeViews: the live view (kLiveView) and the search view (kSearchView)
    // (MainViews makes the program's own).
    RootWindowController(platform::AppContext context, ViewFactory makeViews);
    ~RootWindowController() override;

    // Creates the client, registers the callback, builds the views, shows
    // the live view and takes the size the views ask for.
    void start();

    // The held connection, which the views are given.
    SiteSession& site() { return m_session; }

    // Shows the view of that index (a MainViewIndex); any other does nothing.
    void SwapCurrentViewTo(int index);
    void SelectActiveMenu();

    // Connects the saved site of that name as a person does with the live
    // view's Connect button: the connection dialog shows the site selected
    // and connects it. False, after an alert that says so, when no saved
    // site has that name.
    bool connectSiteNamed(const QString& name);

    // The user quits (the Quit menu item, closing the window, a quit
    // signal). With no site connected the window closes at once; with one,
    // the site's disconnection is queued and the window closes on the report
    // of its end or after the quit wait, whichever comes first. The GUI
    // thread never waits for the site. Once the window has closed,
    // quitReady() is emitted. Later calls do nothing.
    void requestQuit();

    // Stops the client: a site still connected is disconnected, and the
    // client's own teardown joins every thread of it. After the event loop
    // has ended (or from the destructor). Runs once; later calls do nothing.
    void shutDownClient();

    // Tests shorten the quit wait.
    void setQuitDisconnectWait(std::chrono::milliseconds wait);

    MainViewController* currentView() const;
    MainViewController* viewAt(size_t index) const;

signals:
    // The window has closed for the quit: the program may end its event loop.
    void quitReady();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    // A network event the session has taken: its alerts, the views, the quit.
    void networkEventReceived(const platform::NetworkEvent& event);
    // Quit::Done at once with no site connected, else Quit::Disconnecting.
    void beginQuit() REQUIRES(m_guiThread);
    // The connected site's end, or the quit wait, has come: the window closes.
    void finishQuit() REQUIRES(m_guiThread);

    enum class Quit {
        Running,
        Disconnecting,  // the quit waits for the connected site's end
        Done,           // the window closes, or has closed, for the quit
    };

    platform::AppContext m_context;
    ViewFactory m_makeViews;
    OwnerThread m_guiThread;
    SiteSession m_session;
    QStackedWidget* m_TargetView = nullptr;                               // the views' stack
    std::vector<MainViewController*> m_ViewsArr GUARDED_BY(m_guiThread);  // pages of m_TargetView
    MainViewController* m_pCurrentView GUARDED_BY(m_guiThread) = nullptr;
    // The current view's start, not run yet.
    platform::IMainQueue::DelayedId m_pendingStart GUARDED_BY(m_guiThread) = 0;
    std::chrono::milliseconds m_quitDisconnectWait GUARDED_BY(m_guiThread) = kQuitDisconnectWait;
    Quit m_quit GUARDED_BY(m_guiThread) = Quit::Running;
    platform::IMainQueue::DelayedId m_quitTimer GUARDED_BY(m_guiThread) = 0;
    bool m_quitSaid GUARDED_BY(m_guiThread) = false;  // quitReady() emitted
    bool m_clientUp GUARDED_BY(m_guiThread) = false;
};

}  // namespace app
