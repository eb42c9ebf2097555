// Live H.264 frames and recorded playback of the VeltroH back-end, driven
// through the DIRA functions against the simulated VeltroH DVR: frame times,
// time order forward and backward, flow control, file changes, pause and stop.

#include <bit>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include "BackEndFixture.h"
#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH_H264.h"
#include "DIRALibrary/src/DIRA_VeltroH/VeltroHLimits.h"
#include "tests/support/Eventually.h"
#include "tests/support/Recorder.h"
#include "tests/support/listeners/PlaybackPace.h"

namespace veltroh_test {
namespace {

constexpr uint32_t kIFramePlay = peer::vh::kOpenVODIPlayChannel;
constexpr uint32_t kPause = peer::vh::kPauseVODChannel;

// "hh:mm:ss.mmm" of a frame time, with its date.
std::string Text(const _DIRA_SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

std::vector<Report> Frames(const RecordingListener& listener, ReportKind kind, int channel = -1) {
    auto all = listener.reports(kind);
    std::erase_if(all,
                  [channel](const Report& r) { return channel >= 0 && r.channel != static_cast<unsigned>(channel); });
    return all;
}

size_t PauseReportsIn(const std::vector<Report>& all, int reason) {
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [reason](const Report& r) {
        return r.kind == ReportKind::PauseReason && r.reason == reason;
    }));
}

size_t PauseReports(const RecordingListener& listener, int reason) {
    return PauseReportsIn(listener.reports(ReportKind::PauseReason), reason);
}

class VeltroHPlaybackTest : public VeltroHBackEndTest {
protected:
    // Connects and opens the search session only: it is the DVR's connection 1.
    void ConnectSearch(eDIRAModelID model) {
        Connect(model);
        ASSERT_TRUE(OpenSearch());
    }

    void Jump(unsigned mask, _DIRA_SYSTEMTIME time) {
        const size_t before = PauseReports(listener, 1);
        ASSERT_EQ(DIRA_START_SEARCH(handle, &mask, 1, time, 0, 0.0), DIRA_OK);
        EXPECT_EQ(PauseReports(listener, 1), before + 1) << "a jump reports a user pause";
    }

    bool WaitForRequests(uint32_t id, size_t n) {
        return dvr->waitFor([&](const std::vector<VeltroHRequest>& all) { return CountOf(all, id) >= n; }, kWait);
    }

    // Waits until the DVR has read a request of the id with these fields.
    bool WaitForRequestWith(uint32_t id, const std::vector<uint32_t>& fields) {
        return dvr->waitFor(
            [&](const std::vector<VeltroHRequest>& all) {
                return std::any_of(all.begin(), all.end(),
                                   [&](const VeltroHRequest& r) { return r.id == id && r.fields == fields; });
            },
            kWait);
    }

    // Waits until n recorded frames of the channel have been shown.
    bool WaitForFramesOf(unsigned channel, size_t n) {
        return listener.waitUntil(
            [&](const std::vector<Report>& all) {
                return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Report& r) {
                           return r.kind == ReportKind::PlaybackVideoFrame && r.channel == channel;
                       })) >= n;
            },
            kWait);
    }
};

// ---- live H.264 --------------------------------------------------------------------------

TEST_F(VeltroHPlaybackTest, LiveH264FramesOfTheChosenChannelsReachTheLiveListener) {
    config.streaming.live = peer::VeltroHLiveVideo::H264;
    config.streaming.frameInterval = 5ms;
    Connect(DIRA_MODEL_VELTROH_ENC);
    ASSERT_TRUE(OpenLive());
    const unsigned mask = 0x5;
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &mask, 1, -1), DIRA_OK);
    ASSERT_TRUE(listener.waitUntil([](const std::vector<Report>& all) {
        size_t c0 = 0, c2 = 0;
        for (const auto& r : all) {
            if (r.kind != ReportKind::LiveVideoFrame) continue;
            c0 += r.channel == 0;
            c2 += r.channel == 2;
        }
        return c0 >= 3 && c2 >= 3;
    }));
    for (const Report& r : Frames(listener, ReportKind::LiveVideoFrame)) {
        ASSERT_TRUE(r.channel == 0 || r.channel == 2) << r.channel;
        EXPECT_EQ(r.codec, DIRA_CODEC_H264);
        EXPECT_EQ(r.listenerId, 7u);
        ASSERT_EQ(r.size, 8u);
        ASSERT_EQ(r.data.size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x65}));
        EXPECT_EQ(r.data[5], r.channel) << "the channel's own frame";
    }
    EXPECT_EQ(listener.count(ReportKind::PlaybackVideoFrame), 0u) << "live frames are not played back";

    // A mask that drops channels 0 and 2: once channel 1's frames arrive,
    // nothing more comes from the others.
    const unsigned other = 0x2;
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &other, 1, -1), DIRA_OK);
    ASSERT_TRUE(listener.waitUntil([](const std::vector<Report>& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const Report& r) { return r.kind == ReportKind::LiveVideoFrame && r.channel == 1; });
    }));
    const size_t dropped = Frames(listener, ReportKind::LiveVideoFrame, 0).size() +
                           Frames(listener, ReportKind::LiveVideoFrame, 2).size();
    const size_t seen = Frames(listener, ReportKind::LiveVideoFrame, 1).size();
    ASSERT_TRUE(listener.waitUntil([&](const std::vector<Report>& all) {
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const Report& r) {
                   return r.kind == ReportKind::LiveVideoFrame && r.channel == 1;
               })) >= seen + 5;
    }));
    EXPECT_EQ(
        Frames(listener, ReportKind::LiveVideoFrame, 0).size() + Frames(listener, ReportKind::LiveVideoFrame, 2).size(),
        dropped);
}

// ---- recorded playback forward and backward ----------------------------------------------

struct PlayCase {
    const char* name;
    eDIRAModelID model;
    VeltroHDialect dialect;
    bool backward;
    std::vector<std::string> times;  // the frames delivered, in order
    std::vector<uint32_t> iframe;    // the first I-frame play request: channel, time stamp, forward
};

class VeltroHPlayTest : public VeltroHPlaybackTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(VeltroHPlayTest, RecordedFramesComeInTimeOrderWithTheirTimes) {
    const PlayCase& c = GetParam();
    config.dialect = c.dialect;
    // One recording file of four frames 250.5 s apart, from the play
    // position: at 16X each step would cost more than 15 s of waiting
    // (longer than any group of pictures), so each is judged a gap and
    // waited for a second at most.
    config.streaming.timeStampStep = 250500;
    config.streaming.framesPerFile = 4;
    config.streaming.files = 1;
    config.streaming.frameInterval = 5ms;
    ConnectSearch(c.model);
    Jump(0x1, At(10, 20, 30));
    EXPECT_TRUE(dvr->requests(1).empty() || CountOf(dvr->requests(1), peer::vh::kOpenVODChannel) == 0)
        << "a jump sends nothing";
    if (c.backward) {
        DIRA_PLAY_BACKWARD(handle, 16);
    } else {
        DIRA_PLAY_FORWARD(handle, 16);
    }
    // The last frame is shown once the file has ended.
    ASSERT_TRUE(listener.waitFor(ReportKind::PlaybackVideoFrame, c.times.size()));
    // The end of the only file: the next file is asked for, and there is none.
    ASSERT_TRUE(WaitForRequests(peer::vh::kNextVODFile, 1));
    const auto requests = dvr->requests(1);
    EXPECT_EQ(FieldsOf(requests, peer::vh::kOpenVODChannel),
              (std::vector<std::vector<uint32_t>>{{11, 0, 20150314, 102030, 0, c.backward ? 2u : 0u}}));
    const auto iframes = FieldsOf(requests, kIFramePlay);
    ASSERT_FALSE(iframes.empty());
    EXPECT_EQ(iframes[0], c.iframe);

