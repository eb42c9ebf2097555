#pragma once

// The held connection as the client reports it, apart from any window: the
// connection state and the connected site's description (the
// SiteConnection the windows see), the alerts its failures and losses
// raise, and the receivers the client's records are forwarded to. It is the
// client callback's target: each record changes the state here first, on
// the client's thread that delivers it, so that the state is current before
// any window hears of the record; then the record goes to every receiver.
// What the GUI thread does about a network event (show the alerts, bring
// the views in line) is the root window's, through records().
//
// Threads: setReceivedData and the state it changes run on the client's
// threads. The receiver list, the site description and the alerts due are
// shared under the locks named on each member; the state flags are atomic.
// connectSite, connectedSiteIndex, setConnectedSiteIndex, setSiteInfoState
// and takeAlertsDue are the GUI thread's (m_guiThread); the rest may be
// called from any thread.

#include <QString>

#include <atomic>
#include <string>
#include <vector>

#include "app/SiteState.h"
#include "app/platform/AppContext.h"
#include "app/platform/RecordReceiver.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"

namespace app {

// Why a connection failed: what the reason (an eDIRAConnectFailure) means and
// the back-end's own words, a line each; empty when neither says anything. A
// missing or bad credential key is said in the window's words alone.
QString ConnectFailureText(int32_t reason, const std::string& detail);

// What the user can do about a failure: the advice that fits its reason (an
// eDIRAConnectFailure). Without a reason, a site lost once connected has
// gone away, and a connection that was never made has a setting to check.
// For the credential key it names the variable and the file it is read from.
QString FailureAdvice(int32_t reason, bool wasConnected);

// An alert a network event raised: the message's key and the text below it.
struct SiteAlert {
    QString messageKey;
    QString detail;
};

class SiteSession final : public SiteConnection {
public:
    // Made on the GUI thread.
    explicit SiteSession(platform::AppContext context);
    ~SiteSession();

    SiteSession(const SiteSession&) = delete;
    SiteSession& operator=(const SiteSession&) = delete;

    // The client's callback; context: the session.
    static void Callback(_APICallbackItem* item, void* context);
    // The dispatch of one record: the session's own state first, then every
    // receiver, then the record's heap block is released.
    void setReceivedData(_APICallbackItem* item);
    void AddEventRecver(platform::IEventReceiver* receiver) override;
    void RemoveEventRecver(platform::IEventReceiver* receiver) override;

    int32_t nState() const override { return m_nState.load(); }
    void setNState(int32_t state) { m_nState = state; }
    void setSiteInfoState(int32_t state) override;
    _CallbackItem_SiteInfo SiteInfo() const override;
    int32_t connectedSiteIndex() const override;
    void setConnectedSiteIndex(int32_t index) override;

    void connectSite(const QString& siteName, int modelId, const std::string& host, int port, const std::string& user,
                     const std::string& password) override;
    void disconnectSite() override;
    bool siteClosing() const override { return m_userEnded.load(); }
    ConnectionNotices& notices() override { return m_notices; }

    // GUI thread: the network events, each handed over after the session
    // has taken it and before any receiver's copy of it.
    platform::RecordReceiver& records() { return m_records; }
    // GUI thread: the alerts raised so far and not shown yet.
    std::vector<SiteAlert> takeAlertsDue();

private:
    // As a record comes, on the client's thread.
    void siteInfoTaken(const _CallbackItem_SiteInfo& info);
    void networkEventTaken(const platform::NetworkEvent& event);
    void setSiteInfo(const _CallbackItem_SiteInfo& info);
    // The held site is gone without the user asking: one alert per connection.
    void alertOnce(const QString& messageKey, const QString& detail);
    // The alert of a failed connect (code) or session, for its reason.
    void alertFailure(int32_t code, int32_t reason, const std::string& detail);

    const platform::AppContext m_context;
    OwnerThread m_guiThread;
    platform::RecordReceiver m_records;
    ConnectionNotices m_notices;

    Mutex m_receiverMutex;
    std::vector<platform::IEventReceiver*> m_receivers GUARDED_BY(m_receiverMutex);

    std::atomic<int32_t> m_nState{kStateIdle};
    std::atomic<int32_t> m_siteInfoState{kStateIdle};  // what a site description sets
    std::atomic<bool> m_siteHeld{false};               // from connectSite() until the connection's end
    std::atomic<bool> m_userEnded{false};              // the held connection is being ended by the user
    std::atomic<bool> m_alerted{false};                // the held connection's failure or loss has been said
    std::atomic<bool> m_siteUp{false};                 // the held connection's site description has come
    int32_t m_connectedSiteIndex GUARDED_BY(m_guiThread) = 0;

    mutable Mutex m_siteInfoMutex;
    _CallbackItem_SiteInfo m_siteInfo GUARDED_BY(m_siteInfoMutex);
    QString m_siteName GUARDED_BY(m_siteInfoMutex);  // the held connection's site
    QString m_siteAddress GUARDED_BY(m_siteInfoMutex);
    int m_sitePort GUARDED_BY(m_siteInfoMutex) = 0;

    // The alerts network events raised, shown with the next event the GUI
    // thread takes.
    Mutex m_alertMutex;
    std::vector<SiteAlert> m_alertsDue GUARDED_BY(m_alertMutex);
};

}  // namespace app
