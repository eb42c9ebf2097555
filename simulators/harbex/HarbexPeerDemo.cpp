// Starts the simulated Harbex DVR for a manual run of the client and for the
// window checks (scripts/harbex-window-check):
//   harbex_peer_demo [--cameras N] [--key-seconds K] [--h264-key-seconds K] [--user NAME] [--password TEXT]
// N cameras (1 to 16, default 4) recorded without a break from the start of
// yesterday up to now, 25 frames a second; channel 0 H.264 with a key frame
// every --h264-key-seconds (default 1), the others Cubic with a key frame
// every --key-seconds (default 6). Every picture shows its recording time
// (see HarbexDemoPictures.h). It listens on 127.0.0.1, prints its port and
// runs until interrupted; SIGUSR1 prints the key-frame requests answered so
// far per channel, as does the end.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "simulators/DemoSignals.h"
#include "simulators/harbex/HarbexDemoPictures.h"
#include "simulators/harbex/HarbexPeer.h"

namespace {

// Per channel: the requests, the key frames they asked for, the most any one
// key frame was asked for.
void PrintKeyFrameRequests(const peer::HarbexPeer& dvr, unsigned cameras) {
    struct Count {
        size_t requests = 0, keys = 0, most = 0;
    };
    std::map<unsigned, Count> counts;
    for (const auto& [asked, times] : dvr.keyFrameRequests()) {
        Count& c = counts[asked.first];
        c.requests += times;
        ++c.keys;
        if (times > c.most) c.most = times;
    }
    for (unsigned channel = 0; channel < cameras; ++channel) {
        const Count c = counts[channel];
        std::printf("key-frame requests: channel %u: %zu requests for %zu key frames, at most %zu for one\n", channel,
                    c.requests, c.keys, c.most);
    }
    std::fflush(stdout);
}

bool Number(const char* text, unsigned low, unsigned high, unsigned& out) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < long{low} || n > long{high}) return false;
    out = static_cast<unsigned>(n);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned cameras = 4, keySeconds = 6, h264KeySeconds = 1;
    peer::HarbexPeerConfig config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (ok && arg == "--cameras") ok = Number(argv[++i], 1, 16, cameras);
        else if (ok && arg == "--key-seconds") ok = Number(argv[++i], 1, 600, keySeconds);
        else if (ok && arg == "--h264-key-seconds") ok = Number(argv[++i], 1, 600, h264KeySeconds);
        else if (ok && arg == "--user") config.user = argv[++i];
        else if (ok && arg == "--password") config.password = argv[++i];
        else ok = false;
        if (!ok) {
            std::fprintf(stderr,
                         "usage: %s [--cameras 1..16] [--key-seconds K] [--h264-key-seconds K] [--user NAME] "
                         "[--password TEXT]\n",
                         argv[0]);
            return 2;
        }
    }

    // The DVR keeps the machine's local time, so that the client's calendar
    // shows yesterday and today as recorded.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const long offset = tm.tm_gmtoff;
    config.timeZoneBias = static_cast<int32_t>(-offset / 60);
    tm.tm_mday -= 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const auto from = static_cast<uint32_t>(std::mktime(&tm));

    auto pictures = std::make_shared<peer::harbex_demo::Pictures>(offset, from, h264KeySeconds, keySeconds);
    if (!pictures->ok()) {
        std::fprintf(stderr, "FFmpeg's H.264 (libx264) or JPEG encoder is missing\n");
        return 1;
    }
    config.channelCount = cameras;
    for (unsigned c = 0; c < cameras; ++c) {
        peer::HarbexContinuousRecording recording;
        recording.from = from;
        recording.to = static_cast<uint32_t>(now);
        recording.perSecond = peer::harbex_demo::kFramesPerSecond;
        recording.keyPlace = 0;
        recording.keyEvery = c == 0 ? h264KeySeconds : keySeconds;
        recording.frame = [pictures](unsigned channel, uint32_t utc, unsigned place) {
            return pictures->frame(channel, utc, place);
        };
        config.continuous[c] = std::move(recording);
    }

    // SIGUSR1 asks for the key-frame requests so far.
    const peer::DemoSignals signals({SIGUSR1});
    peer::HarbexPeer dvr(config);
    dvr.start();
    std::printf("simulated Harbex DVR on 127.0.0.1:%u\n", dvr.port());
    std::fflush(stdout);
    while (signals.Wait() == SIGUSR1) {
        PrintKeyFrameRequests(dvr, cameras);
    }
    dvr.stop();
    PrintKeyFrameRequests(dvr, cameras);
    for (const auto& fault : dvr.faults()) std::printf("fault: %s\n", fault.c_str());
    return 0;
}