    std::vector<std::string> times;
    for (const Report& r : Frames(listener, ReportKind::PlaybackVideoFrame)) {
        EXPECT_EQ(r.codec, DIRA_CODEC_H264);
        EXPECT_EQ(r.channel, 0u);
        EXPECT_EQ(r.size, 8u);
        EXPECT_FALSE(r.flag) << "no key-frame flag";
        EXPECT_EQ(r.width, 0);
        EXPECT_EQ(r.height, 0);
        times.push_back(Text(r.time));
    }
    EXPECT_EQ(times, c.times);
    EXPECT_EQ(Text(BackEnd()->PlayerForTest().SearchTimeForTest()), c.times.back())
        << "the play position follows the frames";
    if (c.model == DIRA_MODEL_VELTROT) {
        sDIRAConnectionInfo info{};
        ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
        EXPECT_FALSE(info.bSearchAuth);
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, VeltroHPlayTest,
                         ::testing::Values(PlayCase{"Forward",
                                                    DIRA_MODEL_VELTROH_ENC,
                                                    VeltroHDialect::Model6,
                                                    false,
                                                    {"2015-03-14 10:20:30.000", "2015-03-14 10:24:40.500",
                                                     "2015-03-14 10:28:51.000", "2015-03-14 10:33:01.500"},
                                                    {0, 0, 1}},
                                           // The file before the position, latest frame first.
                                           PlayCase{"Backward",
                                                    DIRA_MODEL_VELTROH_ENC,
                                                    VeltroHDialect::Model6,
                                                    true,
                                                    {"2015-03-14 10:16:19.500", "2015-03-14 10:12:09.000",
                                                     "2015-03-14 10:07:58.500", "2015-03-14 10:03:48.000"},
                                                    {0, 751500, 0}},
                                           PlayCase{"VeltroTForward",
                                                    DIRA_MODEL_VELTROT,
                                                    VeltroHDialect::VeltroT,
                                                    false,
                                                    {"2015-03-14 10:20:30.000", "2015-03-14 10:24:40.500",
                                                     "2015-03-14 10:28:51.000", "2015-03-14 10:33:01.500"},
                                                    {0, 0, 1}}),
                         [](const ::testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });

// Every play value the access layer may pass reaches the wire as the DVR
// expects it: the channels opened in the play's direction, and after a
// channel's first data unit the I-frame play request, forward at any value
// above 0 (1 too, though it plays at the recording's pace as 0 does), and
// backward at any value.
struct PlayValueCase {
    const char* name;
    bool backward;
    unsigned value;
    std::optional<bool> iframeForward;  // the I-frame play asked for; none
};

void PrintTo(const PlayValueCase& c, std::ostream* out) { *out << c.name; }

class VeltroHPlayValueTest : public VeltroHPlaybackTest, public ::testing::WithParamInterface<PlayValueCase> {};

TEST_P(VeltroHPlayValueTest, ReachesTheWireAsTheDvrExpectsIt) {
    const PlayValueCase& c = GetParam();
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 3;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    Jump(0x1, At(10, 20, 30));
    if (c.backward) {
        DIRA_PLAY_BACKWARD(handle, c.value);
    } else {
        DIRA_PLAY_FORWARD(handle, c.value);
    }
    // The file's end comes after its data units and is answered on the same
    // thread: what they asked for has reached the DVR before the next file is asked for.
    ASSERT_TRUE(WaitForRequests(peer::vh::kNextVODFile, 1));
    const auto requests = dvr->requests(1);
    EXPECT_EQ(FieldsOf(requests, peer::vh::kOpenVODChannel),
              (std::vector<std::vector<uint32_t>>{{11, 0, 20150314, 102030, 0, c.backward ? 2u : 0u}}));
    const auto iframes = FieldsOf(requests, kIFramePlay);
    if (!c.iframeForward) {
        EXPECT_TRUE(iframes.empty()) << ::testing::PrintToString(iframes);
    } else {
        ASSERT_FALSE(iframes.empty());
        for (const auto& fields : iframes) EXPECT_EQ(fields.back(), *c.iframeForward ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, VeltroHPlayValueTest,
    ::testing::Values(PlayValueCase{"Forward0", false, 0, std::nullopt}, PlayValueCase{"Forward1", false, 1, true},
                      PlayValueCase{"Forward2", false, 2, true}, PlayValueCase{"Forward3", false, 3, true},
                      PlayValueCase{"Forward4", false, 4, true}, PlayValueCase{"Forward8", false, 8, true},
                      PlayValueCase{"Forward16", false, 16, true}, PlayValueCase{"Forward32", false, 32, true},
                      PlayValueCase{"Forward64", false, 64, true}, PlayValueCase{"Forward1000", false, 1000, true},
                      PlayValueCase{"ForwardLargest", false, 0xFFFFFFFFu, true},
                      PlayValueCase{"Backward0", true, 0, false}, PlayValueCase{"Backward1", true, 1, false},
                      PlayValueCase{"Backward2", true, 2, false}, PlayValueCase{"Backward64", true, 64, false},
                      PlayValueCase{"BackwardLargest", true, 0xFFFFFFFFu, false}),
    [](const ::testing::TestParamInfo<PlayValueCase>& info) { return std::string(info.param.name); });

// A channel whose file ended asks for the next one; its last frame, due,
// is shown without waiting for the next file, and does not hold back the
// other channels: every frame of every file is shown, each channel in order.
TEST_F(VeltroHPlaybackTest, TheEndOfAFileMovesToTheNextFile) {
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 5;
    config.streaming.files = 3;
    config.streaming.frameInterval = 2ms;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    Jump(0x3, At(10, 20, 30));
    DIRA_PLAY_FORWARD(handle, 16);
    for (unsigned ch = 0; ch < 2; ++ch) ASSERT_TRUE(WaitForFramesOf(ch, 15)) << "channel " << ch;
    ASSERT_TRUE(WaitForRequests(peer::vh::kNextVODFile, 6)) << "one after each file's end";
    for (unsigned ch = 0; ch < 2; ++ch) {
        const auto frames = Frames(listener, ReportKind::PlaybackVideoFrame, static_cast<int>(ch));
        ASSERT_EQ(frames.size(), 15u);
        for (size_t i = 0; i < frames.size(); ++i) {
            const unsigned ms = static_cast<unsigned>(i) * 40;
            EXPECT_EQ(Text(frames[i].time),
                      Text(At(10, 20, static_cast<uint16_t>(30 + ms / 1000), static_cast<uint16_t>(ms % 1000))))
                << "channel " << ch << " frame " << i;
        }
    }
    // Each file asks for I-frame play again with its first unit's stamp; a
    // unit stamped 0 leaves the mark unset, so the next unit asks once more.
    auto iframes = FieldsOf(dvr->requests(1), kIFramePlay);
    std::erase_if(iframes, [](const std::vector<uint32_t>& f) { return f[0] != 0; });
    EXPECT_EQ(iframes, (std::vector<std::vector<uint32_t>>{{0, 0, 1}, {0, 40, 1}, {0, 200, 1}, {0, 400, 1}}));
}

// Past the last file of every channel, forward, or before the first,
// backward, the play stops and says so once, after its last pictures,
// however the DVR tells the end: by refusing the stream, or by refusing the
// request for the next file. A view does not stay "playing" with nothing to show.
struct EndCase {
    const char* name;
    peer::VeltroHRecordingEnd end;
    bool backward;
    const char* last;  // the play's last picture (every second frame at 32X)
};

class VeltroHRecordingEndTest : public VeltroHPlaybackTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(VeltroHRecordingEndTest, TheEndOfTheRecordingStopsThePlayOnceAfterItsLastPicture) {
    const EndCase& c = GetParam();
    constexpr unsigned kCameras = 16;
    config.channels.clear();
    for (unsigned n = 0; n < kCameras; ++n) config.channels.push_back({"CAM" + std::to_string(n + 1), false});
    // Two files of three frames 40 ms apart on every camera, then no more.
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 3;
    config.streaming.files = 2;
    config.streaming.recordingEnd = c.end;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    Jump(0xFFFF, At(10, 20, 30));
    const size_t stops = PauseReports(listener, 3);
    if (c.backward) {
        DIRA_PLAY_BACKWARD(handle, 32);
    } else {
        DIRA_PLAY_FORWARD(handle, 32);
    }
    // Sixteen cameras' frames, on a loaded machine under the sanitizers.
    constexpr auto kEndWait = 30s;
    ASSERT_TRUE(dvr->waitFor(
        [&](const std::vector<VeltroHRequest>& all) { return CountOf(all, peer::vh::kNextVODFile) >= 2 * kCameras; },
        kEndWait))
        << "each camera's two files ended";
    ASSERT_TRUE(
        listener.waitUntil([&](const std::vector<Report>& all) { return PauseReportsIn(all, 3) > stops; }, kEndWait))
        << "the play still counts as playing";
    // Every camera's last picture came before the stop.
    std::vector<bool> shownLast(kCameras, false);
    for (const Report& r : listener.reports()) {
        if (r.kind == ReportKind::PauseReason && r.reason == 3) break;
        if (r.kind == ReportKind::PlaybackVideoFrame && r.channel < kCameras && Text(r.time) == c.last) {
            shownLast[r.channel] = true;
        }
    }
    EXPECT_EQ(shownLast, std::vector<bool>(kCameras, true));
    EXPECT_EQ(Text(BackEnd()->PlayerForTest().SearchTimeForTest()), c.last) << "the picture stands at the last frame";
    EXPECT_EQ(PauseReports(listener, 3), stops + 1);
    EXPECT_EQ(PauseReports(listener, 1), 1u) << "only the jump's own pause";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, VeltroHRecordingEndTest,
    ::testing::Values(
        EndCase{"StreamRefusedForward", peer::VeltroHRecordingEnd::RefusedStream, false, "2015-03-14 10:20:30.200"},
        EndCase{"StreamRefusedBackward", peer::VeltroHRecordingEnd::RefusedStream, true, "2015-03-14 10:20:29.760"},
        EndCase{"NextFileRefusedForward", peer::VeltroHRecordingEnd::RefusedNextFile, false, "2015-03-14 10:20:30.200"},
        EndCase{"NextFileRefusedBackward", peer::VeltroHRecordingEnd::RefusedNextFile, true,
                "2015-03-14 10:20:29.760"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A channel the DVR will send nothing for holds back no end of the play: a
// camera the DVR does not have (a view's layout may hold more tiles than the
// DVR has cameras), an open the DVR refuses without naming its channel, and
// a stream it refuses with any code other than the end of a file, after
// which nothing more is asked of it. The other channels play to the end of
// the recording, and the play then stops and says so.
struct RefusalCase {
    const char* name;
    unsigned mask;
    unsigned refused;                // the channel the DVR sends nothing for
    std::optional<uint32_t> stream;  // refused as a stream with this code; else its open is refused
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class VeltroHRefusalTest : public VeltroHPlaybackTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VeltroHRefusalTest, AChannelTheDvrSendsNothingForHoldsBackNoEndOfThePlay) {
    const RefusalCase& c = GetParam();
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 3;
    const unsigned cameras = static_cast<unsigned>(config.channels.size());
    const bool lacked = c.refused >= cameras;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    // The live login tells the DVR's camera count, as in the desktop client
    // (the search connection stays the DVR's connection 1).
    ASSERT_TRUE(OpenLive());
    ASSERT_EQ(BackEnd()->SiteForTest().ChannelCount(), cameras);
    if (c.stream) {
        dvr->limitFrames(static_cast<uint8_t>(c.refused), 0u);  // its header, then nothing until refused
    } else if (!lacked) {
        VeltroHScript refuse;
        refuse.result = peer::vh::kNotPermitted;
        refuse.times = 1;
        dvr->script(peer::vh::kOpenVODChannel, refuse);
    }
    expectFaults = lacked;
    Jump(c.mask, At(10, 20, 30));
    DIRA_PLAY_FORWARD(handle, 16);
    if (c.stream) {
        ASSERT_TRUE(WaitForRequestWith(peer::vh::kOpenVODChannel, {11, c.refused, 20150314, 102030, 0, 0}));
        ASSERT_TRUE(dvr->push(1, 0xAA020101u, *c.stream, {static_cast<uint8_t>(c.refused), 1}));
    }
    ASSERT_TRUE(listener.waitUntil([](const std::vector<Report>& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const Report& r) { return r.kind == ReportKind::PauseReason && r.reason == 3; });
    })) << "the play still counts as playing";
    // Every other channel of the play was shown to its end first.
    std::vector<size_t> shown(32, 0);
    for (const Report& r : listener.reports()) {
        if (r.kind == ReportKind::PauseReason && r.reason == 3) break;
        if (r.kind == ReportKind::PlaybackVideoFrame && r.channel < shown.size()) ++shown[r.channel];
    }
    for (unsigned ch = 0; ch < 32; ++ch) {
        const bool plays = (c.mask >> ch & 1u) != 0 && ch != c.refused && ch < cameras;
        EXPECT_EQ(shown[ch], plays ? 3u : 0u) << "channel " << ch;
    }
    EXPECT_EQ(PauseReports(listener, 3), 1u);
    if (lacked) {
        // Only the opens of the cameras the DVR lacks were refused (a play of
        // those alone may stop before the DVR has read them).
        const auto refusedOpens = static_cast<size_t>(std::popcount(c.mask >> cameras));
        EXPECT_TRUE(test_support::Eventually([&] { return dvr->faults().size() >= refusedOpens; }));
        EXPECT_EQ(dvr->faults().size(), refusedOpens) << ::testing::PrintToString(dvr->faults());
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, VeltroHRefusalTest,
                         ::testing::Values(RefusalCase{"ACameraTheDvrDoesNotHave", 0x1F, 4, std::nullopt},
                                           RefusalCase{"OnlyCamerasTheDvrDoesNotHave", 0x30, 4, std::nullopt},
                                           RefusalCase{"AnOpenRefusedWithoutItsChannel", 0x3, 0, std::nullopt},
                                           RefusalCase{"StreamRefusedNoRecording", 0x3, 1, 0xF00A0005u},
                                           RefusalCase{"StreamRefusedBadFile", 0x3, 1, 0xF00A0002u},
                                           RefusalCase{"StreamRefusedNoDirectory", 0x5, 2, 0xF00A0007u},
                                           RefusalCase{"StreamRefusedForAnotherReason", 0x3, 0, 0xF00F00FFu}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- flow control ------------------------------------------------------------------------

// Holds the delivery thread in the listener from the first recorded frame it
// shows until opened (or a bounded time has passed): while it stands, no
// buffered frame is taken, so the buffered counts only grow.
class DeliveryGate {
public:
    void Stand(const Report& r) {
        if (r.kind != ReportKind::PlaybackVideoFrame) return;
        m_open.waitFor([](bool open) { return open; }, 30s);
    }
    void Open() { m_open.set(true); }

private:
    test_support::Watched<bool> m_open{false};
};

TEST_F(VeltroHPlaybackTest, AChannelIsPausedAboveEightBufferedFramesAndResumedAtFour) {
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 400;
    // Paced, so that few of channel 0's frames are on their way when it is
    // paused, and few have to be shown before it is resumed.
    config.streaming.recordedFrameInterval = 3ms;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    auto gate = std::make_shared<DeliveryGate>();
    listener.setHook([gate](const Report& r) { gate->Stand(r); });
    struct OpenAtEnd {
        DeliveryGate& gate;
        ~OpenAtEnd() { gate.Open(); }
    } openAtEnd{*gate};
    // Channel 2 sends two frames: the first is shown and the delivery stands
    // there; the other stays, the last of its channel, and waits for the next.
    // Channel 0 sends nothing but its header until then.
    dvr->limitFrames(2, 2u);
    dvr->limitFrames(0, 0u);
    Jump(0x5, At(10, 20, 30));
    DIRA_PLAY_FORWARD(handle, 16);
    ASSERT_TRUE(WaitForRequests(peer::vh::kOpenVODChannel, 2));
    EXPECT_EQ(FieldsOf(dvr->requests(1), peer::vh::kOpenVODChannel),
              (std::vector<std::vector<uint32_t>>{{11, 0, 20150314, 102030, 0, 0}, {11, 2, 20150314, 102030, 0, 0}}));
    ASSERT_TRUE(WaitForFramesOf(2, 1));
    dvr->limitFrames(0, std::nullopt);

    // Channel 0's frames pile up, and the DVR is asked once to pause it.
    ASSERT_TRUE(WaitForRequests(kPause, 1));
    EXPECT_EQ(FieldsOf(dvr->requests(1), kPause), (std::vector<std::vector<uint32_t>>{{0, 0}})) << "paused once";
    EXPECT_GT(BackEnd()->PlayerForTest().BufferedFramesForTest(0), VrH::CPlaybackControl::kVODPauseAbove);
    EXPECT_TRUE(BackEnd()->PlayerForTest().LoadBalanceMetaInfo().bPaused[0]);

    // The delivery goes on and channel 2 with it: channel 0's frames are handed
    // out and it is resumed once four or fewer of them are left. Channel 2,
    // read ahead of its pictures in turn, may be paused as well.
    gate->Open();
    dvr->limitFrames(2, std::nullopt);
    ASSERT_TRUE(WaitForRequestWith(kPause, {0, 1})) << "channel 0 resumed";
    EXPECT_EQ(FieldsOf(dvr->requests(1), kPause).front(), (std::vector<uint32_t>{0, 0}));
    ASSERT_TRUE(WaitForFramesOf(2, 10));
}

// The DVR streams each channel on its own and as fast as the client reads.
// A channel it has sent far ahead on the connection must not hold back the
// frames of another that come behind it: the client reads on, buffers, and
// pauses the channel that is ahead.
TEST_F(VeltroHPlaybackTest, AChannelSentFarAheadDoesNotHoldBackTheOthers) {
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 1000000;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    dvr->limitFrames(1, 0u);  // channel 1 sends its header, then waits
    Jump(0x3, At(10, 20, 30));
    DIRA_PLAY_FORWARD(handle, 16);
    ASSERT_TRUE(WaitForFramesOf(0, 5));
    // Channel 0 has filled the connection as far as the client lets it.
    ASSERT_TRUE(WaitForRequestWith(kPause, {0, 0})) << "channel 0, read ahead, is paused";
    dvr->limitFrames(1, std::nullopt);
    EXPECT_TRUE(WaitForFramesOf(1, 5)) << "channel 1 waits behind channel 0's frames";
}

// ---- key frames after a drop -------------------------------------------------------------

// How a form of recorded frames begins: a key frame, a frame that depends on
// the frames before it, and one that looks like a key frame at first sight
// but is not.
struct KeyForm {
    const char* name;
    std::vector<uint8_t> key;
    std::vector<uint8_t> delta;
    std::vector<uint8_t> lookalike;
};

void PrintTo(const KeyForm& form, std::ostream* out) { *out << form.name; }

class VeltroHKeyGateTest : public VeltroHPlaybackTest, public ::testing::WithParamInterface<KeyForm> {};

// A data unit marks no key frame: after a frame it could not buffer (here one
// larger than the whole buffering) a channel shows nothing up to the next
// frame whose bytes make it a key frame, in whatever form the DVR sends it,
// and goes on from there.
TEST_P(VeltroHKeyGateTest, AChannelGoesOnAtItsNextKeyFrameAfterADrop) {
    const KeyForm& form = GetParam();
    constexpr size_t kBoundBytes = 64 * 1024;
    test_support::ScopedSetting<VrH::VeltroHBuffers> buffers{{.searchFrameBytes = kBoundBytes}};
    // Frame 2 cannot be buffered; 3 and the lookalike 4 depend on it; 5 is the next key frame.
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 8;
    config.streaming.frame = [form](uint8_t, uint32_t index, bool) {
        std::vector<uint8_t> frame = index == 0 || index == 5 ? form.key : index == 4 ? form.lookalike : form.delta;
        frame.resize(index == 2 ? 2 * kBoundBytes : 64, 0x5A);
        for (uint32_t i = 0; i < 4; ++i) frame[frame.size() - 4 + i] = static_cast<uint8_t>(index >> (8 * i));
        return frame;
    };
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    Jump(0x1, At(10, 20, 30));
    DIRA_PLAY_FORWARD(handle, 16);
    // The file's end releases its last frame; the play then ends with the recording.
    ASSERT_TRUE(listener.waitUntil([](const std::vector<Report>& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const Report& r) { return r.kind == ReportKind::PauseReason && r.reason == 3; });
    }));
    std::vector<uint32_t> shown;
    for (const Report& r : Frames(listener, ReportKind::PlaybackVideoFrame, 0)) {
        ASSERT_GE(r.data.size(), 4u);
        uint32_t index = 0;
        for (size_t i = 0; i < 4; ++i) index |= uint32_t{r.data[r.data.size() - 4 + i]} << (8 * i);
        shown.push_back(index);
    }
    EXPECT_EQ(shown, (std::vector<uint32_t>{0, 1, 5, 6, 7}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, VeltroHKeyGateTest,
    ::testing::Values(KeyForm{"H264ParameterSetsBeforeTheIdrSlice",
                              {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65},
                              {0, 0, 0, 1, 0x41},
                              {0, 0, 0, 1, 0x06, 0x05, 0, 0, 0, 1, 0x41}},
                      KeyForm{
                          "Mpeg4VopWithoutItsLeadingZeros", {0x01, 0xB6, 0x10}, {0x01, 0xB6, 0x50}, {0x01, 0xB6, 0x90}},
                      KeyForm{"Mpeg4ObjectLayerBeforeTheVop",
                              {0x01, 0x00, 0, 0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x10},
                              {0, 0, 1, 0xB6, 0x50},
                              {0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x50}}),
    [](const ::testing::TestParamInfo<KeyForm>& info) { return std::string(info.param.name); });

// ---- pause, resume and stop --------------------------------------------------------------

// A pause holds the DVR's streams where they are (the protocol's own pause of
// a VOD channel) and is told as the user's; a play the same way at the same
// speed resumes them: nothing is asked for again, and the picture after the
// paused one comes first, every frame on from it once. A DVR that refuses
// the pause has its channels opened afresh at the picture shown last.
class VeltroHPauseTest : public VeltroHPlaybackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VeltroHPauseTest, APlayGoesOnFromTheStreamsThePauseHeld) {
    const bool refused = GetParam();
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 100000;
    // Faster than the play at 16X shows them: the flow control pauses too.
    config.streaming.recordedFrameInterval = 2ms;
    config.monthDayMasks[20150300] = 0x2000;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    if (refused) dvr->script(kPause, peer::VeltroHScript{.result = peer::vh::kInvalidParam});
    Jump(0x1, At(10, 20, 30));
    DIRA_PLAY_FORWARD(handle, 16);
    ASSERT_TRUE(listener.waitFor(ReportKind::PlaybackVideoFrame, 30));

    const size_t userPauses = PauseReports(listener, 1);
    DIRA_SEARCH_PAUSE(handle);
    EXPECT_EQ(PauseReports(listener, 1), userPauses + 1) << "the pause is the user's";
    ASSERT_TRUE(WaitForRequestWith(kPause, {0, 0}));
    const size_t delivered = listener.count(ReportKind::PlaybackVideoFrame);
    const _DIRA_SYSTEMTIME stopped = BackEnd()->PlayerForTest().SearchTimeForTest();
    EXPECT_EQ(Text(stopped), Text(listener.last(ReportKind::PlaybackVideoFrame)->time));
    EXPECT_FALSE(listener.waitFor(ReportKind::PlaybackVideoFrame, delivered + 1, 300ms)) << "pictures after the pause";
    EXPECT_EQ(CountOf(dvr->requests(1), peer::vh::kCloseSite), 0u) << "the pause closed the channels";
    if (!refused) {
        EXPECT_TRUE(test_support::Eventually([&] { return BackEnd()->PlayerForTest().HeldForTest(); }));
        EXPECT_EQ(dvr->pausedChannels(1), (std::vector<uint8_t>{0}));
    }

    DIRA_PLAY_FORWARD(handle, 16);
    ASSERT_TRUE(listener.waitFor(ReportKind::PlaybackVideoFrame, delivered + 20));
    const auto frames = Frames(listener, ReportKind::PlaybackVideoFrame, 0);
    const auto msOf = [](const _DIRA_SYSTEMTIME& t) {
        return static_cast<int64_t>(SystemTimeToSeconds(t)) * 1000 + t.wMilliseconds;
    };
    const int64_t stoppedMs = msOf(stopped);
    if (refused) {
        // Opened again at the picture's second, from the DVR's frame there.
        ASSERT_TRUE(WaitForRequests(peer::vh::kOpenVODChannel, 2));
        const auto opens = FieldsOf(dvr->requests(1), peer::vh::kOpenVODChannel);
        EXPECT_EQ(opens.back(), (std::vector<uint32_t>{11, 0, 20150314,
                                                       10u * 10000 + stopped.wMinute * 100u + stopped.wSecond, 0, 0}));
    } else {
        ASSERT_TRUE(WaitForRequestWith(kPause, {0, 1})) << "the stream was not resumed";
        EXPECT_EQ(CountOf(dvr->requests(1), peer::vh::kOpenVODChannel), 1u) << "the channel was opened again";
        for (size_t i = delivered; i < delivered + 20; ++i) {
            SCOPED_TRACE("picture " + std::to_string(i - delivered) + " after the play");
            ASSERT_EQ(msOf(frames[i].time), stoppedMs + 40 * static_cast<int64_t>(i - delivered + 1))
                << "a frame lost or shown again";
        }
    }

    // Closing the search session ends it on request. The stream is held and
    // drained first: a socket closed with unread frames is reset, and a reset
    // may drop the last request before the DVR reads it.
    DIRA_SEARCH_PAUSE(handle);
    if (!refused) {
        EXPECT_TRUE(test_support::Eventually([&] { return BackEnd()->PlayerForTest().HeldForTest(); }));
    }
    const size_t days = listener.count(ReportKind::RecordDay);
    ASSERT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2015, 3), DIRA_OK);
    ASSERT_TRUE(listener.waitFor(ReportKind::RecordDay, days + 1));
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, DIRA_SESSION_SEARCH), DIRA_OK);
    auto r = listener.waitForReport(ReportKind::SearchDisconnected);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->flag);
    // The flow control may have paused and resumed the channel before.
    ASSERT_TRUE(WaitForRequestWith(kPause, {255, 0}));
    EXPECT_EQ(FieldsOf(dvr->requests(1), kPause).back(), (std::vector<uint32_t>{255, 0}));
}

INSTANTIATE_TEST_SUITE_P(Pause, VeltroHPauseTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "DvrRefusesThePause" : "DvrHoldsTheStreams");
});

