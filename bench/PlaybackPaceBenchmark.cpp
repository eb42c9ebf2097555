// The pace of the demo DVR's playback as the viewer gets it, on the wall
// clock: the demo's recordings (minute files, five H.264 key frames a second,
// four channels, sent as fast as the client reads them) played through the
// client function set at each speed step, forward and backward, for a number
// of seconds each. For every play it prints the recording time covered per
// wall second, the longest time without a new picture of channel 0 and the
// recording time it stopped at, and how many of those stops lay next to a
// recording file's boundary; and it tells the client's pacer waiting apart
// from the client waiting for the DVR. Never run by the tests.
//
//   playback_pace_bench [--seconds S] [--speeds 16,32] [--direction both|forward|backward] [--channels N]
//                       [--switch 1]  (each play goes on from the last, as a speed button during a play)
//                       [--trace 1]  (the pictures around each play's longest gap)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "basekit/thread/Deadline.h"
#include "basekit/thread/MonotonicClock.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "OpenApiSDK/APIObject/PlayCommand.h"
#include "simulators/veltroh/DemoRecordings.h"
#include "simulators/veltroh/VeltroHPeer.h"
#include "tests/support/DiraTime.h"

namespace {

using Clock = std::chrono::steady_clock;

// The system's clock, adding up the time pacers spend waiting for a frame's due time.
class CountingClock final : public MonotonicClock {
public:
    int64_t NowUs() const override { return MonotonicClock::System().NowUs(); }
    void WaitUntil(Mutex& lock, Condition& changed, int64_t endUs) const override REQUIRES(lock) {
        const int64_t before = NowUs();
        MonotonicClock::System().WaitUntil(lock, changed, endUs);
        const uint64_t waited = static_cast<uint64_t>(NowUs() - before);
        m_waitedUs += waited;
        uint64_t longest = m_longestUs.load();
        while (waited > longest && !m_longestUs.compare_exchange_weak(longest, waited)) {
        }
    }
    uint64_t TakeWaitedUs() { return m_waitedUs.exchange(0); }
    // The longest single wait since the last call.
    uint64_t TakeLongestUs() { return m_longestUs.exchange(0); }

private:
    mutable std::atomic<uint64_t> m_waitedUs{0};
    mutable std::atomic<uint64_t> m_longestUs{0};
};

struct Shown {
    Clock::time_point arrival;
    int64_t ms;  // recording time, ms of the DVR's own clock
};

struct Viewer {
    std::mutex mutex;
    std::vector<Shown> shown;
    std::atomic<bool> connected{false};
    std::atomic<bool> searchUp{false};
};

int64_t RecordingMs(const _DVR_SYSTEMTIME& t) { return test_support::UtcMs(t); }

void Callback(_APICallbackItem* item, void* context) {
    auto* viewer = static_cast<Viewer*>(context);
    switch (item->_resType) {
        case API_CALLBACK_NETWORK_EVENT:
            if (static_cast<_CallbackItem_NetworkEvent*>(item)->nEventCode == API_EVENT_MAIN_CONNECTED) {
                viewer->connected = true;
            }
            break;
        case API_CALLBACK_SITE_INFO:
            viewer->searchUp = true;
            break;
        case API_CALLBACK_VIDEO_FRAME: {
            const auto* frame = static_cast<_CallbackItem_VideoFrame*>(item);
            if (frame->nChannel != 0 || frame->stTime.wYear == 0) break;
            std::lock_guard<std::mutex> lock(viewer->mutex);
            viewer->shown.push_back({Clock::now(), RecordingMs(frame->stTime)});
            break;
        }
        default:
            break;
    }
}

bool WaitFor(const std::atomic<bool>& flag) {
    const Deadline deadline(10000);
    while (!flag.load()) {
        if (deadline.Passed()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<int> ParseList(const char* text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
    return out;
}

struct Options {
    double seconds = 10;
    std::vector<int> speeds = {1, 2, 4, 8, 16, 32};
    std::vector<bool> directions = {true, false};
    unsigned channels = 4;
    bool trace = false;
    bool switchSpeed = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds") {
            options.seconds = std::atof(argv[i + 1]);
        } else if (arg == "--speeds") {
            options.speeds = ParseList(argv[i + 1]);
        } else if (arg == "--direction") {
            const std::string d = argv[i + 1];
            options.directions = d == "forward"    ? std::vector<bool>{true}
                                 : d == "backward" ? std::vector<bool>{false}
                                                   : std::vector<bool>{true, false};
        } else if (arg == "--switch") {
            options.switchSpeed = std::atoi(argv[i + 1]) != 0;
        } else if (arg == "--trace") {
            options.trace = std::atoi(argv[i + 1]) != 0;
        } else if (arg == "--channels") {
            options.channels = static_cast<unsigned>(std::clamp(std::atoi(argv[i + 1]), 1, 4));
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// The demo DVR as the desktop client starts it, without live pictures, with
// the recordings around now; the key goes to the client too.
peer::VeltroHPeerConfig DemoDvrConfig(std::time_t now, std::shared_ptr<peer::DemoPictures> pictures,
                                      const uint8_t (&key)[16]) {
    peer::VeltroHPeerConfig config;
    config.dialect = peer::VeltroHDialect::Model6;
    std::copy(std::begin(key), std::end(key), config.credentialKey.begin());
    config.channels = {{"Door", true}, {"Yard", false}, {"Hall", false}, {"Gate", false}};
    peer::UseDemoRecordings(config, peer::DemoRecordingPlan(now), std::move(pictures));
    return config;
}

// Connects the client and opens its search session on the first channels.
bool OpenSearch(Viewer& viewer, const peer::VeltroHPeer& dvr, const peer::VeltroHPeerConfig& config,
                unsigned channels) {
    OpenApi_Create();
    OpenApi_SetCallback(&Callback, &viewer);
    OpenApi_Connect(DIRA_MODEL_VELTROH_ENC, "127.0.0.1", dvr.port(), config.user.c_str(), config.password.c_str());
    if (!WaitFor(viewer.connected)) {
        std::fprintf(stderr, "no connection\n");
        return false;
    }
    OpenApi_OpenSearch();
    if (!WaitFor(viewer.searchUp)) {
        std::fprintf(stderr, "no search session\n");
        return false;
    }
    OpenApi_SetSearchMask(0, (1u << channels) - 1);
    OpenApi_SetSearchMask(1, 0);
    return true;
}

// What one play showed, measured after its first second.
struct Play {
    std::vector<Shown> shown;  // channel 0's pictures
    double pacedSeconds = 0;   // the pacers' waits for due times, together
    double longestPaced = 0;   // and the longest of them
};

Play PlayOnce(Viewer& viewer, CountingClock& clock, const Options& options, const std::tm& day, int speed,
              bool forward) {
    {
        std::lock_guard<std::mutex> lock(viewer.mutex);
        viewer.shown.clear();
    }
    const int hour = forward ? 8 : 11;
    const int minute = forward ? 5 : 25;
    // Switching, each play goes on from where the one before is, as a
    // speed button pressed during a play does.
    if (!options.switchSpeed || (speed == options.speeds.front() && forward == options.directions.front())) {
        OpenApi_SearchJump(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, hour, minute, 0);
    }
    OpenApi_PlayCommand(PlayCommandOf(PlaySpeed::Of(forward, static_cast<unsigned>(speed))), nullptr);
    // The first second is the jump's and the decoders' start: left out.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto from = Clock::now();
    clock.TakeWaitedUs();
    clock.TakeLongestUs();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    const auto to = Clock::now();
    Play play;
    play.pacedSeconds = static_cast<double>(clock.TakeWaitedUs()) / 1e6;
    play.longestPaced = static_cast<double>(clock.TakeLongestUs()) / 1e6;
    if (!options.switchSpeed) OpenApi_PlayCommand(0, nullptr);
    std::lock_guard<std::mutex> lock(viewer.mutex);
    for (const Shown& s : viewer.shown) {
        if (s.arrival >= from && s.arrival <= to) play.shown.push_back(s);
    }
    return play;
}

void PrintRequest(const peer::VeltroHRequest& request) {
    std::printf("    request %08x on %d:", request.id, request.connection);
    for (auto f : request.fields) std::printf(" %lld", static_cast<long long>(f));
    std::printf("\n");
}

// Where the DVR stands when a play showed nothing: each connection's
// streaming and its last requests.
void TraceDvr(const peer::VeltroHPeer& dvr) {
    for (int c = 1; c <= dvr.connectionCount(); ++c) {
        std::printf("    connection %d: %llu frames sent, streaming", c,
                    static_cast<unsigned long long>(dvr.framesSent(c)));
        for (uint8_t ch : dvr.streamingChannels(c)) std::printf(" %u", ch);
        std::printf(", paused");
        for (uint8_t ch : dvr.pausedChannels(c)) std::printf(" %u", ch);
        std::printf("\n");
    }
    const auto requests = dvr.requests();
    for (size_t i = requests.size() > 90 ? requests.size() - 90 : 0; i < requests.size(); ++i) {
        PrintRequest(requests[i]);
    }
}

// The longest time without a new picture, and the stalls (above a quarter
// second) with those next to a recording file's boundary.
struct Gaps {
    double longest = 0;
    int64_t longestAtMs = 0;  // the recording time it stopped at
    size_t longestIndex = 0;  // the picture that ended it
    int stalls = 0;
    int nearFile = 0;
};

Gaps GapsOf(const std::vector<Shown>& shown) {
    Gaps gaps;
    for (size_t i = 1; i < shown.size(); ++i) {
        const double g = std::chrono::duration<double>(shown[i].arrival - shown[i - 1].arrival).count();
        if (g > 0.25) {
            ++gaps.stalls;
            // Files are whole minutes of the recording.
            const int64_t inMinute = ((shown[i - 1].ms % 60000) + 60000) % 60000;
            if (inMinute < 2000 || inMinute > 58000) ++gaps.nearFile;
        }
        if (g > gaps.longest) {
            gaps.longest = g;
            gaps.longestAtMs = shown[i - 1].ms;
            gaps.longestIndex = i;
        }
    }
    return gaps;
}

void PrintPlay(const Play& play, const Gaps& gaps, int speed, bool forward) {
    const std::vector<Shown>& shown = play.shown;
    const double wall = std::chrono::duration<double>(shown.back().arrival - shown.front().arrival).count();
    const double recorded = std::abs(static_cast<double>(shown.back().ms - shown.front().ms)) / 1000.0;
    const double ratio = recorded / wall;
    const std::time_t gapSeconds = static_cast<std::time_t>(gaps.longestAtMs / 1000);
    std::tm at{};
    gmtime_r(&gapSeconds, &at);
    char atText[32];
    std::snprintf(atText, sizeof atText, "%02d:%02d:%02d.%03d", at.tm_hour, at.tm_min, at.tm_sec,
                  static_cast<int>(gaps.longestAtMs % 1000));
    std::printf("%5dX %-9s %8.2f %+8.1f %10.3f %13s %5d/%-4d %8.2f %9.3f\n", speed, forward ? "forward" : "backward",
                ratio, 100.0 * (ratio - speed) / speed, gaps.longest, atText, gaps.nearFile, gaps.stalls,
                play.pacedSeconds, play.longestPaced);
}

// The requests since the last play's, where the play stood every half
// second, and the pictures around its longest gap.
void TracePlay(const peer::VeltroHPeer& dvr, const std::vector<Shown>& shown, size_t gapIndex) {
    static size_t printed = 0;
    const auto requests = dvr.requests();
    for (size_t i = printed; i < requests.size(); ++i) {
        if (requests[i].id != 0x0a090000u) PrintRequest(requests[i]);
    }
    printed = requests.size();
    double nextMark = 0;
    std::printf("    at");
    for (const Shown& one : shown) {
        const double t = std::chrono::duration<double>(one.arrival - shown.front().arrival).count();
        if (t < nextMark) continue;
        std::printf(" %.1f:%lld.%lld", t, static_cast<long long>(one.ms / 1000 % 3600),
                    static_cast<long long>(one.ms % 1000 / 100));
        nextMark += 0.5;
    }
    std::printf("\n");
    // The pictures around the longest gap: wall time from the first, recording time.
    const size_t first = gapIndex > 12 ? gapIndex - 12 : 0;
    for (size_t i = first; i < std::min(shown.size(), gapIndex + 12); ++i) {
        const double t = std::chrono::duration<double>(shown[i].arrival - shown.front().arrival).count();
        std::printf("    %8.3f s  %lld.%03lld%s\n", t, static_cast<long long>(shown[i].ms / 1000 % 3600),
                    static_cast<long long>(shown[i].ms % 1000), i == gapIndex ? "  <-" : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;

    auto pictures = std::make_shared<peer::DemoPictures>();
    if (!pictures->ok()) {
        std::fprintf(stderr, "the H.264 encoder of FFmpeg (libx264) is missing\n");
        return 1;
    }
    std::random_device rd;
    uint8_t key[16];
    for (auto& b : key) b = static_cast<uint8_t>(rd() & 0xFF);
    const std::time_t now = std::time(nullptr);
    const peer::VeltroHPeerConfig config = DemoDvrConfig(now, pictures, key);
    if (!VrH::SetCredentialKeyOverride(key, sizeof key)) return 1;
    peer::VeltroHPeer dvr(config);
    dvr.start();

    CountingClock clock;
    MonotonicClock::SetForTest(&clock, MonotonicClock::Reach::Pacing);
    Viewer viewer;
    if (!OpenSearch(viewer, dvr, config, options.channels)) return 1;

    // Yesterday 08:00-11:30 is recorded: forward plays start at 08:05,
    // backward ones at 11:25, each far enough from the other end.
    std::tm day{};
    const std::time_t yesterday = now - 24 * 3600;
    localtime_r(&yesterday, &day);
    std::printf("%-6s %-9s %8s %8s %10s %13s %10s %8s\n", "speed", "direction", "ratio", "off(%)", "gap(s)", "gap at",
                "near file", "paced(s)");
    for (const int speed : options.speeds) {
        for (const bool forward : options.directions) {
            const Play play = PlayOnce(viewer, clock, options, day, speed, forward);
            if (play.shown.size() < 2) {
                std::printf("%5dX %-9s no pictures\n", speed, forward ? "forward" : "backward");
                if (options.trace) TraceDvr(dvr);
                continue;
            }
            const Gaps gaps = GapsOf(play.shown);
            PrintPlay(play, gaps, speed, forward);
            if (options.trace) TracePlay(dvr, play.shown, gaps.longestIndex);
            std::fflush(stdout);
        }
    }
    OpenApi_Disconnect();
    OpenApi_Destroy();
    MonotonicClock::SetForTest(nullptr, MonotonicClock::Reach::Pacing);
    dvr.stop();
    VrH::ClearCredentialKeyOverride();
    return 0;
}
