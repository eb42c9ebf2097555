// VeltroH recorded-stream answers: a header-block packet, then data-unit
// packets read against it, their frames queued in the search-frame buffer and
// taken out again. Input: packets of [u16 length][AnsSSF body] in a row.
#include <cstddef>
#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/MemoryPool.h"
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryPool& pool = *new MemoryPool();
    VrH::CVODChannelInfoTable table;
    VrH::CSearchFrameBuffering buffering(&pool);
    if (!buffering.Create(1 << 20)) {
        return 0;
    }
    size_t at = 0;
    while (size - at >= 2) {
        const size_t length = std::min<size_t>(size_t{data[at]} | size_t{data[at + 1]} << 8, size - at - 2);
        at += 2;
        VrH::AnsSSF answer;
        VrH::CPacketDeserializer reader(data + at, length);
        at += length;
        try {
            answer.Syncronize(&reader);
        } catch (const VrH::MalformedPacketException&) {
            continue;
        }
        if (answer.byKind == VrH::AnsSSF::kHeaderBlocks) {
            table.ReadHeaderPacket(answer);
            VrH::sVODChannelInfo info;
            VrH::ReadSSFHeaderBlocks(answer.data.data(), answer.data.size(), info);
            continue;
        }
        VrH::sSSFFrame frame;
        if (table.ReadDataPacket(answer, frame) && frame.length <= (1u << 20)) {
            buffering.Push(frame.codec, frame.channel, frame.time, frame.data, static_cast<int>(frame.length));
        }
    }
    VrH::CSearchFrameBuffering::sSequentialSearchFrame out;
    while (buffering.Pop(out)) {
        pool.release(out.data);
    }
    buffering.Destroy();
    return 0;
}