// A listener that throws from the report that the play has stopped at the
// end of the recordings loses that report alone: a jump and a play after it
// show their pictures.
TEST_F(VeltroHPlaybackTest, AListenerThrowingFromTheStoppedReportLosesOnlyThatReport) {
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 3;
    config.streaming.files = 2;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    listener.setHook([](const Report& r) {
        // Not a std::exception: whatever a listener throws.
        if (r.kind == ReportKind::PauseReason && r.reason == 3) throw 3;
    });
    for (int play = 0; play < 2; ++play) {
        SCOPED_TRACE("play " + std::to_string(play));
        const size_t stops = PauseReports(listener, 3);
        const size_t shown = listener.count(ReportKind::PlaybackVideoFrame);
        Jump(0x1, At(10, 20, 30));
        DIRA_PLAY_FORWARD(handle, 0);
        ASSERT_TRUE(listener.waitFor(ReportKind::PlaybackVideoFrame, shown + 6)) << "no pictures";
        ASSERT_TRUE(
            listener.waitUntil([&](const std::vector<Report>& all) { return PauseReportsIn(all, 3) > stops; }, kWait))
            << "the play's end was not told";
    }
    listener.setHook(nullptr);
}

// The search view changes the channels of a play going on as the page
// changes: it sends the new mask and asks for the play again. The DVR stops
// streaming the channels left out, and none of their pictures is shown once
// the new channels play.
TEST_F(VeltroHPlaybackTest, AChannelChangeDuringPlayStopsTheChannelsLeftOut) {
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 100000;
    config.streaming.frameInterval = 3ms;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    Jump(0x3, At(10, 20, 30));
    DIRA_PLAY_FORWARD(handle, 16);
    const auto framesOf = [&](unsigned channel) { return Frames(listener, ReportKind::PlaybackVideoFrame, channel); };
    ASSERT_TRUE(WaitForFramesOf(0, 5));
    ASSERT_TRUE(WaitForFramesOf(1, 5));

    const unsigned page = 0x4;
    DIRA_SET_SEARCH_CHANNEL(handle, DIRA_STREAM_VIDEO, &page, 1);
    DIRA_PLAY_FORWARD(handle, 16);
    EXPECT_TRUE(dvr->waitForStreamingChannels(1, {2}, kWait)) << "the DVR streams the new page only";
    ASSERT_TRUE(WaitForFramesOf(2, 5));
    const size_t left0 = framesOf(0).size();
    const size_t left1 = framesOf(1).size();
    ASSERT_TRUE(WaitForFramesOf(2, framesOf(2).size() + 20));
    EXPECT_EQ(framesOf(0).size(), left0) << "channel 0 is no longer shown";
    EXPECT_EQ(framesOf(1).size(), left1) << "channel 1 is no longer shown";
}

