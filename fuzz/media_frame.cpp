// Media frame header with its media data and option list, a bare option
// list, the text-in frame and the HR320 video header.
// Input: [selector][bytes].
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "basekit/Buffer.h"
#include "basekit/Exception.h"
#include "mediakit/MediaFrame.h"
#include "mediakit/MediaFrameOption.h"
#include "mediakit/TextInFrame.h"
#include "mediakit/codec/CodecInfo.h"
#include "mediakit/codec/hr320/HR320VideoHeader.h"

namespace {

constexpr MediaFrameOption::Type kTypes[] = {
    MediaFrameOption::TEXT_1, MediaFrameOption::CODEC_INFO,   MediaFrameOption::TEXT_6, MediaFrameOption::INT32_TRIPLE,
    MediaFrameOption::TEXT_8, MediaFrameOption::UINT32_VALUE, MediaFrameOption::TEXT_11};

volatile unsigned g_sink = 0;

void touch(const uint8_t* data, size_t size) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum += data[i];
    }
    g_sink = g_sink + sum;
}

void readOptions(const MediaFrameOptionList& list) {
    (void)list.optionCount();
    for (const auto type : kTypes) {
        MediaFrameOption option;
        if (list.find(type, option) && option.data != nullptr) {
            touch(option.data, option.length);
        }
        (void)list.contains(type);
    }
}

// The header as the analyzers read it, the rest as the frame's data.
void readFrame(uint8_t* data, size_t size, Endian endian) {
    if (size < static_cast<size_t>(MediaFrame::HeaderSize)) {
        return;
    }
    Buffer in(data, MediaFrame::HeaderSize, endian);
    MediaFrame frame;
    frame.readFromBuffer(&in);
    const size_t held = size - MediaFrame::HeaderSize;
    frame.setData(data + MediaFrame::HeaderSize, static_cast<uint32_t>(held));
    CodecInfo codec;
    frame.codecInfo(codec);
    for (const auto type : kTypes) {
        MediaFrameOption option;
        if (frame.findOption(type, option) && option.data != nullptr) {
            touch(option.data, option.length);
        }
        (void)frame.hasOption(type);
        char text[64];
        frame.optionText(type, text, sizeof text);
    }
    int32_t triple[3];
    (void)frame.optionInt32Triple(triple);
    uint32_t value = 0;
    (void)frame.optionUint32(value);
    const uint8_t* media = nullptr;
    int mediaSize = 0;
    if (frame.heldMediaData(media, mediaSize) && media != nullptr && mediaSize > 0) {
        touch(media, static_cast<size_t>(mediaSize));
    }
    // The analyzers drop a frame for no channel before anyone asks for it.
    if (!frame.channelMask().isEmpty()) {
        (void)frame.channel();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    const uint8_t selector = input[0];
    // A writable copy of exactly the bytes, as the readers wrap received memory.
    std::vector<uint8_t> bytes(input + 1, input + size);
    uint8_t* data = bytes.data();
    const size_t length = bytes.size();
    switch (selector % 4) {
        case 0:
            readFrame(data, length, selector & 4 ? LittleEndian : BigEndian);
            break;
        case 1: {
            // A field read across the list's end fails the buffer's bounds
            // check; the frame reader catches that and so does this one.
            try {
                MediaFrameOptionList list;
                list.initToRead(data, static_cast<int>(length));
                readOptions(list);
            } catch (const AssertionFailException&) {
            }
            break;
        }
        case 2: {
            if (length < static_cast<size_t>(TextInFrame::FrameSize)) {
                break;
            }
            Buffer in(data, TextInFrame::FrameSize, selector & 4 ? LittleEndian : BigEndian);
            TextInFrame frame;
            frame.readFromBuffer(&in);
            touch(reinterpret_cast<const uint8_t*>(frame.text()), std::strlen(frame.text()));
            break;
        }
        default: {
            static constexpr uint8_t kStart[5] = {0x00, 0x00, 0x00, 0x01, 0x19};
            if (length < static_cast<size_t>(HR320VideoHeader::HeaderSize) ||
                std::memcmp(data, kStart, sizeof kStart) != 0) {
                break;
            }
            HR320VideoHeader header(data, static_cast<uint32_t>(length));
            if (header.streamFits(static_cast<uint32_t>(length))) {
                touch(data, header.streamSize() < length ? header.streamSize() : length);
            }
            (void)header.isCIF();
            (void)header.isD1();
            break;
        }
    }
    return 0;
}
