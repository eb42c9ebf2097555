// Writes the seed corpora under <folder>/<target>/: valid messages built by
// the simulated DVRs, the tests' own message tables and media helpers, and
// the library's own writers; the DVRs' for the back-end of every family of
// the family list (DIRALibrary/src/DIRAFamilies/FamilyList.h). Run after a
// reader's format changes:
//   build-test/fuzz/fuzz_make_seeds fuzz/corpus
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexLogin.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHFormatter.h"
#include "QorVLibV2/decode/TestMedia.h"
#include "basekit/Buffer.h"
#include "mediakit/MediaFrame.h"
#include "mediakit/MediaFrameOption.h"
#include "mediakit/TextInFrame.h"
#include "mediakit/codec/AudioDecoders.h"
#include "mediakit/codec/CodecAdapter.h"
#include "mediakit/codec/IAudioEncoder.h"
#include "networkkit/protocol/PacketAnalyzer.h"
#include "networkkit/protocol/SyncOptions.h"
#include "live/LiveCases.h"
#include "playback/PlaybackCases.h"
#include "setup/SetupCases.h"
#include "simulators/harbex/HarbexPeer.h"
#include "simulators/pravik/PravikPeer.h"
#include "simulators/veltroh/VeltroHPeer.h"
#include "DIRALibrary/src/DIRAFamilies/FamilyList.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// main sets this before it calls a writer, since seed() builds each path from it.
fs::path g_root;
size_t g_written = 0;

// The file is truncated on opening, so a rerun replaces a seed of the same name. Names must differ
// within one target, or the later seed overwrites the earlier one.
void seed(const char* target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ++g_written;
}

// Joins the parts in order. A braced part such as {1, 4} is a Bytes of those two byte values,
// which is how the writers put lead bytes before a body.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes fromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Low byte first on any host: 9000 is 0x2328 and gives 28 23 00 00.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Keeps the low 16 bits, high byte first: 0x0617 gives 06 17.
Bytes be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// ---- VeltroH ------------------------------------------------------------------

// An answer as the DVR sends it: the 12-byte header, then the body written
// by the answer class itself.
template <typename Answer>
Bytes veltrohAnswer(Answer& answer) {
    // Syncronize runs twice over the same answer: the first pass measures it, the second writes
    // into a body of exactly that size. The answer must not change between the two.
    VrH::CSizeReader size;
    answer.Syncronize(&size);
    Bytes body(size.GetSize());
    VrH::CPacketSerializer writer(body.data(), body.size());
    answer.Syncronize(&writer);
    // The header states the body's size, so it is built after the body has been measured.
    VrH::PckHeader header(answer.ID(), 1, static_cast<uint32_t>(body.size()));
    Bytes head(VrH::PckHeader::kSize);
    VrH::CPacketSerializer headWriter(head.data(), head.size());
    header.Syncronize(&headWriter);
    return cat({head, body});
}

void veltroh() {
    VrH::AnsLogin login;
    // The top four bits are set, as many as there are names below.
    login.dwCameraMask = 0xF0000000u;
    login.names = {"CAM1", "CAM2", "CAM3", "CAM4"};
    seed("veltroh_answer", "login", veltrohAnswer(login));
    VrH::AnsDVRInfo info;
    info.byChannelCount = 4;
    info.byRelayCount = 2;
    info.byPermission = 6;
    info.network.strText1 = "192.168.0.10";
    // Fills as many channels as byChannelCount states, named CAM1 to CAM4.
    for (int i = 0; i < 4; ++i) info.channels[i].strName = "CAM" + std::to_string(i + 1);
    seed("veltroh_answer", "dvr_info", veltrohAnswer(info));
    VrH::AnsSystemStatus status;
    status.strText = "DVR_INFO_REQUEST = VH16-16-480";
    seed("veltroh_answer", "system_status", veltrohAnswer(status));
    VrH::AnsTransportedVideo video;
    video.byChannel = 1;
    video.frame = testmedia::encodeJpeg(testmedia::makeBars(16, 16).data(), 16, 16, 50);
    seed("veltroh_answer", "video", veltrohAnswer(video));
    VrH::AnsDailyRecord daily;
    // The table has to exist before its entry 600 is set.
    daily.tables.resize(1);
    daily.tables[0].byMinutes[600] = 1;
    seed("veltroh_answer", "daily", veltrohAnswer(daily));
    VrH::AnsRelayStatus relays;
    relays.relays = {true, false};
    seed("veltroh_answer", "relays", veltrohAnswer(relays));
    VrH::AnsOSInfo os;
    seed("veltroh_answer", "os_info", veltrohAnswer(os));

    // Recorded stream: [u16 length][AnsSSF body] packets, header then data.
    auto packet = [](const Bytes& body) { return cat({{uint8_t(body.size()), uint8_t(body.size() >> 8)}, body}); };
    const peer::VeltroHStreamDate date;
    const Bytes header = peer::ssf::answerBody(0, 0, peer::ssf::headerData(date));
    const Bytes frame = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    // The header packet goes first, then two data units with the same frame bytes. packet() writes
    // the length low byte first and keeps 16 bits, so a body of 300 bytes starts with 2C 01, and
    // one of 65536 bytes or more would not fit.
    seed("veltroh_ssf", "header_and_units",
         cat({packet(header), packet(peer::ssf::answerBody(0, 1, peer::ssf::dataUnit(0, frame, 1))),
              packet(peer::ssf::answerBody(0, 1, peer::ssf::dataUnit(40, frame)))}));
    seed("veltroh_ssf", "zero_size_block",
         cat({packet(peer::ssf::answerBody(1, 0, peer::ssf::headerData(date, true))),
              packet(peer::ssf::answerBody(1, 1, peer::ssf::dataUnit(0, frame, 1)))}));
}