// The speed button asks for the play again during the play, at another
// speed or in the other direction. The DVR has sent far ahead of the
// picture (it sends as fast as the client reads): none of those frames of
// the superseded streams is shown; the picture goes on from where it stood,
// in the new direction, on every channel.
struct ReplayCase {
    const char* name;
    bool backwardBefore;
    bool backwardAfter;
    bool pauseBetween;  // a pause and a jump to where it stood, as the view does
    unsigned channels;
};

class VeltroHReplayTest : public VeltroHPlaybackTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(VeltroHReplayTest, NoFrameOfTheOldPlayIsShownAndThePlayGoesOnFromWhereItStood) {
    const ReplayCase& c = GetParam();
    // The DVR sends a frame each millisecond; at 16X a 100 ms step is shown
    // each 6.25 ms, so the old streams' frames pile up ahead of the picture.
    config.streaming.timeStampStep = 100;
    config.streaming.framesPerFile = 100000;
    config.streaming.frameInterval = 1ms;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    const unsigned mask = (1u << c.channels) - 1;
    Jump(mask, At(10, 20, 30));
    const auto play = [&](bool backward, unsigned speed) {
        if (backward) {
            DIRA_PLAY_BACKWARD(handle, speed);
        } else {
            DIRA_PLAY_FORWARD(handle, speed);
        }
    };
    play(c.backwardBefore, 16);
    for (unsigned ch = 0; ch < c.channels; ++ch) ASSERT_TRUE(WaitForFramesOf(ch, 20)) << "channel " << ch;
    if (c.pauseBetween) {
        DIRA_SEARCH_PAUSE(handle);
        Jump(mask, BackEnd()->PlayerForTest().SearchTimeForTest());
    }
    const size_t before = listener.count(ReportKind::PlaybackVideoFrame);
    const _DIRA_SYSTEMTIME stood = BackEnd()->PlayerForTest().SearchTimeForTest();
    play(c.backwardAfter, 32);
    std::vector<size_t> shownBefore;
    for (unsigned ch = 0; ch < 4; ++ch)
        shownBefore.push_back(Frames(listener, ReportKind::PlaybackVideoFrame, ch).size());
    for (unsigned ch = 0; ch < c.channels; ++ch) {
        ASSERT_TRUE(WaitForFramesOf(ch, shownBefore[ch] + 20)) << "channel " << ch << " goes on after the change";
    }
    const auto all = Frames(listener, ReportKind::PlaybackVideoFrame);
    const int64_t stoodMs = static_cast<int64_t>(SystemTimeToSeconds(stood)) * 1000 + stood.wMilliseconds;
    // A frame on its way to the view when the request is made may still be
    // shown: one second of slack. After it each channel moves one way only.
    std::vector<int64_t> last(4, c.backwardAfter ? INT64_MAX - 1000 : INT64_MIN + 1000);
    for (size_t i = before; i < all.size(); ++i) {
        const Report& r = all[i];
        const int64_t ms = static_cast<int64_t>(SystemTimeToSeconds(r.time)) * 1000 + r.time.wMilliseconds;
        ASSERT_LT(r.channel, 4u);
        EXPECT_LE(std::llabs(ms - stoodMs), 2000 + static_cast<int64_t>(i - before) * 100 * 32)
            << Text(r.time) << " is not near " << Text(stood);
        if (c.backwardAfter) {
            EXPECT_LE(ms, last[r.channel] + 1000) << "channel " << r.channel << " at " << Text(r.time)
                                                  << " jumped against the play after " << Text(stood);
        } else {
            EXPECT_GE(ms, last[r.channel] - 1000) << "channel " << r.channel << " at " << Text(r.time)
                                                  << " jumped against the play after " << Text(stood);
        }
        last[r.channel] = ms;
    }
}

