// The pace of a play, as the viewer gets it on the wall clock: every
// family's simulated DVR holding a recording of one key frame every N seconds
// (as a CCTV recorder that keeps no others), or of F frames in every second
// (--apart 1 --per-second F), played through the client function set at each
// speed, forward and backward, for a number of seconds each. For every play
// it prints the recording time covered per wall second over its first 3 s of
// wall time and over the whole play (from the third second of the recording
// shown on: the picture at the jump and the one that anchors the play are no
// part of the pace), its factor of the speed, the longest time between two
// pictures one after the other from the first one on, and the pictures
// counted. Never run by the tests.
//
//   sparse_pace_bench [--seconds S] [--apart N] [--per-second F] [--speeds 16,32,64]
//                     [--families Harbex,VeltroH,Legacy,Pravik]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchFamilies.h"
#include "BenchOptions.h"
#include "FamilyDvrs.h"
#include "OpenApiSDK/APIObject/APICallbackItem.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "OpenApiSDK/APIObject/PlayCommand.h"
#include "tests/support/DiraTime.h"

namespace {

using Clock = std::chrono::steady_clock;
using familydvr::FamilyDvr;

struct Options {
    int seconds = 10;
    unsigned apart = 6;
    unsigned perSecond = 1;
    std::vector<unsigned> speeds{16, 32, 64};
    std::vector<std::string> families = bench::OnePerBackEnd();
};

// The recording: 4 March 2024 whole (the DVR's clock read as UTC).
constexpr int64_t kDayStart = 1709510400;

struct Picture {
    Clock::time_point arrival;
    int64_t second;  // recording time
};

std::mutex g_mutex;
std::vector<Picture> g_pictures;  // under g_mutex

void Receive(_APICallbackItem* item, void*) {
    if (item == nullptr || item->_resType != API_CALLBACK_VIDEO_FRAME) return;
    const auto* frame = static_cast<_CallbackItem_VideoFrame*>(item);
    if (frame->nChannel != 0 || frame->stTime.wYear == 0) return;
    const int64_t second = test_support::UtcMs(frame->stTime) / 1000;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pictures.push_back({Clock::now(), second});
}

std::vector<Picture> Take() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Picture> out;
    out.swap(g_pictures);
    return out;
}