// ---- Harbex -------------------------------------------------------------------

void harbex() {
    peer::HarbexPeerConfig config;
    // The same 4 appears in the site record, in the number of camera records and in the second
    // lead byte of login_record. Change them together to keep the seeds consistent.
    config.channelCount = 4;
    peer::HarbexPeer dvr(config);
    Bytes site(Harbex::kSiteChannelRecordSize, 0);
    site[1] = 4;
    seed("harbex", "site_channel", cat({{0}, peer::HarbexPeer::replyBytes(Harbex::kCmdSiteChannel, 0, 1, site)}));
    Bytes cameras(4 * Harbex::kCameraRecordSize, 0);
    // Each record starts with the three letters and stays zero after them, so the text is ended by
    // the next byte.
    for (int i = 0; i < 4; ++i) std::memcpy(cameras.data() + i * Harbex::kCameraRecordSize, "CAM", 3);
    seed("harbex", "camera_table", cat({{0}, peer::HarbexPeer::replyBytes(Harbex::kCmdCameraInfo, 0, 1, cameras)}));
    seed("harbex", "login_record", cat({{1, 4}, dvr.loginRecord()}));
    const Bytes jpeg = testmedia::encodeJpeg(testmedia::makeBars(16, 16).data(), 16, 16, 50);
    // Three messages follow one lead byte: two live frames, on 0 and 1, and one event, so a single
    // input goes through several messages in a row.
    seed("harbex", "live",
         cat({{2},
              peer::HarbexPeer::liveMessage(0, peer::HarbexLiveFrame::tagged('M', jpeg)),
              peer::HarbexPeer::liveMessage(1, peer::HarbexLiveFrame::cubicKey(jpeg, 16, 16)),
              peer::HarbexPeer::eventMessage(peer::hx::kEventSensor, 5)}));
}

// ---- Legacy -------------------------------------------------------------------