INSTANTIATE_TEST_SUITE_P(SpeedButton, VeltroHReplayTest,
                         ::testing::Values(ReplayCase{"FasterForward", false, false, false, 1},
                                           ReplayCase{"FasterBackward", true, true, false, 1},
                                           ReplayCase{"ForwardThenBackward", false, true, false, 4},
                                           ReplayCase{"BackwardThenForward", true, false, false, 4},
                                           ReplayCase{"ForwardPauseThenBackward", false, true, true, 4}),
                         [](const ::testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

// A pause on one thread and a play on another 0.6 ms after it, in either
// order, as callers of the DIRA functions may make them: once both have
// returned, the play is either paused (the DVR holds the play's streams and
// no picture comes) or playing (the pictures of each channel keep coming),
// on the one connection, and no call asked the DVR for more than its own
// channels.
TEST_F(VeltroHPlaybackTest, APauseAndAPlayFromTwoThreadsLeaveThePlayPausedOrPlaying) {
    constexpr int kRounds = 12;
    constexpr size_t kFrames = 25;
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 1000000;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    Jump(0x3, At(10, 20, 30));
    const auto frames = [&](unsigned channel) {
        return Frames(listener, ReportKind::PlaybackVideoFrame, channel).size();
    };
    const auto play = [&] { DIRA_PLAY_FORWARD(handle, 16); };
    const auto pause = [&] { DIRA_SEARCH_PAUSE(handle); };
    play();
    for (int round = 0; round < kRounds; ++round) {
        const bool pauseFirst = round % 2 == 0;
        SCOPED_TRACE(std::string("round ") + std::to_string(round) +
                     (pauseFirst ? ", the pause first" : ", the play first"));
        ASSERT_TRUE(WaitForFramesOf(0, frames(0) + kFrames)) << "not playing before the calls";
        const size_t opens = CountOf(dvr->requests(1), peer::vh::kOpenVODChannel);
        const auto start = std::chrono::steady_clock::now() + 10ms;
        std::thread other([&] {
            std::this_thread::sleep_until(start + 600us);
            pauseFirst ? play() : pause();
        });
        std::this_thread::sleep_until(start);
        pauseFirst ? pause() : play();
        other.join();
        const size_t shown0 = frames(0), shown1 = frames(1);
        // Paused: the DVR holds both streams for the user's pause.
        const auto held = [&] {
            return BackEnd()->PlayerForTest().HeldForTest() && dvr->pausedChannels(1) == std::vector<uint8_t>{0, 1};
        };
        ASSERT_TRUE(test_support::Eventually([&] {
            return held() || (frames(0) >= shown0 + kFrames && frames(1) >= shown1 + kFrames);
        })) << "neither paused nor playing: the DVR streams channels "
            << ::testing::PrintToString(dvr->streamingChannels(1)) << ", paused "
            << ::testing::PrintToString(dvr->pausedChannels(1));
        EXPECT_LE(CountOf(dvr->requests(1), peer::vh::kOpenVODChannel), opens + 2) << "the DVR was asked again";
        if (held()) {
            const size_t paused = listener.count(ReportKind::PlaybackVideoFrame);
            EXPECT_FALSE(listener.waitFor(ReportKind::PlaybackVideoFrame, paused + 1, 300ms))
                << "pictures after the pause";
            play();
        } else {
            EXPECT_EQ(dvr->streamingChannels(1), (std::vector<uint8_t>{0, 1}));
        }
    }
    DIRA_SEARCH_PAUSE(handle);
    EXPECT_EQ(dvr->connectionCount(), 1) << "the search connection was started afresh";
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u);
}

// ---- a play goes on at the picture shown last -------------------------------------------

// Plays on the pacers' clock of a recording of 25 frames a second in groups
// of pictures, a key frame every 6 s from 10:00:00: each picture that
// reaches the listener is noted with the time of that clock.
class VeltroHPlayOnTest : public VeltroHPlaybackTest {
protected:
    struct Picture {
        unsigned channel = 0;
        int64_t ms = 0;     // recording time
        uint64_t atUs = 0;  // the pacers' clock as it reached the listener
    };
    static constexpr int64_t kStepMs = 40;
    static constexpr int64_t kKeyEveryMs = 6000;

    static int64_t MsOf(const _DIRA_SYSTEMTIME& t) {
        return static_cast<int64_t>(SystemTimeToSeconds(t)) * 1000 + t.wMilliseconds;
    }

    void SetUp() override {
        VeltroHPlaybackTest::SetUp();
        config.streaming.timeStampStep = kStepMs;
        config.streaming.framesPerFile = 1000000;
        config.streaming.keyEveryMs = kKeyEveryMs;
        config.streaming.keyOriginMs = MsOf(At(10, 0, 0));
        listener.setHook([this](const Report& r) {
            if (r.kind != ReportKind::PlaybackVideoFrame) return;
            shown.add({r.channel, MsOf(r.time), clock.Shown()});
            if (act) act(r);
        });
    }
    void TearDown() override {
        listener.setHook(nullptr);
        VeltroHPlaybackTest::TearDown();
    }

    // Waits until a picture of the channel at or beyond ms in the play's way
    // has come after the first `after` pictures.
    bool WaitForPictureAt(unsigned channel, int64_t ms, bool forward, size_t after = 0) {
        return shown.waitFor(
            [&](const std::vector<Picture>& all) {
                return std::any_of(
                    all.begin() + static_cast<std::ptrdiff_t>(std::min(after, all.size())), all.end(),
                    [&](const Picture& p) { return p.channel == channel && (forward ? p.ms >= ms : p.ms <= ms); });
            },
            kWait);
    }

    // Outlives the back-end, whose delivery thread reads it until it is joined.
    test_support::ViewerPacingClock clock;
    test_support::Recorder<Picture> shown;
    // Runs on the delivery thread after a picture has been noted (set before the play).
    std::function<void(const Report&)> act;
};

// What the DVR does with the resume of a stream the user's pause held.
enum class ResumeAnswer { Honoured, Refused, Ignored };

struct PlayOnCase {
    const char* name;
    bool pauseFirst;  // a pause, then the play; otherwise a play asked for during the play
    bool backward;    // the play asked for
    unsigned speed;   // its play value
    int64_t factor;
    bool goesOn = false;  // the way and speed of the play before: its streams go on
    bool paced = false;   // the DVR paces its sending at twice the recording's rate
    ResumeAnswer resume = ResumeAnswer::Honoured;
};

class VeltroHPlayOnAtTest : public VeltroHPlayOnTest, public ::testing::WithParamInterface<PlayOnCase> {};

// A play asks for a whole second and the DVR starts at a key frame at or
// before it in the play's direction. A play after a pause, or one asked for
// during a play, in another direction or at another speed, shows that key
// frame and the frames up to the picture shown last at once, then every
// frame on from that picture at the play's pace: none lost, none shown again
// at the pace, and no time spent getting back. One the way and at the speed
// of the play before goes on from the DVR's streams, from the picture after
// the last one, at the play's pace throughout; if the DVR held the streams
// but refuses to resume them, or does not answer the resume, the play is
// opened afresh on the same connection, as after a change of speed.
TEST_P(VeltroHPlayOnAtTest, AfterAPauseOrDuringAPlayTheFramesUpToThePictureShownLastComeAtOnce) {
    const PlayOnCase& c = GetParam();
    // The play is asked for from inside the report of the first picture
    // past 10:20:33.500, so that it is the last picture of the play before.
    const int64_t last = MsOf(At(10, 20, 33, 520));
    std::atomic<bool> asked{false};
    act = [this, &c, &asked, last](const Report& r) {
        if (MsOf(r.time) < last || asked.exchange(true)) return;
        if (c.pauseFirst) {
            DIRA_SEARCH_PAUSE(handle);
        } else if (c.backward) {
            DIRA_PLAY_BACKWARD(handle, c.speed);
        } else {
            DIRA_PLAY_FORWARD(handle, c.speed);
        }
    };
    config.streaming.pacedSending = c.paced;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    if (c.resume != ResumeAnswer::Honoured) {
        // The DVR sends up to the picture after the last one (a channel's last
        // frame waits for its successor): the flow control holds no stream at
        // the pause, and the play's resume is the first one after it.
        dvr->limitFrames(0, static_cast<uint32_t>((last - MsOf(At(10, 20, 30))) / kStepMs) + 2);
    }
    const test_support::ScopedClock pacing(clock.Clock(), MonotonicClock::Reach::Pacing);
    Jump(0x1, At(10, 20, 30));
    DIRA_PLAY_FORWARD(handle, 0);
    ASSERT_TRUE(WaitForPictureAt(0, last, true));
    // The pictures up to the last one of the play before.
    const std::vector<Picture> played = shown.all();
    const size_t before = static_cast<size_t>(
        std::find_if(played.begin(), played.end(), [&](const Picture& p) { return p.ms == last; }) - played.begin() +
        1);
    if (c.pauseFirst) {
        ASSERT_TRUE(listener.waitFor(ReportKind::PauseReason, 2)) << "the jump's pause and the play's";
        EXPECT_EQ(MsOf(BackEnd()->PlayerForTest().SearchTimeForTest()), last) << "paused at the picture shown last";
        if (c.resume != ResumeAnswer::Honoured) {
            // The pause is held; the next resume of channel 0 is the play's.
            ASSERT_TRUE(test_support::Eventually([&] { return BackEnd()->PlayerForTest().HeldForTest(); }));
            peer::VeltroHScript script;
            script.times = 1;
            script.fields = std::vector<uint32_t>{0, 1};
            if (c.resume == ResumeAnswer::Refused) script.result = peer::vh::kInvalidParam;
            script.ignore = c.resume == ResumeAnswer::Ignored;
            dvr->script(kPause, script);
            dvr->limitFrames(0, std::nullopt);
        }
        c.backward ? DIRA_PLAY_BACKWARD(handle, c.speed) : DIRA_PLAY_FORWARD(handle, c.speed);
    }
    const int64_t way = c.backward ? -1 : 1;
    // Two seconds of the recording on from the picture shown last.
    ASSERT_TRUE(WaitForPictureAt(0, last + way * 2000, !c.backward, before));
    DIRA_SEARCH_PAUSE(handle);

    const std::vector<Picture> all = shown.all();
    const std::vector<Picture> next(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_FALSE(next.empty());
    if (c.goesOn) {
        EXPECT_EQ(next.front().ms, last + way * kStepMs) << "the play goes on from the picture after the last one";
        EXPECT_EQ(CountOf(dvr->requests(1), peer::vh::kOpenVODChannel), 1u) << "the channel was opened again";
    } else {
        const int64_t key = c.backward ? MsOf(At(10, 20, 36)) : MsOf(At(10, 20, 30));
        EXPECT_EQ(next.front().ms, key) << "the play starts at the key frame before the picture shown last";
    }
    if (c.resume != ResumeAnswer::Honoured) {
        EXPECT_TRUE(WaitForRequestWith(kPause, {0, 1})) << "the held stream was not asked to go on";
        const auto opens = FieldsOf(dvr->requests(1), peer::vh::kOpenVODChannel);
        ASSERT_EQ(opens.size(), 2u) << "the channel was not opened afresh once";
        EXPECT_EQ(opens.back(), (std::vector<uint32_t>{11, 0, 20150314, 102033, 0, 0})) << "not at the paused second";
        EXPECT_EQ(dvr->connectionCount(), 1) << "the search connection was started afresh";
    }
    for (size_t i = 1; i < next.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i) + " of the play");
        ASSERT_EQ(next[i].ms - next[i - 1].ms, way * kStepMs) << "a frame lost or shown again";
        const bool upToLast = way * (next[i].ms - last) <= 0;
        const uint64_t due = upToLast ? 0
                                      : static_cast<uint64_t>(way * (next[i].ms - next[i - 1].ms) * 1000 / c.factor);
        // Up to the picture shown last at once; from there at the play's pace.
        ASSERT_EQ(next[i].atUs - next[i - 1].atUs, due)
            << (upToLast ? "paced on the way back to the picture shown last" : "off the play's pace");
    }
}

