// The live view's largest grid at full load: 36 channels of D1 (704 x 480)
// H.264 at 25 pictures a second from the simulated Harbex DVR, through the
// client's decoders into the 6 x 6 tiles of an offscreen window. Reports the
// GUI thread's CPU time per drawn picture and its share of one core, against
// drawing the same number of pictures straight into the tiles in the same
// run, and where every decoded picture went: drawn, merged (a newer picture
// of its channel replaced it before it was drawn) or lost.
//   grid_view_bench [--seconds N]   (default 10)

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "GuiBench.h"
#include "TestMedia.h"
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "simulators/harbex/HarbexPeer.h"

namespace {

using namespace guibench;

constexpr int kChannels = 36;
constexpr int kFps = 25;
constexpr int kWidth = 704;
constexpr int kHeight = 480;
constexpr int kFrames = 50;  // the stream repeats after two seconds: key frames at 0 and 25
constexpr char kSite[] = "Grid DVR";

int Fail(const char* what) { return guibench::Fail("grid_view_bench", what); }

}  // namespace

int main(int argc, char** argv) {
    const int seconds = SecondsOption(argc, argv, 10);
    if (seconds <= 0) return 2;
    QApplication app(argc, argv);

    // Moving bars with noise, so that every frame is real decoding work.
    const testmedia::Packets stream = testmedia::encode("libx264", kWidth, kHeight, kFrames, 25, testmedia::kBars,
                                                        true);
    if (stream.size() != kFrames) return Fail("the test stream could not be encoded");
    size_t streamBytes = 0;
    for (const auto& packet : stream) streamBytes += packet.size();

    peer::HarbexPeerConfig config;
    config.channelCount = kChannels;
    config.frameInterval = std::chrono::milliseconds(1000 / kFps);
    config.frame = [&stream](unsigned, uint32_t index) {
        return peer::HarbexLiveFrame::tagged('M', stream[index % stream.size()]);
    };
    peer::HarbexPeer dvr(config);
    dvr.start();
    app::SiteRecord record = app::SiteRecord::makeNew();
    record.setText(app::SiteRecord::Text::Name, kSite);
    record.setText(app::SiteRecord::Text::Address, "127.0.0.1");
    record.setText(app::SiteRecord::Text::User, QString::fromStdString(config.user));
    record.setText(app::SiteRecord::Text::Password, QString::fromStdString(config.password));
    record.setModelId(DIRA_MODEL_HARBEX);
    record.setPort(dvr.port());
    const auto framesSent = [&dvr] {
        uint64_t n = 0;
        for (unsigned c = 0; c < kChannels; ++c) n += dvr.framesSent(c);
        return n;
    };

    // The baseline's pictures: what the decoders deliver, one per channel.
    std::vector<QImage> baselinePictures;
    const std::vector<uint8_t> rgb = testmedia::makeBars(kWidth, kHeight);
    const QImage bars =
        QImage(rgb.data(), kWidth, kHeight, kWidth * 3, QImage::Format_RGB888).convertToFormat(QImage::Format_RGBX8888);
    for (int c = 0; c < kChannels; ++c) baselinePictures.push_back(bars);

    int result = 0;
    {
        ConnectedClient client;
        if (!client.connect(record)) return Fail("no live session");
        app::LiveViewController& live = client.live();
        if (!testsite::PressOnceEnabled(&live, "button_32")) return Fail("no 6 x 6 layout");
        auto& tiles = live.viewsController();
        if (tiles.getViewCount() != kChannels) return Fail("the 6 x 6 layout is not on screen");
        if (!client.tilesFilled(kChannels)) return Fail("not every channel reached its tile");

        const uint64_t sent0 = framesSent();
        const auto before = live.pictureCounts();
        const auto start = Clock::now();
        const Clock::duration busy = RunFor(std::chrono::seconds(seconds));
        const double wallMs = Ms(Clock::now() - start);
        const auto after = live.pictureCounts();
        const uint64_t sent = framesSent() - sent0;
        const uint64_t taken = after.taken - before.taken;
        const uint64_t merged = after.merged - before.merged;
        const uint64_t drawn = after.drawn - before.drawn;
        const uint64_t dropped = after.dropped - before.dropped;
        // Every picture taken is merged, drawn, dropped or still pending.
        const int64_t unaccounted = static_cast<int64_t>(taken) - static_cast<int64_t>(merged + drawn + dropped) -
                                    (static_cast<int64_t>(after.pending) - static_cast<int64_t>(before.pending));

        const double basePerPicture = StraightDrawMs(tiles, baselinePictures, drawn / kChannels);
        const double perPicture = drawn > 0 ? Ms(busy) / static_cast<double>(drawn) : 0.0;
        const double perSecond = static_cast<double>(kChannels) * seconds;
        std::printf("grid view: %d channels of %dx%d H.264 at %d fps (%.1f Mbit/s each) for %d s, 6 x 6 tiles\n",
                    kChannels, kWidth, kHeight, kFps, streamBytes * 8.0 * kFps / kFrames / 1e6, seconds);
        std::printf("  pictures sent by the DVR        %8llu (%.1f per channel per second)\n",
                    static_cast<unsigned long long>(sent), sent / perSecond);
        std::printf("  decoded and taken by the view   %8llu\n", static_cast<unsigned long long>(taken));
        std::printf("  drawn into tiles                %8llu (%.1f per channel per second)\n",
                    static_cast<unsigned long long>(drawn), drawn / perSecond);
        std::printf("  merged (one pending a channel)  %8llu\n", static_cast<unsigned long long>(merged));
        std::printf("  lost at the view                %8lld (dropped %llu, unaccounted %lld)\n",
                    static_cast<long long>(dropped) + unaccounted, static_cast<unsigned long long>(dropped),
                    static_cast<long long>(unaccounted));
        std::printf("  sent, not yet decoded or thinned %7lld\n",
                    static_cast<long long>(sent) - static_cast<long long>(taken));
        std::printf("  GUI thread CPU                  %8.1f ms (%.1f %% of one core)\n", Ms(busy),
                    100.0 * Ms(busy) / wallMs);
        std::printf("  GUI time per drawn picture      %8.3f ms\n", perPicture);
        std::printf("  baseline, straight draw         %8.3f ms per picture\n", basePerPicture);
        std::printf("  ratio to baseline               %8.2f\n",
                    basePerPicture > 0 ? perPicture / basePerPicture : 0.0);
        if (!client.close()) result = Fail("disconnect not reported");
    }
    dvr.stop();
    return result;
}
