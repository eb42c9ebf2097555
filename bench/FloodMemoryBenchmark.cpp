// The memory the client holds while a DVR floods it: every family's simulated
// DVR in flood mode (it ignores pause and flow control and sends recorded
// frames on N channels as fast as the client reads them) played through the
// client function set at a speed for a number of seconds. The DVR runs in a
// child process, so the resident size read is the client's alone. For every
// run it prints the client's resident size at the start, its peak, and its
// level over the last tenth of the run (a client that levels off has a last
// tenth at its peak or below it), the peak of the bytes the client's buffers
// counted (HeldBytes), and the pictures shown. Never run by the tests.
//
//   flood_memory_bench [--seconds S] [--families Harbex,VeltroH,Legacy,Pravik] [--channels 4,16] [--speeds 1,32]
//                      [--live 1]  (a live flood instead of a play)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchFamilies.h"
#include "BenchOptions.h"
#include "FamilyDvrs.h"
#include "OpenApiSDK/APIObject/APICallbackItem.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "basekit/util/HeldBytes.h"

namespace {

using Clock = std::chrono::steady_clock;
using familydvr::FamilyDvr;

struct Options {
    int seconds = 60;
    std::vector<std::string> families = bench::OnePerBackEnd();
    std::vector<unsigned> channels{4, 16};
    std::vector<unsigned> speeds{1, 32};
    bool live = false;
};

// The process's resident size in kB.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// The play command of a speed: 1 forward at the recording's pace, then 3, 5,
// ... for 2X, 4X, ... (OpenApi_PlayCommand).
unsigned PlayCommand(unsigned speed) {
    unsigned command = 1;
    for (unsigned s = 1; s < speed && command < 13; s *= 2) command += 2;
    return command;
}

std::atomic<uint64_t> g_pictures{0};

void Count(_APICallbackItem* item, void*) {
    if (item != nullptr && item->_resType == API_CALLBACK_VIDEO_FRAME) g_pictures.fetch_add(1);
}

// The simulated DVR in a child process: it writes its port to `out` and runs
// until `in` closes.
pid_t StartDvr(const FamilyDvr& family, unsigned channels, int* portOut, int* stopFd) {
    int toParent[2], toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(toParent[0]);
        close(toChild[1]);
        family.setUp();
        familydvr::DvrSetup setup;
        // A day recorded on channel 0 (the calendar and minutes a play starts
        // from); the flood sends on every channel anyway.
        setup.recording = familydvr::Recording{1709510400, 1709510400 + 86400, 25, 0};
        setup.flood = true;
        setup.floodChannels = channels;
        auto dvr = family.start(setup);
        const int port = dvr->port();
        if (write(toParent[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) _exit(1);
        char byte = 0;
        while (read(toChild[0], &byte, 1) > 0) {
        }
        dvr->stop();
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    int port = 0;
    const bool ok = read(toParent[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);
    close(toParent[0]);
    *portOut = ok ? port : 0;
    *stopFd = toChild[1];
    return child;
}

void Run(const FamilyDvr& family, unsigned channels, unsigned speed, const Options& options) {
    int port = 0, stopFd = -1;
    const pid_t child = StartDvr(family, channels, &port, &stopFd);
    if (child <= 0 || port == 0) {
        std::printf("%-8s %3u ch %2uX: the simulated DVR did not start\n", family.name, channels, speed);
        return;
    }
    family.setUp();
    HeldBytes::ResetProcessPeak();
    g_pictures = 0;
    const long startKb = ResidentKb();
    OpenApi_Create();
    OpenApi_SetCallback(&Count, nullptr);
    OpenApi_Connect(family.model, "127.0.0.1", static_cast<unsigned short>(port), "admin", "1234");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const unsigned mask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    if (options.live) {
        OpenApi_OpenLive(1);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        OpenApi_SetChannelSelection(ChannelSelection().WithWord(0, mask), 1);
    } else {
        OpenApi_OpenSearch();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        OpenApi_SetSearchSelection(ChannelSelection().WithWord(0, mask));
        OpenApi_RequestRecordMinute(2024, 3, 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        OpenApi_SearchJump(2024, 3, 4, 1, 0, 0);
        OpenApi_PlayCommand(PlayCommand(speed), nullptr);
    }
    long peakKb = startKb, lastTenthPeakKb = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(options.seconds);
    const auto lastTenth = end - std::chrono::seconds(options.seconds) / 10;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long kb = ResidentKb();
        peakKb = std::max(peakKb, kb);
        if (Clock::now() >= lastTenth) lastTenthPeakKb = std::max(lastTenthPeakKb, kb);
    }
    const uint64_t heldPeak = HeldBytes::ProcessPeak();
    OpenApi_Disconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    OpenApi_Destroy();
    close(stopFd);
    waitpid(child, nullptr, 0);
    family.tearDown();
    std::printf(
        "%-8s %3u ch %4s  start %7.1f MB  peak %7.1f MB  last tenth %7.1f MB  held peak %7.1f MiB  pictures %llu\n",
        family.name, channels, options.live ? "live" : (std::to_string(speed) + "X").c_str(), startKb / 1024.0,
        peakKb / 1024.0, lastTenthPeakKb / 1024.0, heldPeak / 1048576.0,
        static_cast<unsigned long long>(g_pictures.load()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const bool read = bench::ReadOptions(
        argc, argv,
        {{"--seconds", [&](const char* v) { options.seconds = std::max(1, std::atoi(v)); }},
         {"--families", [&](const char* v) { options.families = bench::Items(v); }},
         {"--channels", [&](const char* v) { options.channels = bench::Numbers(v); }},
         {"--speeds", [&](const char* v) { options.speeds = bench::Numbers(v); }},
         {"--live", [&](const char* v) { options.live = std::atoi(v) != 0; }}});
    if (!read) return 2;
    const std::optional<std::vector<FamilyDvr>> families = bench::ChosenFamilies(options.families);
    if (!families) return 2;
    std::printf("%d s a run; resident sizes of the client process (the DVR runs in a child process)\n",
                options.seconds);
    for (const FamilyDvr& family : *families) {
        for (unsigned channels : options.channels) {
            if (options.live) {
                Run(family, channels, 1, options);
                continue;
            }
            for (unsigned speed : options.speeds) Run(family, channels, speed, options);
        }
    }
    return 0;
}