INSTANTIATE_TEST_SUITE_P(PlayOn, VeltroHPlayOnAtTest,
                         ::testing::Values(PlayOnCase{"ForwardAfterAPause", true, false, 0, 1, true},
                                           PlayOnCase{"BackwardAfterAPause", true, true, 0, 1},
                                           PlayOnCase{"FasterAfterAPause", true, false, 2, 2},
                                           PlayOnCase{"FasterDuringAPlay", false, false, 2, 2},
                                           PlayOnCase{"BackwardDuringAPlay", false, true, 0, 1},
                                           PlayOnCase{"TheSameDuringAPlay", false, false, 0, 1, true},
                                           PlayOnCase{"ForwardAfterAPauseFromAPacedDvr", true, false, 0, 1, true, true},
                                           PlayOnCase{"FasterAfterAPauseFromAPacedDvr", true, false, 2, 2, false, true},
                                           PlayOnCase{"ForwardAfterAPauseTheDvrRefusesToResume", true, false, 0, 1,
                                                      false, false, ResumeAnswer::Refused},
                                           PlayOnCase{"ForwardAfterAPauseTheDvrLeavesTheResumeUnanswered", true, false,
                                                      0, 1, false, false, ResumeAnswer::Ignored}),
                         [](const ::testing::TestParamInfo<PlayOnCase>& info) { return std::string(info.param.name); });

