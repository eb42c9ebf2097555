// Legacy wire protocol bodies: the sync option list, the login answer and the
// fin, and every message the live, playback and setup analyzers read.
// Input: [selector][u16 message type, big-endian, for the analyzers][body].
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>

#include "networkkit/protocol/PacketAnalyzer.h"
#include "networkkit/protocol/SyncOptions.h"
#include "networkkit/protocol/live/LiveClientFacade.h"
#include "networkkit/protocol/playback/PlaybackClientFacade.h"
#include "networkkit/protocol/setup/SetupClientFacade.h"
#include "networkkit/session/Dispatcher.h"

namespace {

// Reads every byte a hook is handed, so one that reaches past its frame shows.
unsigned touch(const void* data, long long size) {
    unsigned sum = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (long long i = 0; bytes != nullptr && i < size; ++i) {
        sum += bytes[i];
    }
    return sum;
}

volatile unsigned g_sink = 0;

void touchFrame(MediaFrame* frame) {
    // A frame handed on names its channels and holds its media bytes.
    if (frame != nullptr) {
        g_sink = g_sink + touch(frame->data(), frame->mediaDataSize()) + static_cast<unsigned>(frame->channel());
    }
}

// The hooks the client reaches, left empty: only the reading is under test.
#define DVR_FUZZ_CLIENT_HOOKS(Analyzer)                                   \
    void connected(int, void*) override {}                                \
    void loginSucceeded(int, const LoginResponse*) override {}            \
    void loginFailed(int, const LoginResponse*) override {}               \
    void finReceived(int, const FinOption*) override {}                   \
    void disconnected(int, IDisconnectionReason*, void*) override {}      \
    ClientPacketAnalyzer* packetAnalyzer() override { return &analyzer; } \
    Analyzer analyzer;

class Live final : public LiveClientFacade {
public:
    explicit Live(Dispatcher* d) : LiveClientFacade(2, d) {}
    DVR_FUZZ_CLIENT_HOOKS(LiveClientPacketAnalyzer)
    void mediaFrameReceived(int, MediaFrame* frame) override { touchFrame(frame); }
    void cameraInfoReceived(int, ICameraInfo*) override {}
    void eventInfoReceived(int, INetEventInfo*) override {}
    void ptzCommandReceived(int, ICameraPtzCommand*) override {}
    void alarmCommandReceived(int, IAlarmCommand*) override {}
    void voiceReadyReceived(int, VoiceReadyCommand*) override {}
    void voiceStoppedReceived(int, VoiceStoppedCommand*) override {}
};

class Playback final : public PlaybackClientFacade {
public:
    explicit Playback(Dispatcher* d) : PlaybackClientFacade(2, d) {}
    DVR_FUZZ_CLIENT_HOOKS(PlaybackClientPacketAnalyzer)
    void recordingCalendarReceived(int32_t, const std::list<Date>&) override {}
    void recordingTimeTableReceived(int32_t, const std::list<TimeSlice>&) override {}
    void sectionListReceived(int32_t, const BitMask32&, const Interval&, const std::list<uint32_t>&) override {}
    void mediaFrameReceived(int32_t, MediaFrame* frame, bool, const MediaPosition&) override { touchFrame(frame); }
    void pauseReceived(int32_t, uint32_t) override {}
    void eventCalendarReceived(int32_t, const std::list<Date>&) override {}
    void eventListReceived(int32_t, const EventList&) override {}
    void textInElementReceived(int32_t, TextInFrame*, bool, const MediaPosition&) override {}
    void textInEventListReceived(int32_t, const TextInEventList&) override {}
    void storageListReceived(int32_t, const StorageTypeList&) override {}
    void storageChangeReceived(int32_t) override {}
};

class Setup final : public SetupClientFacade {
public:
    explicit Setup(Dispatcher* d) : SetupClientFacade(2, d) {}
    DVR_FUZZ_CLIENT_HOOKS(SetupClientPacketAnalyzer)
    void setupMessage0x303Received(int) override {}
    void setupMessage0x304Received(int) override {}
    void osdSizeInfoReceived(int, OsdSizeInfo*) override {}
    void osdImageReceived(int, OsdImage*) override {}
    void setupMessage0x309Received(int, SetupInfo0x309*) override {}
    void upgradeResultReceived(int, UpgradeResult*) override {}
    void titleInfoReceived(int, TitleInfo*) override {}
};

// Built once: the facades keep nothing between messages analysed with
// handle -1 (nothing is answered), and their dispatchers are never started.
struct Facades {
    SelectDispatcher liveDispatcher{1, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    SelectDispatcher playbackDispatcher{1, "Playback Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    SelectDispatcher setupDispatcher{1, "Setup Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    Live live{&liveDispatcher};
    Playback playback{&playbackDispatcher};
    Setup setup{&setupDispatcher};
};

Facades& facades() {
    static Facades* f = new Facades();
    return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1u << 20)) {
        return 0;
    }
    const uint8_t selector = data[0];
    // The sync, login and fin readers are called for their own type only.
    static constexpr int kFixedType[6] = {COMMON_MESSAGE_SYNC, COMMON_MESSAGE_RESPONSE_LOGIN, -1, -1, -1,
                                          COMMON_MESSAGE_FIN};
    const int type = kFixedType[selector % 6] >= 0 ? kFixedType[selector % 6] : data[1] << 8 | data[2];
    const size_t bodySize = size - 3;
    // A received frame: header and body in one buffer of exactly their size.
    auto bytes = std::make_unique<char[]>(Packet::HEADER_SIZE + bodySize);
    const uint8_t header[Packet::HEADER_SIZE] = {0x06,
                                                 0x17,
                                                 static_cast<uint8_t>(type >> 8),
                                                 static_cast<uint8_t>(type),
                                                 static_cast<uint8_t>(bodySize >> 24),
                                                 static_cast<uint8_t>(bodySize >> 16),
                                                 static_cast<uint8_t>(bodySize >> 8),
                                                 static_cast<uint8_t>(bodySize)};
    std::memcpy(bytes.get(), header, sizeof header);
    if (bodySize > 0) {
        std::memcpy(bytes.get() + Packet::HEADER_SIZE, data + 3, bodySize);
    }
    Packet packet(true);
    packet.wrap(bytes.get(), static_cast<int>(Packet::HEADER_SIZE + bodySize), BigEndian);

    Facades& f = facades();
    // No reader may throw past its analyzer (the session would end): an
    // exception reaching here ends the run as a finding.
    switch (selector % 6) {
        case 0: {
            SyncOptionList options;
            f.live.analyzer.analyzeSyncPacket(&packet, &options);
            options.deleteAllOptions();
            break;
        }
        case 1: {
            LoginResponse response;
            f.live.analyzer.analyzeLoginResponsePacket(&packet, &response);
            break;
        }
        case 2:
            f.live.analyzer.analyze(-1, &packet, &f.live);
            break;
        case 3:
            f.playback.analyzer.analyze(-1, &packet, &f.playback);
            break;
        case 4:
            f.setup.analyzer.analyze(-1, &packet, &f.setup);
            break;
        default:
            f.live.analyzer.analyzeFinPacket(-1, &packet, &f.live);
            break;
    }
    return 0;
}
