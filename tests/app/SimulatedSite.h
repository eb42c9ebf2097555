#pragma once

// A simulated VeltroH DVR (model 6) as a site of the running client, with
// live JPEG pictures made in-process, and a bounded wait that keeps the Qt
// event loop turning. Shared by the live view test and its benchmark.

#include <QImage>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PlatformDoubles.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/SearchViewController.h"
#include "app/platform/ClientApi.h"
#include "app/platform/MainQueue.h"
#include "simulators/LoopbackServer.h"
#include "simulators/veltroh/VeltroHPeer.h"

namespace app {
class LiveViewController;
}

namespace testsite {

// JPEG bytes of the image.
std::vector<uint8_t> Jpeg(const QImage& image, int quality);

// The bound of a wait in the tests against a DVR: the client's start-up
// under the sanitizers is slow.
constexpr std::chrono::seconds kDvrWait{60};

// Runs the event loop until the condition holds or the time is up.
bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Presses the window's button of that name once it is enabled, as a person
// waits for it while the event loop turns; false when it is not within the limit.
bool PressOnceEnabled(const QObject* window, const char* name, std::chrono::milliseconds limit = kDvrWait);

class SimulatedSite {
public:
    // pictures[c]: the loop of JPEG pictures channel c sends, one every interval.
    // Channel 0's camera has PTZ. The credential key is set for the client.
    // adjust: changes to the DVR's configuration (recordings, recorded frames) before it starts.
    SimulatedSite(const std::string& name, std::vector<std::vector<std::vector<uint8_t>>> pictures,
                  std::chrono::milliseconds interval, const std::function<void(peer::VeltroHPeerConfig&)>& adjust = {});
    ~SimulatedSite();

    peer::VeltroHPeer& dvr() { return *m_dvr; }
    const app::SiteRecord& record() const { return m_record; }
    // Frames sent on every connection so far.
    uint64_t framesSent() const;
    // Whether some connection streams exactly these channels.
    bool streams(const std::vector<uint8_t>& channels) const;

private:
    std::unique_ptr<peer::VeltroHPeer> m_dvr;
    app::SiteRecord m_record;
};

// The root window's live view (on that site list, no list file) and search
// view (on that clock; the system's when none), with the controllers made
// handed out.
app::RootWindowController::ViewFactory LiveAndSearchViews(app::LiveViewController*& live,
                                                          app::SearchViewController*& search, app::SavedSiteList& sites,
                                                          const platform::IClock* searchClock = nullptr);

// The real client, whose callback can hold a recorded picture on the thread
// that delivers it, before any window has it: a picture on its way while the
// test acts. A picture held goes on when let go, or after 20 s.
class PictureHoldingClient final : public platform::IClientApi {
public:
    // The next recorded picture is held.
    void holdNextPicture();
    // Waits until a picture is held; its recording time, none within the limit.
    std::optional<_DVR_SYSTEMTIME> heldPicture(std::chrono::milliseconds limit);
    void letGo();

    void create() override { m_client.create(); }
    void destroy() override { m_client.destroy(); }
    void setCallback(OpenApiCallbackFunc callback, void* context) override;
    void connect(int modelId, const std::string& host, int port, const std::string& user,
                 const std::string& password) override {
        m_client.connect(modelId, host, port, user, password);
    }
    void disconnect() override { m_client.disconnect(); }
    void openLive(int mode) override { m_client.openLive(mode); }
    void setChannelSelection(const ChannelSelection& channels, int streamFlag) override {
        m_client.setChannelSelection(channels, streamFlag);
    }
    void closeLive() override { m_client.closeLive(); }
    void ptzControl(int action, int channel) override { m_client.ptzControl(action, channel); }
    void openSearch() override { m_client.openSearch(); }
    void setSearchSelection(const ChannelSelection& channels) override { m_client.setSearchSelection(channels); }
    void closeSearch() override { m_client.closeSearch(); }
    void searchJump(int year, int month, int day, int hour, int minute, int second) override {
        m_client.searchJump(year, month, day, hour, minute, second);
    }
    void playCommand(unsigned command, const std::function<void()>& listed) override {
        m_client.playCommand(command, listed);
    }
    void afterSearchCommands(const std::function<void()>& done) override { m_client.afterSearchCommands(done); }
    void requestRecordDay(uint16_t year, uint16_t month) override { m_client.requestRecordDay(year, month); }
    void requestRecordMinute(int year, int month, int day) override { m_client.requestRecordMinute(year, month, day); }

private:
    static void Deliver(_APICallbackItem* item, void* context);

    platform::OpenApiClient m_client;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    OpenApiCallbackFunc m_callback = nullptr;
    void* m_context = nullptr;
    bool m_holdNext = false;
    std::optional<_DVR_SYSTEMTIME> m_held;
    bool m_letGo = false;
};

// The desktop client's root window over the real client, for tests that run
// it against DVRs on this machine. Base: ::testing::Test or a TestWithParam;
// Client: the real client, or one that wraps it.
template <typename Base, typename Client = platform::OpenApiClient>
class WindowOverDvr : public Base {
protected:
    // The saved sites are exactly these, kept in memory (no list file).
    void saveSites(const std::vector<app::SiteRecord>& records) {
        sites.clear();
        for (const app::SiteRecord& record : records) sites.addRunOnly(record);
    }
    // Builds, starts and shows the root window with its live and search views,
    // the search view on that clock (the system's when none).
    void openRoot(const platform::IClock* searchClock = nullptr) {
        root = std::make_unique<app::RootWindowController>(platform::AppContext{client, queue, alerts},
                                                           LiveAndSearchViews(live, search, sites, searchClock));
        root->start();
        root->show();
    }
    // The window goes first: it disconnects and stops the client while the
    // DVRs (the fixtures' own members) still run.
    void TearDown() override { root.reset(); }

    app::SavedSiteList sites;
    Client client;
    platform::QtMainQueue queue;
    testdoubles::RecordingAlerts alerts;
    std::unique_ptr<app::RootWindowController> root;
    app::LiveViewController* live = nullptr;
    app::SearchViewController* search = nullptr;
};

// A DVR that takes connections on 127.0.0.1 and never answers: each
// connection stays open until the client ends it or the DVR stops.
class SilentDvr {
public:
    SilentDvr();
    ~SilentDvr();
    SilentDvr(const SilentDvr&) = delete;
    SilentDvr& operator=(const SilentDvr&) = delete;

    uint16_t port() const;
    // Connections taken so far.
    int accepted() const;

private:
    simulators::LoopbackServer m_server;
};

}  // namespace testsite