// The DVR streams each channel on its own: one may come far behind the others
// (here channel 1 comes once channel 0 has sent 10 s at 16X, and channel 0
// sends the rest once channel 1 has caught up nearly). The late channel's
// frames behind the play come at once, and channel 0 keeps its pace
// throughout, not set back by the late channel's first frame.
TEST_F(VeltroHPlayOnTest, AChannelTheDvrSendsLateCatchesUpAtOnceAndTheOthersKeepTheirPace) {
    config.streaming.keyEveryMs = 0;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    const test_support::ScopedClock pacing(clock.Clock(), MonotonicClock::Reach::Pacing);
    dvr->limitFrames(0, 250u);
    dvr->limitFrames(1, 0u);
    Jump(0x3, At(10, 20, 30));
    DIRA_PLAY_FORWARD(handle, 16);
    // Channel 0's last frame sent waits for its successor.
    ASSERT_TRUE(WaitForPictureAt(0, MsOf(At(10, 20, 39, 920)), true));
    dvr->limitFrames(1, std::nullopt);
    ASSERT_TRUE(WaitForPictureAt(1, MsOf(At(10, 20, 38)), true));
    dvr->limitFrames(0, std::nullopt);
    ASSERT_TRUE(WaitForPictureAt(1, MsOf(At(10, 20, 46)), true));
    ASSERT_TRUE(WaitForPictureAt(0, MsOf(At(10, 20, 46)), true));
    DIRA_SEARCH_PAUSE(handle);

    const std::vector<Picture> all = shown.all();
    std::vector<Picture> late, paced;
    for (const Picture& p : all) (p.channel == 0 ? paced : late).push_back(p);
    ASSERT_FALSE(late.empty());
    EXPECT_EQ(late.front().ms, MsOf(At(10, 20, 30))) << "channel 1 goes on from the play's start";
    for (size_t i = 1; i < paced.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i) + " of channel 0");
        ASSERT_EQ(paced[i].ms - paced[i - 1].ms, kStepMs);
        ASSERT_EQ(paced[i].atUs - paced[i - 1].atUs, static_cast<uint64_t>(kStepMs * 1000 / 16));
    }
    // Channel 1's frames behind channel 0's pictures cost no time.
    int64_t furthest = INT64_MIN;
    size_t behind = 0;
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i].channel == 0) {
            furthest = std::max(furthest, all[i].ms);
        } else if (all[i].ms < furthest) {
            ++behind;
            ASSERT_EQ(all[i].atUs, all[i - 1].atUs) << "channel 1 at " << all[i].ms - late.front().ms << " ms";
        }
    }
    EXPECT_GT(behind, 100u) << "channel 1 came late";
}