void legacy() {
    // The analyzers' own tables: [selector][type][body].
    const std::pair<uint8_t, std::vector<ReadCase>> sets[] = {
        {2, liveCases()}, {3, playbackCases()}, {4, setupCases()}};
    // Counts across all three sets, so names stay unique. A case that is skipped for its size
    // takes no number.
    size_t n = 0;
    Bytes stream;
    for (const auto& [selector, cases] : sets) {
        for (const auto& c : cases) {
            const Bytes body(c.body.begin(), c.body.end());
            if (body.size() > 4096) continue;  // the corpus stays small
            // The selectors 2, 3 and 4 lead the legacy_protocol target to its live, playback and
            // setup analyzers. The target reads the type from the next two bytes, high byte first,
            // and builds the frame header itself, so only the body follows.
            seed("legacy_protocol", "case" + std::to_string(n++), cat({{selector}, be16(c.type), body}));
            // Here the frame header is written out: magic, type and body length, 8 bytes in all.
            // The limit is checked before the append, so the stream can pass 2048: at most 2047 +
            // 8 + 4096 = 6151 bytes, still within the 0x10000 that the legacy_session target
            // accepts.
            if (stream.size() < 2048) stream = cat({stream, be16(0x0617), be16(c.type), be32(body.size()), body});
        }
    }
    // A sync body written by the analyzer itself.
    SyncOptionList options;
    // The options are handed over by pointer and must live until the packet is written. Nothing
    // here deletes them one by one; deleteAllOptions() is called after the writing.
    auto* profiles = new ProfileList();
    profiles->add(Profile{Profile::LIVE, 0, false});
    options.addOptionByReference(profiles);
    options.addOptionByReference(new ProductInfo(ProductInfo::PRODUCT_TYPE_VIDEO_RECORDER, 1, "DVR", "1.0"));
    Packet sync;
    PacketAnalyzer().writeSyncPacket(&sync, &options);
    options.deleteAllOptions();
    // The header is left out, because the target puts its own in front of the body. limit() marks
    // the end of the written bytes.
    const Bytes written(reinterpret_cast<const uint8_t*>(sync.buffer()) + Packet::HEADER_SIZE,
                        reinterpret_cast<const uint8_t*>(sync.buffer()) + sync.limit());
    // Selector 0 is the sync reader. The target sets the sync type itself for it, so the two type
    // bytes are mere fillers that keep the body at offset 3.
    seed("legacy_protocol", "sync", cat({{0, 0, 1}, written}));
    // The framing: the same frames as one stream, in pieces of 7 and of 256.
    seed("legacy_session", "frames_7", cat({{6}, stream}));
    // The target adds one to the lead byte, so 255 gives pieces of 256 and the 6 above gives 7.
    seed("legacy_session", "frames_256", cat({{255}, stream}));
}

// ---- Pravik -------------------------------------------------------------------

void pravik() {
    using namespace peer::pravikwire;
    const std::string login = answer(200, "LoginSession", 1, xml("LoginResult", {{"SessionID", "1234"}}));
    const std::string device = answer(
        200, "NDeviceInfo", 2,
        xml("NDeviceInfo",
            {{"CameraCapacity", "4"}, {"AudioCapacity", "1"}, {"SensorCapacity", "2"}, {"RelayCapacity", "2"}}));
    const std::string camera = answer(200, "NCameraInfo", 3,
                                      xml("NCameraInfo", {{"ChannelNo", "0"},
                                                          {"Assigned", "true"},
                                                          {"SupportPTZ", "true"},
                                                          {"SupportDualStream", "false"},
                                                          {"CameraName", "CAM1"}}));
    // One frame for each of the listener's three binary hooks: stream frame, record status and
    // event.
    const Bytes frames = cat(
        {streamFrame(0, 0x4D, 86400, {0, 0, 0, 1, 0x67, 0x42}), recordStatus(86400, 1, {1, 2, 3}), eventFrame()});
    // The pravik target also adds one to the lead byte: 255 feeds pieces of 256 bytes, the 2 below
    // pieces of 3, so that tags and header lines are cut in the middle.
    seed("pravik", "answers_whole", cat({{255}, fromString(login + device + camera)}));
    seed("pravik", "answers_in_3s", cat({{2}, fromString(login + camera)}));
    // A text answer comes before the binary frames, so the parser has to pass from one kind to the
    // other within a stream cut every 17 bytes.
    seed("pravik", "frames", cat({{16}, fromString(login), frames}));
}

// ---- media --------------------------------------------------------------------

