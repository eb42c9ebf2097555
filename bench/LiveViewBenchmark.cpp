// The live view at full load: 16 channels of live JPEG at 25 pictures a
// second from the simulated VeltroH DVR, through the client's decoders into
// the 4 x 4 tiles of an offscreen window. Reports the GUI thread's CPU time
// per drawn picture, against drawing the same number of pictures straight
// into the tiles in the same run, and how many pictures were merged (a newer
// one replaced one not yet drawn) or never reached the view.
//   live_view_bench [--seconds N]   (default 5)

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "SimulatedSite.h"
#include "app/ConnectionWindowController.h"
#include "app/LiveViewController.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/platform/Alerts.h"
#include "app/platform/ClientApi.h"
#include "app/platform/MainQueue.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kChannels = 16;
constexpr int kFps = 25;
constexpr int kLoop = 25;  // pictures per channel before the stream repeats
constexpr int kWidth = 352;
constexpr int kHeight = 240;

using testsite::RunUntil;

QImage Picture(int channel, int index) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((channel * 360) / kChannels, 160, 180));
    QPainter painter(&image);
    painter.fillRect(index * kWidth / kLoop, 0, kWidth / kLoop, kHeight, Qt::white);
    return image;
}

// CPU time of the calling (GUI) thread.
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

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Fail(const char* what) {
    std::fprintf(stderr, "live_view_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
            return 2;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    std::vector<std::vector<std::vector<uint8_t>>> streams(kChannels);
    std::vector<QImage> baselinePictures;
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kLoop; ++i) streams[static_cast<size_t>(c)].push_back(testsite::Jpeg(Picture(c, i), 80));
        baselinePictures.push_back(Picture(c, 0));
    }
    testsite::SimulatedSite site("Bench DVR", std::move(streams), std::chrono::milliseconds(1000 / kFps));
    app::SavedSiteList::instance().addRunOnly(site.record());

    platform::OpenApiClient client;
    platform::QtMainQueue queue;
    platform::QtAlerts alerts;
    int result = 0;
    {
        auto root = std::make_unique<app::RootWindowController>(platform::AppContext{client, queue, alerts});
        root->start();
        root->show();
        auto* live = dynamic_cast<app::LiveViewController*>(root->viewAt(0));
        if (live == nullptr || !RunUntil([&] { return !live->dateText()->text().isEmpty(); }, 30s)) {
            return Fail("the live view did not start");
        }
        app::ConnectionWindowController* dialog = live->showConnectionDialog();
        dialog->selectSiteNamed("Bench DVR");
        dialog->onConnect();
        if (!RunUntil([&] { return root->nState() == app::kStateLive; }, 30s)) return Fail("no live session");
        dialog->close();
        live->ChangeViews(app::kButton16);
        auto& tiles = live->viewsController();
        const bool filled = RunUntil(
            [&] {
                for (int c = 0; c < kChannels; ++c) {
                    if (tiles.IsImageEmpty(c)) return false;
                }
                return true;
            },
            30s);
        if (!filled) return Fail("not every channel reached its tile");

        const uint64_t sent0 = site.framesSent();
        const uint64_t taken0 = live->picturesTaken();
        const uint64_t drawn0 = live->picturesDrawn();
        Clock::duration busy{};
        {
            BusyMeter meter;
            QEventLoop loop;
            QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
            loop.exec();
            busy = meter.busy();
        }
        const uint64_t sentN = site.framesSent() - sent0;
        const uint64_t taken = live->picturesTaken() - taken0;
        const uint64_t drawn = live->picturesDrawn() - drawn0;

        // Baseline: the same number of pictures drawn straight into the tiles, each round painted.
        Clock::duration baseBusy{};
        {
            BusyMeter meter;
            const uint64_t rounds = std::max<uint64_t>(1, drawn / kChannels);
            for (uint64_t r = 0; r < rounds; ++r) {
                for (int c = 0; c < kChannels; ++c) {
                    tiles.DrawImageAtCh(c, baselinePictures[static_cast<size_t>(c)].copy(), std::nullopt);
                }
                QCoreApplication::processEvents();
            }
            baseBusy = meter.busy();
            const double basePerPicture = Ms(baseBusy) / static_cast<double>(rounds * kChannels);
            const double perPicture = drawn > 0 ? Ms(busy) / static_cast<double>(drawn) : 0.0;
            std::printf("live view: %d channels at %d fps for %d s, %dx%d JPEG\n", kChannels, kFps, seconds, kWidth,
                        kHeight);
            std::printf("  pictures sent by the DVR      %8llu (%.1f per channel per second)\n",
                        static_cast<unsigned long long>(sentN), sentN / double(kChannels * seconds));
            std::printf("  decoded and taken by the view %8llu\n", static_cast<unsigned long long>(taken));
            std::printf("  drawn into tiles              %8llu (%.1f per channel per second)\n",
                        static_cast<unsigned long long>(drawn), drawn / double(kChannels * seconds));
            std::printf("  merged before drawing         %8llu\n", static_cast<unsigned long long>(taken - drawn));
            std::printf("  not reaching the view         %8lld\n",
                        static_cast<long long>(sentN) - static_cast<long long>(taken));
            std::printf("  GUI thread CPU                %8.1f ms (%.1f %% of the run)\n", Ms(busy),
                        100.0 * Ms(busy) / (seconds * 1000.0));
            std::printf("  GUI time per drawn picture    %8.3f ms\n", perPicture);
            std::printf("  baseline, straight draw       %8.3f ms per picture\n", basePerPicture);
            std::printf("  ratio to baseline             %8.2f\n", basePerPicture > 0 ? perPicture / basePerPicture : 0.0);
        }
        live->onConnectBtnClicked();
        if (!RunUntil([&] { return root->nState() == app::kStateIdle; }, 10s)) result = Fail("disconnect not reported");
        root->shutDownClient();
    }
    return result;
}
