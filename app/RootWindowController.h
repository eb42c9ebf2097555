#pragma once

// The main window: starts the client, receives every callback record,
// keeps the connection state and the connected site's description, shows
// the network alerts, forwards records to the registered receivers and
// switches between the live and the search view, the pages of its stack.
//
// Threads: records arrive on the client's threads (setReceivedData); the
// receiver list, the site description and the state are shared with them
// under the locks named on each member. Everything else, and every call
// but setReceivedData and the getters of the shared state, is the GUI
// thread's.
//
// The views and child windows are the window's children and go with it,
// after the client has been stopped: no record reaches a receiver then.

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/EventReceiver.h"
#include "app/platform/AppContext.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"

class QAction;
class QStackedWidget;

namespace app {

// Connection states. kStateLive and kStateSearch say which view's site
// description came last; which session's pictures come at all is the
// client's to say (its viewing mode, set by opening a session), not these.
enum RootState : int32_t {
    kStateIdle = 0,
    kStateMainConnected = 1,
    kStateLive = 2,
    kStateSearch = 3,
    kStateSetup = 4,
};

// The program's name in titles and menus.
QString AppBundleName();

// The window's size at start: the size it prefers, within the screen's
// available area less room for the window manager's frame (a scaled screen
// may offer fewer points than the views prefer), never below its minimum.
QSize StartSize(const QSize& preferred, const QSize& minimum, const QRect& available);

// Why a connection failed: what the reason (an eDIRAConnectFailure) means and
// the back-end's own words, a line each; empty when neither says anything.
QString ConnectFailureText(int32_t reason, const char* detail);

// What the user can do about a failure: the advice that fits its reason (an
// eDIRAConnectFailure). Without a reason, a site lost once connected has
// gone away, and a connection that was never made has a setting to check.
QString FailureAdvice(int32_t reason, bool wasConnected);

class RootWindowController : public QMainWindow, public IEventReceiver {
public:
    // Makes the views as children of parent, the window's stack.
    using ViewFactory = std::function<std::vector<MainViewController*>(RootWindowController&, QWidget* parent)>;

    // A view started this long after it is switched to.
    static constexpr int kViewStartDelayMs = 500;
    // Quitting waits at most this long for the site's disconnection, so that
    // the whole quit, stopping the client included, stays within about 5 s.
    static constexpr std::chrono::milliseconds kQuitDisconnectWait{4000};

    // makeViews: the live view (index 0) and the search view (index 1)
    // (MainViews makes the program's own).
    RootWindowController(platform::AppContext context, ViewFactory makeViews);
    ~RootWindowController() override;

    // Creates the client, registers the callback, builds the views, shows
    // the live view and takes the size the views ask for.
    void start();

    void setReceivedData(_APICallbackItem* item) override;
    // Any thread. A receiver is removed before it goes, or goes with this
    // window.
    void AddEventRecver(IEventReceiver* receiver);
    void RemoveEventRecver(IEventReceiver* receiver);
    void SwapCurrentViewTo(int index);
    void SelectActiveMenu();

    _CallbackItem_SiteInfo SiteInfo() const;
    void setSiteInfo(const _CallbackItem_SiteInfo& info);
    int32_t nState() const { return m_nState.load(); }
    void setNState(int32_t state);
    int32_t connectedSiteIndex() const { return m_connectedSiteIndex; }

    // Connects the site (siteName: how the alerts name it); the connection
    // is held until its end (a failed connection or the disconnection) is
    // reported.
    void connectSite(const QString& siteName, int modelId, const std::string& host, int port, const std::string& user,
                     const std::string& password);
    // The user ends the held connection, connected or still connecting: no
    // failure alert is raised for it.
    void disconnectSite();
    // True from disconnectSite() until the end of that connection is reported.
    bool siteClosing() const { return m_userEnded.load(); }
    void setConnectedSiteIndex(int32_t index) { m_connectedSiteIndex = index; }

    // The quit path: disconnects a connected site, waits for its
    // disconnection up to kQuitDisconnectWait, then stops the client and
    // every thread of it. Runs once; later calls do nothing.
    void shutDownClient();

    // Tests shorten the quit wait.
    void setQuitDisconnectWait(std::chrono::milliseconds wait) { m_quitDisconnectWait = wait; }

    MainViewController* currentView() const { return m_pCurrentView; }
    MainViewController* viewAt(size_t index) const;
    platform::AppContext& context() { return m_context; }
    // Aborts when called off the GUI thread, naming what.
    void assertOnGuiThread(const char* what) const { m_guiThread.assertOnThread(what); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static void DIRAEventCallback(_APICallbackItem* item, void* context);
    void buildMenus();
    void networkEvent(const _CallbackItem_NetworkEvent& event);
    // The held site is gone without the user asking: one alert per connection.
    void alertOnce(const QString& messageKey, const QString& detail);

    platform::AppContext m_context;
    ViewFactory m_makeViews;
    OwnerThread m_guiThread;
    QStackedWidget* m_TargetView = nullptr;       // the views' stack
    std::vector<MainViewController*> m_ViewsArr;  // pages of m_TargetView
    Mutex m_Lock;
    std::vector<IEventReceiver*> m_EventRecverArr GUARDED_BY(m_Lock);
    MainViewController* m_pCurrentView = nullptr;
    platform::IMainQueue::DelayedId m_pendingStart = 0;  // the current view's start, not run yet
    std::chrono::milliseconds m_quitDisconnectWait = kQuitDisconnectWait;
    std::atomic<int32_t> m_nState{kStateIdle};
    std::atomic<bool> m_siteHeld{false};   // from connectSite() until the connection's end
    std::atomic<bool> m_userEnded{false};  // the held connection is being ended by the user
    std::atomic<bool> m_alerted{false};    // the held connection's failure or loss has been said
    int32_t m_connectedSiteIndex = 0;
    mutable Mutex m_siteInfoMutex;
    _CallbackItem_SiteInfo m_SiteInfo GUARDED_BY(m_siteInfoMutex);
    QString m_siteName GUARDED_BY(m_siteInfoMutex);  // the held connection's site
    // m_nState is written under m_stateMutex and signalled by m_stateChanged
    // (quit waits for idle); read without it.
    Mutex m_stateMutex;
    Condition m_stateChanged{&m_stateMutex};
    bool m_clientUp = false;
};

}  // namespace app