void media() {
    // A video frame with its option list, written by the frame's own writer.
    uint8_t optionBytes[64] = {};
    // The list writes into optionBytes, which must outlive it and hold both options. length() then
    // tells how much of the 64 bytes was used.
    MediaFrameOptionList options;
    options.initToWrite(optionBytes, sizeof optionBytes);
    const CodecInfo codec(0, 0, CodecInfo::CodecH264, 0, 0);
    options.add(MediaFrameOption::CODEC_INFO, sizeof codec, &codec);
    options.add(MediaFrameOption::TEXT_1, 4, "text");
    // An H.264 start code, then 0x65, whose low five bits give NAL type 5, a slice of a key
    // picture.
    const Bytes media = {0, 0, 0, 1, 0x65, 0x88};
    MediaFrame frame;
    frame.setType(MEDIA_TYPE_VIDEO);
    frame.setChannelMask(BitMask32(1));
    // Both sizes are set before writeToBuffer, as the header carries them. They must match the
    // bytes appended below: 6 of media, then the option list.
    frame.setMediaDataSize(static_cast<uint32_t>(media.size()));
    frame.setOptionSize(static_cast<uint32_t>(options.length()));
    Bytes header(MediaFrame::HeaderSize);
    Buffer out(header.data(), static_cast<int>(header.size()), BigEndian);
    frame.writeToBuffer(&out);
    const Bytes list(optionBytes, optionBytes + options.length());
    // Media comes before the options, right after the header. Selector 0 has bit 2 clear, so the
    // target reads the header as big-endian, the order it was written in.
    seed("media_frame", "frame", cat({{0}, header, media, list}));
    seed("media_frame", "option_list", cat({{1}, list}));
    TextInFrame text;
    text.setChannelMask(BitMask32(2));
    text.setText("POS 12.50");
    // Exactly FrameSize bytes, the least the target accepts for this selector.
    Bytes textBytes(TextInFrame::FrameSize);
    Buffer textOut(textBytes.data(), static_cast<int>(textBytes.size()), BigEndian);
    text.writeToBuffer(&textOut);
    seed("media_frame", "text_in", cat({{2}, textBytes}));
    Bytes hr320(64, 0x11);
    const uint8_t start[7] = {0, 0, 0, 1, 0x19, 0, 2};
    // The first five bytes must equal the start the target compares with; otherwise it leaves
    // before it builds the header reader. The rest stays 0x11.
    std::memcpy(hr320.data(), start, sizeof start);
    seed("media_frame", "hr320", cat({{3}, hr320}));

    // Audio: a tone through each encoder the adapter has; bytes for the rest.
    std::vector<int16_t> tone(320);
    // A sawtooth that repeats every 40 samples, from -16000 at i = 0 to 39 * 800 - 16000 = 15200.
    // The unsigned sum wraps below zero, and the cast to 16 bits brings the negative value back.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 40) * 800 - 16000);
    for (uint8_t which = 0; which < kAudioDecoderKinds; ++which) {
        const CodecInfo info = AudioDecoderInfo(static_cast<AudioDecoderKind>(which));
        CodecAdapter adapter;
        Bytes packet(1024, 0x5A);
        // A null encoder means the adapter has none for this codec; the packet then keeps its
        // filler bytes.
        if (IAudioEncoder* encoder = adapter.getEncoder(info)) {
            // The input length is in bytes: 320 samples make 640. The result is the encoded size,
            // and zero or less leaves an empty packet, so the seed is then just the five lead
            // bytes.
            const int n = encoder->encode(tone.data(), static_cast<int>(tone.size() * 2), packet.data());
            packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            packet.resize(160);
        }
        // The packet's length is stated after the kind, low byte first: the 160 filler bytes give
        // A0 00 00 00.
        seed("audio", "decoder" + std::to_string(which), cat({{which}, le32(packet.size()), packet}));
    }
}

// ---- pictures -----------------------------------------------------------------

Bytes cubicFrame(bool key, uint16_t w, uint16_t h, const Bytes& body) {
    // 8 bytes, then a 32-byte index that ends with this buffer, so idx[31] is its last byte. The
    // body follows directly.
    Bytes f(40, 0);
    uint8_t* idx = f.data() + 8;
    idx[3] = 75;
    // All four bytes are equal in either case, so memcpy gives the same result on any byte order.
    const uint32_t kind = key ? 0xFFFFFFFFu : 0;
    std::memcpy(idx + 16, &kind, 4);
    // Width and height are stored low byte first: 64 by 48 gives 40 00 30 00.
    idx[28] = uint8_t(w);
    idx[29] = uint8_t(w >> 8);
    idx[30] = uint8_t(h);
    idx[31] = uint8_t(h >> 8);
    return cat({f, body});
}

