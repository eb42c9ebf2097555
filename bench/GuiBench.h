#pragma once

// What the window benchmarks share: the GUI thread's CPU time, a run of the
// event loop for a while, the desktop client connected to a simulated site,
// and the baseline of drawing pictures straight into the tiles.

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "SimulatedSite.h"
#include "app/ConnectionWindowController.h"
#include "app/LiveViewController.h"
#include "app/RootWindowController.h"
#include "app/MainViews.h"
#include "app/SavedSiteList.h"
#include "app/platform/Alerts.h"
#include "app/platform/ClientApi.h"
#include "app/platform/MainQueue.h"

namespace guibench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// CPU time of the calling (GUI) thread since the meter was made.
class BusyMeter {
public:
    BusyMeter() : m_start(Now()) {}
    Clock::duration busy() const { return std::chrono::duration_cast<Clock::duration>(Now() - m_start); }

private:
    static std::chrono::nanoseconds Now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
    std::chrono::nanoseconds m_start;
};

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline int Fail(const char* program, const char* what) {
    std::fprintf(stderr, "%s: %s\n", program, what);
    return 1;
}

// The benchmarks' one option, "--seconds N", or the default; 0 after
// printing the usage for anything else. Also keeps Qt on the offscreen
// platform unless another is asked for.
inline int SecondsOption(int argc, char** argv, int fallback) {
    int seconds = fallback;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
            return 0;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return seconds;
}

// The GUI thread's CPU time while the event loop runs for the given time.
inline Clock::duration RunFor(std::chrono::milliseconds time) {
    BusyMeter meter;
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
    return meter.busy();
}

// GUI time per picture of drawing rounds of one picture per channel straight
// into the tiles, each round painted.
inline double StraightDrawMs(app::MultipleViewController& tiles, const std::vector<QImage>& pictures, uint64_t rounds) {
    BusyMeter meter;
    rounds = std::max<uint64_t>(1, rounds);
    for (uint64_t r = 0; r < rounds; ++r) {
        for (size_t c = 0; c < pictures.size(); ++c) {
            tiles.DrawImageAtCh(static_cast<int32_t>(c), pictures[c], std::nullopt);
        }
        QCoreApplication::processEvents();
    }
    return Ms(meter.busy()) / static_cast<double>(rounds * pictures.size());
}

// The desktop client on an offscreen window, connected to one site through
// its connection dialog, with the live view on screen.
class ConnectedClient {
public:
    // Connects to the site, listed for this run; false when the live session did not come up.
    bool connect(const app::SiteRecord& record) {
        m_sites.addRunOnly(record);
        const QString site = record.text(app::SiteRecord::Text::Name);
        m_root = std::make_unique<app::RootWindowController>(platform::AppContext{m_client, m_queue, m_alerts},
                                                             app::MainViews(m_sites, QString()));
        m_root->start();
        m_root->show();
        m_live = qobject_cast<app::LiveViewController*>(m_root->viewAt(app::kLiveView));
        if (m_live == nullptr ||
            !testsite::RunUntil(
                [&] { return !m_live->findChild<QLabel*>(QStringLiteral("dateText"))->text().isEmpty(); }, 30s)) {
            return false;
        }
        app::ConnectionWindowController* dialog = m_live->showConnectionDialog();
        if (!dialog->selectSiteNamed(site)) return false;
        dialog->onConnect();
        if (!testsite::RunUntil([&] { return m_root->site().nState() == app::kStateLive; }, 30s)) return false;
        dialog->close();
        return true;
    }
    // Every one of the first n channels has reached its tile.
    bool tilesFilled(int n) {
        return testsite::RunUntil(
            [&] {
                for (int c = 0; c < n; ++c) {
                    if (m_live->viewsController().IsImageEmpty(c)) return false;
                }
                return true;
            },
            30s);
    }
    // Disconnects and stops the client; false when the disconnection was not reported.
    bool close() {
        m_live->findChild<QPushButton*>(QStringLiteral("connectButton"))->click();
        const bool idle = testsite::RunUntil([&] { return m_root->site().nState() == app::kStateIdle; }, 10s);
        m_root->shutDownClient();
        return idle;
    }

    app::RootWindowController& root() { return *m_root; }
    app::LiveViewController& live() { return *m_live; }

private:
    app::SavedSiteList m_sites;
    platform::OpenApiClient m_client;
    platform::QtMainQueue m_queue;
    platform::QtAlerts m_alerts;
    std::unique_ptr<app::RootWindowController> m_root;
    app::LiveViewController* m_live = nullptr;
};

}  // namespace guibench