// One play from `at`, measured over `seconds` of wall time.
void Play(unsigned speed, bool forward, int64_t at, const Options& options, const char* name) {
    std::tm tm{};
    const time_t t = static_cast<time_t>(at);
    gmtime_r(&t, &tm);
    OpenApi_RequestRecordMinute(2024, 3, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)Take();
    OpenApi_SearchJump(2024, 3, 4, tm.tm_hour, tm.tm_min, tm.tm_sec);
    OpenApi_PlayCommand(PlayCommandOf(PlaySpeed::Of(forward, speed)), nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    OpenApi_PlayCommand(kPlayCommandPause, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<Picture> shown = Take();
    // Only the pictures of this play, none against its direction.
    std::vector<Picture> play;
    for (const Picture& p : shown) {
        if (forward ? p.second < at : p.second > at) continue;
        if (!play.empty() && (forward ? p.second < play.back().second : p.second > play.back().second)) continue;
        play.push_back(p);
    }
    // The marks: the pictures that open a second of the recording (the only
    // ones that tell where in the recording the play is).
    std::vector<size_t> marks;
    for (size_t i = 0; i < play.size(); ++i) {
        if (i == 0 || play[i].second != play[i - 1].second) marks.push_back(i);
    }
    if (marks.size() < 4) {
        std::printf("%-8s %2uX %-8s  %zu pictures: too few to measure\n", name, speed, forward ? "forward" : "backward",
                    play.size());
        std::fflush(stdout);
        return;
    }
    // From mark `from` to the last mark that came by `until`: recording
    // covered, wall time, and the longest time between two pictures one
    // after the other from the first picture on.
    struct Span {
        double recorded = 0, wall = 0, longest = 0;
        double Pace() const { return wall > 0 ? recorded / wall : 0; }
    };
    const auto measure = [&](size_t from, Clock::time_point until) {
        Span span;
        size_t last = marks[from];
        for (const size_t m : marks) {
            if (m > marks[from] && play[m].arrival <= until) last = m;
        }
        const Picture& a = play[marks[from]];
        const Picture& b = play[last];
        span.wall = std::chrono::duration<double>(b.arrival - a.arrival).count();
        span.recorded = static_cast<double>(forward ? b.second - a.second : a.second - b.second);
        for (size_t i = 1; i < play.size() && play[i].arrival <= until; ++i) {
            span.longest = std::max(span.longest,
                                    std::chrono::duration<double>(play[i].arrival - play[i - 1].arrival).count());
        }
        return span;
    };
    const Span first = measure(0, play.front().arrival + std::chrono::seconds(3));
    // The whole play from the third mark on: the picture at the jump and the
    // one that anchors the play are no part of the pace.
    const Span whole = measure(2, play.back().arrival);
    const Span wholeGaps = measure(0, play.back().arrival);
    const double due = (options.apart > 1 ? static_cast<double>(options.apart) : 1.0 / options.perSecond) / speed;
    std::printf(
        "%-8s %2uX %-8s  first 3 s: %5.0f s of recording in %6.3f s = %7.2fX, longest gap %.3f s | "
        "whole: %6.0f s in %6.3f s = %7.2fX (%.3f of the speed), longest gap %.3f s (due %.3f s), %4zu pictures\n",
        name, speed, forward ? "forward" : "backward", first.recorded, first.wall, first.Pace(), first.longest,
        whole.recorded, whole.wall, whole.Pace(), whole.Pace() / speed, wholeGaps.longest, due, play.size());
    std::fflush(stdout);
}

void Run(const FamilyDvr& family, const Options& options) {
    family.setUp();
    familydvr::DvrSetup setup;
    setup.recording = familydvr::Recording{
        .from = kDayStart, .to = kDayStart + 86400, .perSecond = options.perSecond, .secondsApart = options.apart};
    auto dvr = family.start(setup);
    OpenApi_Create();
    OpenApi_SetCallback(&Receive, nullptr);
    OpenApi_Connect(family.model, "127.0.0.1", dvr->port(), "admin", "1234");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    OpenApi_OpenSearch();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    OpenApi_SetSearchMask(0, 0x1);
    OpenApi_SetSearchMask(1, 0);
    int hour = 1;
    for (unsigned speed : options.speeds) {
        for (const bool forward : {true, false}) {
            // Each play in an hour of its own, a backward one from its end.
            Play(speed, forward, kDayStart + 3600 * (forward ? hour : hour + 1), options, family.name);
            hour += 2;
        }
    }
    OpenApi_Disconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    OpenApi_Destroy();
    dvr.reset();
    family.tearDown();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const bool read = bench::ReadOptions(
        argc, argv,
        {{"--seconds", [&](const char* v) { options.seconds = std::max(1, std::atoi(v)); }},
         {"--apart", [&](const char* v) { options.apart = static_cast<unsigned>(std::max(1, std::atoi(v))); }},
         {"--per-second",
          [&](const char* v) { options.perSecond = static_cast<unsigned>(std::clamp(std::atoi(v), 1, 30)); }},
         {"--speeds", [&](const char* v) { options.speeds = bench::Numbers(v); }},
         {"--families", [&](const char* v) { options.families = bench::Items(v); }}});
    if (!read) return 2;
    const std::optional<std::vector<FamilyDvr>> families = bench::ChosenFamilies(options.families);
    if (!families) return 2;
    std::printf(
        "%u frames in every %u s of recording, stamped in whole seconds where the family does; %d s of wall "
        "time a play\n",
        options.perSecond, options.apart, options.seconds);
    for (const FamilyDvr& family : *families) Run(family, options);
    return 0;
}
