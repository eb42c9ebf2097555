// Harbex replies, login records and live messages. The first byte picks the
// reader, the rest is what the DVR sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexLive.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLogin.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"

namespace {

// Hands out the input as the socket would, short at its end.
class Source final : public Harbex::LiveByteSource {
public:
    Source(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int Read(void* bytes, int count) override {
        if (count <= 0) {
            return 0;
        }
        const size_t n = std::min(static_cast<size_t>(count), m_size - m_at);
        if (n > 0) {
            std::memcpy(bytes, m_data + m_at, n);
        }
        m_at += n;
        return static_cast<int>(n);
    }
    bool Exhausted() const { return m_at >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

class Sink final : public Harbex::LiveSink {
public:
    void onVideo(eDIRACodecID, unsigned, const uint8_t* data, unsigned size) override {
        // Touch the first and last byte handed on, so a frame that reaches
        // past its buffer shows.
        if (size > 0) {
            m_sum += data[0] + data[size - 1];
        }
    }
    void onEvent(uint32_t) override {}
    void onSensor(uint32_t) override {}

private:
    unsigned m_sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t which = data[0];
    ++data;
    --size;
    switch (which % 3) {
        case 0: {  // a command reply: header, body, then its records
            if (size < Harbex::kHeaderSize) {
                return 0;
            }
            const Harbex::PacketHeader header = Harbex::PacketHeader::Decode(data);
            const size_t available = size - Harbex::kHeaderSize;
            if (header.length > Harbex::kMaxReplyBody || header.length > available) {
                return 0;
            }
            const std::vector<uint8_t> body(data + Harbex::kHeaderSize, data + Harbex::kHeaderSize + header.length);
            Harbex::SiteChannelRecord site;
            Harbex::ParseSiteChannelRecord(body, site);
            auto* table = new Harbex::CameraTable();
            if (Harbex::ParseCameraTable(header.parameter, body, *table)) {
                for (const auto& record : *table) {
                    (void)Harbex::CameraName(record);
                }
            }
            delete table;
            return 0;
        }
        case 1: {  // the login record for a channel count
            if (size < 1) {
                return 0;
            }
            Harbex::ConnectInfo info;
            if (Harbex::ParseConnectInfo(data[0], data + 1, size - 1, info)) {
                for (unsigned channel = 0; channel < Harbex::kMaxChannels; ++channel) {
                    (void)info.Hidden(channel);
                }
            }
            return 0;
        }
        default: {  // live messages until the input ends
            Source source(data, size);
            Sink sink;
            Harbex::LiveReader reader;
            while (!source.Exhausted() && reader.ReadMessage(source, &sink)) {
            }
            return 0;
        }
    }
}
