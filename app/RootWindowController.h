#pragma once

// The main window: starts the client, receives every callback record,
// keeps the connection state and the connected site's description (the
// SiteConnection the other windows see), shows the network alerts, forwards
// records to the registered receivers and switches between the live and
// the search view, the pages of its stack, as the views ask.
//
// Threads: records arrive on the client's threads (setReceivedData, the
// "taken" hooks); the receiver list, the site description and the alerts on
// their way to the GUI thread are shared with them under the locks named on
// each member, the state flags are atomic. The GUI thread's own members are guarded by
// m_guiThread; every other call is the GUI thread's too, but for the
// getters and setters of the shared state.
//
// The views and child windows are the window's children and go with it,
// after the client has been stopped: no record reaches a receiver then.

#include <QMainWindow>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/MainViewController.h"
#include "app/SiteState.h"
#include "app/platform/AppContext.h"
#include "app/platform/RecordReceiver.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"

class QStackedWidget;

namespace app {

// The program's name in titles and menus.
QString AppBundleName();

// The window's size at start: the size it prefers, within the screen's
// available area less room for the window manager's frame (a scaled screen
// may offer fewer points than the views prefer), never below its minimum.
QSize StartSize(const QSize& preferred, const QSize& minimum, const QRect& available);

// Why a connection failed: what the reason (an eDIRAConnectFailure) means and
// the back-end's own words, a line each; empty when neither says anything.
QString ConnectFailureText(int32_t reason, const std::string& detail);

// What the user can do about a failure: the advice that fits its reason (an
// eDIRAConnectFailure). Without a reason, a site lost once connected has
// gone away, and a connection that was never made has a setting to check.
QString FailureAdvice(int32_t reason, bool wasConnected);

// Where the login of a VeltroH DVR reads its credential key from, in the
// window's words.
QString CredentialKeyPlaces();

class RootWindowController final : public QMainWindow, public platform::RecordReceiver, public SiteConnection {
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

    // The dispatch of one record: the window's own state first, then every
    // receiver, then the record's heap block is released.
    void setReceivedData(_APICallbackItem* item) override;
    void AddEventRecver(platform::IEventReceiver* receiver) override;
    void RemoveEventRecver(platform::IEventReceiver* receiver) override;
    // Shows the view of that index (a MainViewIndex); any other does nothing.
    void SwapCurrentViewTo(int index);
    void SelectActiveMenu();

    _CallbackItem_SiteInfo SiteInfo() const override;
    void setSiteInfo(const _CallbackItem_SiteInfo& info);
    int32_t nState() const override { return m_nState.load(); }
    void setNState(int32_t state) override;
    int32_t connectedSiteIndex() const override;
    void setConnectedSiteIndex(int32_t index) override;

    void connectSite(const QString& siteName, int modelId, const std::string& host, int port, const std::string& user,
                     const std::string& password) override;
    void disconnectSite() override;
    bool siteClosing() const override { return m_userEnded.load(); }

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

    ConnectionNotices& notices() override { return m_notices; }

    MainViewController* currentView() const;
    MainViewController* viewAt(size_t index) const;

signals:
    // The window has closed for the quit: the program may end its event loop.
    void quitReady();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Alert {
        QString messageKey;
        QString detail;
    };

    static void DIRAEventCallback(_APICallbackItem* item, void* context);
    void buildMenus();
    void siteInfoTaken(const _CallbackItem_SiteInfo& info) override;
    void networkEventTaken(const platform::NetworkEvent& event) override;
    void networkEventReceived(const platform::NetworkEvent& event) override;
    // The held site is gone without the user asking: one alert per connection.
    void alertOnce(const QString& messageKey, const QString& detail);
    // The alert of a failed connect (code) or session, for its reason.
    void alertFailure(int32_t code, int32_t reason, const std::string& detail);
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
    QStackedWidget* m_TargetView = nullptr;                               // the views' stack
    std::vector<MainViewController*> m_ViewsArr GUARDED_BY(m_guiThread);  // pages of m_TargetView
    Mutex m_Lock;
    std::vector<platform::IEventReceiver*> m_EventRecverArr GUARDED_BY(m_Lock);
    MainViewController* m_pCurrentView GUARDED_BY(m_guiThread) = nullptr;
    // The current view's start, not run yet.
    platform::IMainQueue::DelayedId m_pendingStart GUARDED_BY(m_guiThread) = 0;
    std::chrono::milliseconds m_quitDisconnectWait GUARDED_BY(m_guiThread) = kQuitDisconnectWait;
    Quit m_quit GUARDED_BY(m_guiThread) = Quit::Running;
    platform::IMainQueue::DelayedId m_quitTimer GUARDED_BY(m_guiThread) = 0;
    bool m_quitSaid GUARDED_BY(m_guiThread) = false;  // quitReady() emitted
    ConnectionNotices m_notices;
    std::atomic<int32_t> m_nState{kStateIdle};
    std::atomic<bool> m_siteHeld{false};   // from connectSite() until the connection's end
    std::atomic<bool> m_userEnded{false};  // the held connection is being ended by the user
    std::atomic<bool> m_alerted{false};    // the held connection's failure or loss has been said
    std::atomic<bool> m_siteUp{false};     // the held connection's site description has come
    int32_t m_connectedSiteIndex GUARDED_BY(m_guiThread) = 0;
    mutable Mutex m_siteInfoMutex;
    _CallbackItem_SiteInfo m_SiteInfo GUARDED_BY(m_siteInfoMutex);
    QString m_siteName GUARDED_BY(m_siteInfoMutex);  // the held connection's site
    QString m_siteAddress GUARDED_BY(m_siteInfoMutex);
    int m_sitePort GUARDED_BY(m_siteInfoMutex) = 0;
    // The alerts network events raised, shown with the next event the GUI
    // thread takes.
    Mutex m_alertMutex;
    std::deque<Alert> m_alertsDue GUARDED_BY(m_alertMutex);
    bool m_clientUp GUARDED_BY(m_guiThread) = false;
};

}  // namespace app
