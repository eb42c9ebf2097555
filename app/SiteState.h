#pragma once

// What the windows know of the connected site and where they sign on for
// the client's records. The root window's SiteSession keeps both; the
// windows see it through these interfaces only.

#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

#include "OpenApiSDK/APIObject/APICallbackItem.h"

namespace platform {
class IEventReceiver;
}

namespace app {

// Connection states. kStateLive and kStateSearch say which view's site
// description came last (see setSiteInfoState); which session's pictures
// come at all is the client's to say (its viewing mode, set by opening a
// session), not these.
enum RootState : int32_t {
    kStateIdle = 0,
    kStateMainConnected = 1,
    kStateLive = 2,
    kStateSearch = 3,
    kStateSetup = 4,
};

class SiteState {
public:
    // Any thread. A site is connected while nState() > kStateIdle.
    virtual int32_t nState() const = 0;
    // GUI thread: the state (kStateLive, kStateSearch) a site description
    // sets as it comes, from now on; kStateIdle: it sets none. A view sets
    // its own while it is started.
    virtual void setSiteInfoState(int32_t state) = 0;
    // Any thread: the connected site's description, all zero without one.
    virtual _CallbackItem_SiteInfo SiteInfo() const = 0;
    // GUI thread: the index in the saved site list of the site whose
    // connection was last asked for.
    virtual int32_t connectedSiteIndex() const = 0;
    // Any thread. A receiver is removed before it goes, or goes with the
    // root window.
    virtual void AddEventRecver(platform::IEventReceiver* receiver) = 0;
    virtual void RemoveEventRecver(platform::IEventReceiver* receiver) = 0;

protected:
    ~SiteState() = default;
};

// What the root window tells the windows of the held connection, on the GUI
// thread, once it has taken the report itself: so a window never depends on
// its own copy of a report that it may have dropped as stale.
class ConnectionNotices final : public QObject {
    Q_OBJECT
signals:
    // The held connection has ended: its failed connect or its disconnection
    // has been reported.
    void connectionEnded();
};

// What the connection dialog does besides: connecting a site and ending its
// connection. GUI thread.
class SiteConnection : public SiteState {
public:
    // Connects the site (siteName: how the alerts name it); the connection
    // is held until its end (a failed connection or the disconnection) is
    // reported.
    virtual void connectSite(const QString& siteName, int modelId, const std::string& host, int port,
                             const std::string& user, const std::string& password) = 0;
    // The user ends the held connection, connected or still connecting: no
    // failure alert is raised for it.
    virtual void disconnectSite() = 0;
    // True from disconnectSite() until the end of that connection is reported.
    virtual bool siteClosing() const = 0;
    virtual void setConnectedSiteIndex(int32_t index) = 0;
    virtual ConnectionNotices& notices() = 0;

protected:
    ~SiteConnection() = default;
};

}  // namespace app
