// Starts the simulated VeltroH DVR for a manual run of the client:
//   veltroh_peer_demo [--dialect 6|3|T] [--user NAME] [--password TEXT] [--jpeg] [--cameras N]
//                     [--refuse-next-file]
// The credential key is read from VELTROH_CREDENTIAL_KEY (32 or 64 hexadecimal
// digits). It holds the demo's recordings (the three days before today and
// today), listens on 127.0.0.1, prints its port and runs until interrupted.
// --refuse-next-file ends the recordings as many DVRs do: the last file ends
// and the request for the next one is refused.

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "simulators/DemoSignals.h"
#include "simulators/veltroh/DemoRecordings.h"
#include "simulators/veltroh/VeltroHPeer.h"

namespace {

bool parseKey(const char* text, peer::Block16& key) {
    std::string digits;
    for (const char* p = text; *p; ++p) {
        if (std::isxdigit(static_cast<unsigned char>(*p))) digits += *p;
        else if (!std::isspace(static_cast<unsigned char>(*p))) return false;
    }
    if (digits.size() != 32 && digits.size() != 64) return false;
    for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    peer::VeltroHPeerConfig config;
    config.streaming.live = peer::VeltroHLiveVideo::H264;
    config.streaming.frameInterval = std::chrono::milliseconds(40);
    auto recorded = std::make_shared<peer::DemoPictures>();
    if (!recorded->ok()) {
        std::fprintf(stderr, "the H.264 encoder of FFmpeg (libx264) is missing\n");
        return 1;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        // The cameras come first: the recordings are laid out for each of them.
        if (std::string(argv[i]) != "--cameras") continue;
        const int n = std::atoi(argv[i + 1]);
        if (n < 1 || n > 32) {
            std::fprintf(stderr, "--cameras takes 1 to 32\n");
            return 2;
        }
        config.channels.clear();
        for (int c = 0; c < n; ++c) config.channels.push_back({"CAM" + std::to_string(c + 1), c == 0});
    }
    peer::UseDemoRecordings(config, peer::DemoRecordingPlan(std::time(nullptr)), std::move(recorded));
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--dialect" && value) {
            const std::string d = argv[++i];
            config.dialect = d == "3"   ? peer::VeltroHDialect::Model3
                             : d == "T" ? peer::VeltroHDialect::VeltroT
                                        : peer::VeltroHDialect::Model6;
        } else if (arg == "--user" && value) {
            config.user = argv[++i];
        } else if (arg == "--password" && value) {
            config.password = argv[++i];
        } else if (arg == "--cameras" && value) {
            ++i;  // taken above
        } else if (arg == "--jpeg") {
            config.streaming.live = peer::VeltroHLiveVideo::Jpeg;
        } else if (arg == "--refuse-next-file") {
            config.streaming.recordingEnd = peer::VeltroHRecordingEnd::RefusedNextFile;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--dialect 6|3|T] [--user NAME] [--password TEXT] [--jpeg] [--cameras N] "
                         "[--refuse-next-file]\n",
                         argv[0]);
            return 2;
        }
    }
    const char* keyText = std::getenv("VELTROH_CREDENTIAL_KEY");
    if (config.dialect != peer::VeltroHDialect::VeltroT && config.dialect != peer::VeltroHDialect::Model3) {
        if (keyText == nullptr || !parseKey(keyText, config.credentialKey)) {
            std::fprintf(stderr, "set VELTROH_CREDENTIAL_KEY to the credential key (32 or 64 hexadecimal digits)\n");
            return 2;
        }
    } else if (keyText != nullptr) {
        parseKey(keyText, config.credentialKey);
    }

    const peer::DemoSignals signals;
    peer::VeltroHPeer dvr(config);
    dvr.start();
    std::printf("simulated VeltroH DVR on 127.0.0.1:%u\n", dvr.port());
    std::fflush(stdout);
    signals.Wait();
    dvr.stop();
    for (const auto& fault : dvr.faults()) std::printf("fault: %s\n", fault.c_str());
    return 0;
}
