#pragma once

// The live view: connects and disconnects the site, takes the site
// description, sends the client the channels of the tiles on screen, draws
// each live picture into its tile, and offers the layouts and pages,
// selection and zoom, the PTZ pad and snapshots.
//
// Threads: the GUI thread's (m_guiThread), every call. Records come through
// the view's RecordReceiver, which the view registers while it is started
// and which emits them here; which pictures it takes it holds itself, as the
// view tells it. Object names of the controls: "connectButton",
// "button_PTZ", "button_Export", "button_Search", "ServerName",
// "CameraName", "UserName" (and the base's).

#include <array>
#include <vector>

#include "app/MultiViewControllerSuper.h"
#include "app/platform/RecordReceiver.h"

class QLabel;
class QPushButton;

namespace app {

class ConnectionWindowController;
class PTZWindowController;
class SavedSiteList;
class SiteConnection;

using LiveViewServices = MultiViewServices;

class LiveViewController final : public MultiViewControllerSuper {
    Q_OBJECT
public:
    // site: the connected site, which the connection dialog also connects.
    LiveViewController(SiteConnection& site, platform::AppContext context, SavedSiteList& sites, QString siteListPath,
                       LiveViewServices services = {}, QWidget* parent = nullptr);
    ~LiveViewController() override;

    void StartUp() override;
    void ShutDown() override;
    void FollowConnectionState() override;
    // Connect while no site is connected, else the tiles.
    void focusStart() override;
    // The connection dialog shows the site selected and connects it; no site
    // of that name is said in an alert over it.
    bool connectSiteNamed(const QString& name) override;

    // Shows the connection dialog, which follows the connection while it is shown.
    ConnectionWindowController* showConnectionDialog();
    ConnectionWindowController* connectionDialog() const { return m_pConnectController; }
    PTZWindowController* ptzWindow() const { return m_pPTZController; }

    // Live pictures taken from the client, and drawn into tiles.
    uint64_t picturesTaken() const { return m_records.pictureCounts().taken; }
    uint64_t picturesDrawn() const;
    // Where the pictures taken went (GUI thread): each is merged (replaced
    // by a newer one of its channel before it was drawn), drawn, dropped (its
    // channel or the view was no longer on screen) or still pending.
    struct PictureCounts {
        uint64_t taken, merged, drawn, dropped;
        size_t pending;
    };
    PictureCounts pictureCounts() const;

private:
    // Actions of the controls.
    void onConnectBtnClicked();
    void onPTZBtnClicked();
    void onSearchBtnClicked();
    void onSnapShotBtnClicked();
    void channelsChosen() override;

    // Records.
    void siteInfoReceived();
    void networkEventReceived(const platform::NetworkEvent& event);
    void pictureReceived(const platform::Picture& picture);

    void buildControls();
    void ButtonsEnable(bool enable);
    void StartLive() REQUIRES(m_guiThread);
    void DisconnectFromDVR() REQUIRES(m_guiThread);
    // Stream flag 0 while one channel fills the zone, 1 for a grid.
    void sendChannels(const sMultiViewChannelMask& channels) override;
    void SelectChannel(int channel, const QString& name);

    platform::RecordReceiver m_records;
    SiteConnection& m_connection;  // for the connection dialog
    SavedSiteList& m_sites;
    QString m_siteListPath;
    QPushButton* m_connectButton = nullptr;
    QPushButton* button_PTZ = nullptr;
    QPushButton* button_Export = nullptr;
    QPushButton* button_Search = nullptr;
    QLabel* ServerName = nullptr;
    QLabel* CameraName = nullptr;
    QLabel* UserName = nullptr;
    // Child windows of the root window, made when first wanted.
    ConnectionWindowController* m_pConnectController = nullptr;
    PTZWindowController* m_pPTZController = nullptr;
    bool m_siteShown GUARDED_BY(m_guiThread) = false;  // the controls show a connected site (Disconnect)
    // The tile manager's selection signal while started.
    QMetaObject::Connection m_selecting GUARDED_BY(m_guiThread);
    // First picture of a channel logged.
    std::array<bool, kMaxChannels> m_announced GUARDED_BY(m_guiThread){};
    uint64_t m_drawn GUARDED_BY(m_guiThread) = 0;
    uint64_t m_dropped GUARDED_BY(m_guiThread) = 0;
};

}  // namespace app
