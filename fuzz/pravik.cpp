// Pravik responses: the parser fed the stream in pieces of any size, and
// every XML answer reader run on each response it hands on.
// Input: [piece size][stream bytes].
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/imspcommand.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikanswerreaders.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikframes.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikresponseparser.h"

namespace {

// The signed count lets a size of zero or below read nothing. The sum depends on every byte, so
// each read has a use.
unsigned touch(const uint8_t* bytes, int64_t size) {
    unsigned sum = 0;
    for (int64_t i = 0; i < size; ++i) {
        sum += bytes[i];
    }
    return sum;
}

using namespace Pravik;

class Listener final : public IPravikResponseparserListener {
public:
    // Each reader runs on every response, whatever request it answers, so each also meets XML that
    // lacks its own fields.
    void onRecvImspResponse(IMSPResponse* r) override {
        (void)parseSessionID(r);
        (void)parseCameraCapacity(r);
        (void)parseAudioCapacity(r);
        (void)parseSensorCapacity(r);
        (void)parseRelayCapacity(r);
        TIME_ZONE_INFORMATION zone{};
        parseTimeZone(r, &zone);
        (void)parseStreamSessionID(r);
        (void)parseCameraAssigned(r);
        (void)parseSupportPTZ(r);
        (void)parseSupportDualStream(r);
        (void)parseCameraName(r);
        (void)parseCameraNotAssigned(r);
        (void)parseSignalLost(r);
    }
    // A frame handed on holds its whole stated payload.
    void onRecvStreamFrame(LPPravikStreamFrame frame) override {
        // A negative stated length is clamped to 0, so it reads nothing.
        sum += touch(frame->payload(), std::max<int32_t>(frame->payloadLength(), 0));
    }
    void onRecvRecordStatus(LPPravikRecordStatusInfo frame) override {
        sum += touch(frame->status(), std::max<int32_t>(frame->statusLength(), 0));
    }
    // The event hook gets no length, so a fixed kEventFrameSize bytes are read.
    void onRecvEventFrame(const uint8_t* frame) override { sum += touch(frame, kEventFrameSize); }
    unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    // The first byte, 0 to 255, becomes a piece of 1 to 256 bytes. It can't be 0, so the loop
    // below moves on each round.
    const size_t piece = size_t{data[0]} + 1;
    ++data;
    --size;
    Listener listener;
    PravikResponseParser parser;
    // The parser gets the listener's address before the first parse. The listener is declared
    // first, so it outlives the parser.
    parser.init(&listener);
    for (size_t at = 0; at < size;) {
        // The last piece may be shorter: 10 bytes in pieces of 4 go in as 4, 4 and 2.
        const size_t n = std::min(piece, size - at);
        if (parser.parse(data + at, static_cast<int>(n)) == PravikResponseParser::kParseError) {
            break;
        }
        at += n;
    }
    parser.close();
    return 0;
}
