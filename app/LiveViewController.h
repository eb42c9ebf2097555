#pragma once

// The live view: connects and disconnects the site, takes the site
// description, requests the channels of the tiles on screen, draws each live
// picture into its tile, and offers the layouts and pages, selection and
// zoom, the PTZ pad and snapshots.
//
// Threads: records arrive on the client's threads (setReceivedData); the
// pictures on their way to the GUI thread are under m_pictureMutex.
// Everything else is the GUI thread's. Object names of the controls:
// "connectButton", "button_PTZ", "button_Export", "button_Search",
// "ServerName", "CameraName", "UserName" (and the base's).

#include <QImage>
#include <QPointer>

#include <array>
#include <atomic>
#include <map>
#include <vector>

#include "app/MultiViewControllerSuper.h"
#include "basekit/thread/Mutex.h"

class QLabel;
class QPushButton;

namespace platform {
class ISavePathDialog;
}

namespace app {

class ConnectionWindowController;
class PTZWindowController;
class RootWindowController;
class SavedSiteList;
class SnapshotWindowController;

using LiveViewServices = MultiViewServices;

class LiveViewController final : public MultiViewControllerSuper {
public:
    LiveViewController(RootWindowController& root, SavedSiteList& sites, QString siteListPath,
                       LiveViewServices services = {}, QWidget* parent = nullptr);
    ~LiveViewController() override;

    void StartUp() override;
    void ShutDown() override;
    void FollowConnectionState() override;
    void setReceivedData(_APICallbackItem* item) override;

    // Actions of the controls.
    void onConnectBtnClicked();
    void ChangeViews(int32_t tag) override;
    void onDivSeqChange(int32_t page) override;
    void onPTZBtnClicked();
    void onSearchBtnClicked();
    // The snapshot window made, or none when nothing was written.
    SnapshotWindowController* onSnapShotBtnClicked();

    // Registers the connection dialog as a receiver and shows it.
    ConnectionWindowController* showConnectionDialog();
    ConnectionWindowController* connectionDialog() const { return m_pConnectController; }
    PTZWindowController* ptzWindow() const { return m_pPTZController; }

    // Live pictures taken from the client, and drawn into tiles.
    uint64_t picturesTaken() const { return m_taken.load(); }
    uint64_t picturesDrawn() const { return m_drawn; }
    // Where the pictures taken went (GUI thread): each is merged (replaced
    // by a newer one of its channel before it was drawn), drawn, dropped (its
    // channel or the view was no longer on screen) or still pending.
    struct PictureCounts {
        uint64_t taken, merged, drawn, dropped;
        size_t pending;
    };
    PictureCounts pictureCounts() const;

private:
    void buildControls();
    void ButtonsEnable(bool enable);
    void StartLive();
    void DisconnectFromDVR();
    void takeSiteInfo();
    void sendChannelMask(int streamFlag);
    void SelectChannel(int channel, const QString& name);
    void Zoom(bool zoomed, int channel);
    void drawPending();
    void takePicture(const _CallbackItem_VideoFrame& frame);
    int32_t siteChannelCount() const;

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
    bool m_siteShown = false;                        // the controls show a connected site (Disconnect)
    std::vector<QMetaObject::Connection> m_started;  // the tile manager's signals while started

    // Pictures on their way to the GUI thread: one per channel, latest wins.
    mutable Mutex m_pictureMutex;
    std::map<int, QImage> m_pending GUARDED_BY(m_pictureMutex);
    bool m_drawPosted GUARDED_BY(m_pictureMutex) = false;
    std::array<bool, kMaxChannels> m_announced GUARDED_BY(m_pictureMutex){};  // first picture of a channel logged
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_taken{0};  // written under m_pictureMutex, read without it
    uint64_t m_merged GUARDED_BY(m_pictureMutex) = 0;
    uint64_t m_drawn = 0;    // GUI thread
    uint64_t m_dropped = 0;  // GUI thread
};

}  // namespace app