void pictures() {
    // Only element 0 of each encoded clip is used below, so both encoders must return at least one
    // packet.
    const auto h264 = testmedia::encode("libx264", 64, 48, 2, 10);
    const auto mpeg4 = testmedia::encode("mpeg4", 64, 48, 2, 10);
    const Bytes jpeg = testmedia::encodeJpeg(testmedia::makeBars(64, 48).data(), 64, 48, 50);
    seed("stream_probe", "h264_sps", cat({{0}, h264[0]}));
    seed("stream_probe", "h264_all", cat({{1}, h264[0]}));
    seed("stream_probe", "mpeg4", cat({{2}, mpeg4[0]}));
    // Cut to at most 700 bytes; min keeps the end iterator inside a shorter picture.
    seed("stream_probe", "jpeg", cat({{3}, Bytes(jpeg.begin(), jpeg.begin() + std::min<size_t>(jpeg.size(), 700))}));
    // The size in the frame header is the size the JPEG was encoded with.
    seed("decode", "cubic_key", cat({{0}, cubicFrame(true, 64, 48, jpeg)}));
    seed("decode", "jpeg", cat({{1}, jpeg}));
    // The decode seeds take padded() copies, while the probe seeds above take the packets as they
    // are.
    seed("decode", "h264_key", cat({{2}, testmedia::padded(h264[0])}));
    seed("decode", "mpeg4_key", cat({{3}, testmedia::padded(mpeg4[0])}));

    // YUV: a span routine and a plane routine over a small picture.
    const Bytes picture = testmedia::makeBars(16, 8);
    // A 16 by 8 picture in YV12 takes 128 luma bytes and two chroma planes of 32, 192 in all.
    seed("yuv", "span_yv12", cat({{0x80 + 11, 64 + 16, 64 + 8, 0x40}, Bytes(picture.begin(), picture.begin() + 192)}));
    seed("yuv", "span_yuy2", cat({{0x80 + 7, 64 + 16, 64 + 8, 0x44}, picture}));
    // An 8 by 8 picture in 4:2:0 takes 64 + 16 + 16 = 96 bytes.
    seed("yuv", "planes_420", cat({{9, 8, 8, 5}, Bytes(picture.begin(), picture.begin() + 96)}));
    seed("yuv", "planes_422", cat({{2, 8, 7, 2}, Bytes(picture.begin(), picture.begin() + 96)}));
}

// ---- saved site list ------------------------------------------------------------

void siteList() {
    // Header (header size, version, record size, count; 64-bit little-endian),
    // then one record: port, the name in 32-bit units, the rest zero.
    auto le64 = [](uint64_t v) { return cat({le32(uint32_t(v)), le32(uint32_t(v >> 32))}); };
    // The size must equal the record size stated in the header below. The zero fill also ends the
    // name.
    Bytes record(1568, 0);
    const Bytes port = le32(9000);
    std::memcpy(record.data(), port.data(), 4);
    const char* name = "Shop";
    // Each letter is the low byte of its own 32-bit unit, after the 4-byte port: S at 4, h at 8, o
    // at 12 and p at 16.
    for (int i = 0; name[i]; ++i) record[4 + 4 * i] = static_cast<uint8_t>(name[i]);
    // Four 64-bit fields make the 32 bytes that the first one states; with the record the file is
    // 1600 bytes long.
    seed("site_list", "one_site", cat({le64(32), le64(1), le64(1568), le64(1), record}));
    // A count of 0, so the file ends after its header.
    seed("site_list", "empty", cat({le64(32), le64(1), le64(1568), le64(0)}));
}

// The seeds of each back-end's readers of a DVR's bytes.
struct BackEndSeeds {
    // Must spell the back-end exactly as the family list does, since main matches the two as text.
    const char* backEnd;
    void (*write)();
};
// A back-end named in the family list needs a row here, or main stops with an error.
const BackEndSeeds kBackEndSeeds[] = {{"VeltroH", veltroh}, {"Harbex", harbex}, {"Legacy", legacy}, {"Pravik", pravik}};

}  // namespace

int main(int argc, char** argv) {
    // A wrong call returns 2, and a back-end without a row returns 1, so a script can tell them
    // apart.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    std::set<std::string> written;
    for (const dirafamilies::Family& family : dirafamilies::kFamilies) {
        // Families can share a back-end. insert() reports false for a name already in the set, so
        // its seeds are written once.
        if (!written.insert(family.backEnd).second) continue;
        const auto seeds = std::find_if(std::begin(kBackEndSeeds), std::end(kBackEndSeeds), [&](const BackEndSeeds& s) {
            // Making one side a std::string compares the characters, not two pointers.
            return family.backEnd == std::string(s.backEnd);
        });
        // Seeds of the back-ends handled before this one stay on disk, and the media, picture and
        // site list seeds are not written.
        if (seeds == std::end(kBackEndSeeds)) {
            std::fprintf(stderr, "no seeds for the %s back-end (family %s): add its writer here\n", family.backEnd,
                         family.name);
            return 1;
        }
        seeds->write();
    }
    // These three don't depend on the family list, so they run once, after every back-end has been
    // handled.
    media();
    pictures();
    siteList();
    std::printf("%zu seeds written under %s\n", g_written, g_root.c_str());
    return 0;
}
