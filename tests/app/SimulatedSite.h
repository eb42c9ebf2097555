#pragma once

// A simulated VeltroH DVR (model 6) as a site of the running client, with
// live JPEG pictures made in-process, and a bounded wait that keeps the Qt
// event loop turning. Shared by the live view test and its benchmark.

#include <QImage>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

// The desktop client's root window over the real client, for tests that run
// it against DVRs on this machine. Base: ::testing::Test or a TestWithParam.
template <typename Base>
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
    platform::OpenApiClient client;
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