TEST_F(VeltroHPlaybackTest, AForwardStepShowsOneFrameOfTheJumpMinuteAndCloses) {
    config.streaming.timeStampStep = 40;
    config.streaming.framesPerFile = 100000;
    config.streaming.frameInterval = 3ms;
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    Jump(0x1, At(10, 20, 30));
    const size_t userPauses = PauseReports(listener, 1);
    DIRA_STEP_FORWARD(handle);
    // The first frame handed out lies in the jump minute: the step ends there
    // and every channel is closed.
    ASSERT_TRUE(listener.waitUntil([&](const std::vector<Report>& all) {
        return std::count_if(all.begin(), all.end(), [](const Report& r) {
                   return r.kind == ReportKind::PauseReason && r.reason == 1;
               }) >= static_cast<long>(userPauses + 1);
    }));
    EXPECT_TRUE(dvr->waitForStreamingChannels(1, {}, kWait));
    ASSERT_TRUE(WaitForRequests(peer::vh::kCloseSite, 32));
    const auto frames = Frames(listener, ReportKind::PlaybackVideoFrame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Text(frames[0].time), "2015-03-14 10:20:30.000");
    const auto requests = dvr->requests(1);
    EXPECT_EQ(FieldsOf(requests, peer::vh::kOpenVODChannel),
              (std::vector<std::vector<uint32_t>>{{11, 0, 20150314, 102030, 0, 0}}));
    EXPECT_EQ(CountOf(requests, kIFramePlay), 0u) << "a step asks for no I-frame play";
}

TEST_F(VeltroHPlaybackTest, StopSearchEndsTheSessionWithoutWaitingForTheDvr) {
    // The DVR answers nothing more and supervision would take a minute.
    timing.set({.keepAliveIntervalMs = 100, .keepAliveTimeoutMs = 60000});
    ConnectSearch(DIRA_MODEL_VELTROH_ENC);
    dvr->muteKeepAlive(true);
    VeltroHScript mute;
    mute.mute = true;
    dvr->script(kPause, mute);
    DIRA_STOP_SEARCH(handle);
    auto r = listener.waitForReport(ReportKind::SearchDisconnected);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->flag) << "ended on request";
    EXPECT_EQ(BackEnd()->SessionStateForTest(DIRA_SESSION_SEARCH), 0);
    ASSERT_TRUE(WaitForRequests(kPause, 1));
    EXPECT_EQ(FieldsOf(dvr->requests(1), kPause), (std::vector<std::vector<uint32_t>>{{255, 0}}));
}

TEST_F(VeltroHPlaybackTest, SearchControlBeforeTheSearchSessionReportsNotReady) {
    Connect(DIRA_MODEL_VELTROH_ENC);
    const unsigned mask = 0x1;
    EXPECT_EQ(DIRA_START_SEARCH(handle, &mask, 1, At(10, 20, 30), 0, 0.0), DIRA_FAIL);
    DIRA_SET_SEARCH_CHANNEL(handle, DIRA_STREAM_VIDEO, &mask, 1);
    DIRA_PLAY_FORWARD(handle, 0);
    DIRA_PLAY_BACKWARD(handle, 0);
    DIRA_STEP_FORWARD(handle);
    DIRA_SEARCH_PAUSE(handle);  // before any play
    EXPECT_EQ(PauseReports(listener, 3), 6u);
    EXPECT_EQ(PauseReports(listener, 1), 0u);
    DIRA_STOP_SEARCH(handle);  // nothing to stop
    EXPECT_EQ(dvr->connectionCount(), 0);
}

}  // namespace
}  // namespace veltroh_test
