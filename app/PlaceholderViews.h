#pragma once

// Stand-ins for the live and search views: they open and close their
// sessions, take the site description, request channels 0-3 and show the
// live pictures of those channels in a 2 x 2 grid, so that connecting,
// switching views and the record flow can be used and tested until the real
// views exist.

#include <QImage>
#include <QPointer>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/EventReceiver.h"

class QLabel;
class QPushButton;

namespace app {

class RootWindowController;
class ConnectionWindowController;
class SavedSiteList;

class PlaceholderLiveView final : public MainViewController {
public:
    static constexpr int kTiles = 4;

    PlaceholderLiveView(RootWindowController& root, SavedSiteList& sites, QString siteListPath);
    ~PlaceholderLiveView() override;

    void StartUp() override;
    void ShutDown() override;
    QWidget* view() override { return m_view.data(); }
    void setReceivedData(_APICallbackItem* item) override;

    // Connect button: the connection dialog when no site is connected, else
    // disconnect.
    void onConnectButton();
    // Registers the connection dialog as a receiver and shows it.
    ConnectionWindowController* showConnectionDialog();
    ConnectionWindowController* connectionDialog() const { return m_dialog.get(); }

    // Live pictures taken from the client, and drawn into tiles.
    uint64_t picturesReceived() const { return m_received.load(); }
    uint64_t picturesDrawn() const { return m_drawn; }

private:
    void drawPending();
    void takeSiteInfo(int channelCount);
    void showDisconnected();

    RootWindowController& m_root;
    SavedSiteList& m_sites;
    QString m_siteListPath;
    QPointer<QWidget> m_view;
    QLabel* m_status = nullptr;
    QPushButton* m_connectButton = nullptr;
    std::array<QLabel*, kTiles> m_tiles{};
    std::unique_ptr<ConnectionWindowController> m_dialog;

    // Pictures on their way to the GUI thread: one per channel, latest wins.
    std::mutex m_pictureMutex;
    std::map<int, QImage> m_pending;
    bool m_drawPosted = false;
    std::array<bool, kTiles> m_announced{};  // first picture of a channel logged
    std::atomic<uint64_t> m_received{0};
    uint64_t m_drawn = 0;  // GUI thread
    std::atomic<bool> m_running{false};
};

class PlaceholderSearchView final : public MainViewController {
public:
    explicit PlaceholderSearchView(RootWindowController& root);
    ~PlaceholderSearchView() override;

    void StartUp() override;
    void ShutDown() override;
    QWidget* view() override { return m_view.data(); }
    void setReceivedData(_APICallbackItem* item) override;

private:
    RootWindowController& m_root;
    QPointer<QWidget> m_view;
    QLabel* m_status = nullptr;
};

std::vector<std::unique_ptr<MainViewController>> MakePlaceholderViews(RootWindowController& root);

}  // namespace app
