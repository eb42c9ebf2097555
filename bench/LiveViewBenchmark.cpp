// The live view at full load: 16 channels of live JPEG at 25 pictures a
// second from the simulated VeltroH DVR, through the client's decoders into
// the 4 x 4 tiles of an offscreen window. Reports the GUI thread's CPU time
// per drawn picture, against drawing the same number of pictures straight
// into the tiles in the same run, and how many pictures were merged (a newer
// one replaced one not yet drawn) or never reached the view.
//   live_view_bench [--seconds N]   (default 5)

#include <QApplication>
#include <QPainter>

#include <cstdlib>
#include <cstring>

#include "GuiBench.h"

namespace {

constexpr int kChannels = 16;
constexpr int kFps = 25;
constexpr int kLoop = 25;  // pictures per channel before the stream repeats
constexpr int kWidth = 352;
constexpr int kHeight = 240;

QImage Picture(int channel, int index) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((channel * 360) / kChannels, 160, 180));
    QPainter painter(&image);
    painter.fillRect(index * kWidth / kLoop, 0, kWidth / kLoop, kHeight, Qt::white);
    return image;
}

using namespace guibench;

int Fail(const char* what) { return guibench::Fail("live_view_bench", what); }

}  // namespace

int main(int argc, char** argv) {
    const int seconds = SecondsOption(argc, argv, 5);
    if (seconds <= 0) return 2;
    QApplication app(argc, argv);

    std::vector<std::vector<std::vector<uint8_t>>> streams(kChannels);
    std::vector<QImage> baselinePictures;
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kLoop; ++i) streams[static_cast<size_t>(c)].push_back(testsite::Jpeg(Picture(c, i), 80));
        baselinePictures.push_back(Picture(c, 0));
    }
    testsite::SimulatedSite site("Bench DVR", std::move(streams), std::chrono::milliseconds(1000 / kFps));

    int result = 0;
    {
        ConnectedClient client;
        if (!client.connect(site.record())) return Fail("no live session");
        app::LiveViewController* live = &client.live();
        if (!testsite::PressOnceEnabled(live, "button_16")) return Fail("no 4 x 4 layout");
        auto& tiles = live->viewsController();
        if (!client.tilesFilled(kChannels)) return Fail("not every channel reached its tile");

        const uint64_t sent0 = site.framesSent();
        const uint64_t taken0 = live->picturesTaken();
        const uint64_t drawn0 = live->picturesDrawn();
        const Clock::duration busy = RunFor(std::chrono::seconds(seconds));
        const uint64_t sentN = site.framesSent() - sent0;
        const uint64_t taken = live->picturesTaken() - taken0;
        const uint64_t drawn = live->picturesDrawn() - drawn0;

        // Baseline: the same number of pictures drawn straight into the tiles, each round painted.
        const double basePerPicture = StraightDrawMs(tiles, baselinePictures, drawn / kChannels);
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
        if (!client.close()) result = Fail("disconnect not reported");
    }
    return result;
}
