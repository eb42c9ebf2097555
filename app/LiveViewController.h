#pragma once

// The live view: connects and disconnects the site, takes the site
// description, requests the channels of the tiles on screen, draws each live
// picture into its tile, and offers the layouts and pages, selection and
// zoom, the PTZ pad and snapshots.
//
// Threads: records arrive through the RecordReceiver it is; its "taken"
// hooks run on the client's threads and touch atomics only. Everything else
// is the GUI thread's (m_guiThread). Object names of the controls:
// "connectButton", "button_PTZ", "button_Export", "button_Search",
// "ServerName", "CameraName", "UserName" (and the base's).

#include <array>
#include <atomic>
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

class LiveViewController final : public MultiViewControllerSuper, public platform::RecordReceiver {
    Q_OBJECT
public:
    // site: the connected site, which the connection dialog also connects.
    LiveViewController(SiteConnection& site, platform::AppContext context, SavedSiteList& sites, QString siteListPath,
                       LiveViewServices services = {}, QWidget* parent = nullptr);
    ~LiveViewController() override;

    void StartUp() override;
    void ShutDown() override;
    void FollowConnectionState() override;

    // Registers the connection dialog as a receiver and shows it.
    ConnectionWindowController* showConnectionDialog();
    ConnectionWindowController* connectionDialog() const { return m_pConnectController; }
    PTZWindowController* ptzWindow() const { return m_pPTZController; }

    // Live pictures taken from the client, and drawn into tiles.
    uint64_t picturesTaken() const { return RecordReceiver::pictureCounts().taken; }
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
    void ChangeViews(int32_t tag) override;
    void onDivSeqChange(int32_t page) override;
    void onPTZBtnClicked();
    void onSearchBtnClicked();
    void onSnapShotBtnClicked();

    // Records.
    void siteInfoTaken(const _CallbackItem_SiteInfo& info) override;
    void networkEventTaken(const platform::NetworkEvent& event) override;
    bool pictureWanted(int32_t channel, const _DVR_SYSTEMTIME& time) override;
    void siteInfoReceived() override;
    void networkEventReceived(const platform::NetworkEvent& event) override;
    void pictureReceived(const platform::Picture& picture) override;

    void buildControls();
    void ButtonsEnable(bool enable);
    void StartLive() REQUIRES(m_guiThread);
    void DisconnectFromDVR() REQUIRES(m_guiThread);
    void sendChannelMask(int streamFlag) REQUIRES(m_guiThread);
    void SelectChannel(int channel, const QString& name);
    void Zoom(bool zoomed, int channel);
    int32_t siteChannelCount() const;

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
    // The tile manager's signals while started.
    std::vector<QMetaObject::Connection> m_started GUARDED_BY(m_guiThread);
    // First picture of a channel logged.
    std::array<bool, kMaxChannels> m_announced GUARDED_BY(m_guiThread){};
    std::atomic<bool> m_running{false};  // started: pictures are taken
    uint64_t m_drawn GUARDED_BY(m_guiThread) = 0;
    uint64_t m_dropped GUARDED_BY(m_guiThread) = 0;
};

}  // namespace app
