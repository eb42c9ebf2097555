// VeltroH answers: the 12-byte header, then the body handed to the answer
// class its id selects through the same processor map the back-end uses.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHProcessor.h"

namespace {

struct Owner {
    template <typename T>
    bool OnPacket(VrH::PckHeader&, T&) {
        return true;
    }
};

const VrH::ProcessorMap<Owner>& processors() {
    static const auto* map = [] {
        auto* m = new VrH::ProcessorMap<Owner>();
        VrH::FillProcessorMap(*m);
        return m;
    }();
    return *map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < VrH::PckHeader::kSize) {
        return 0;
    }
    VrH::PckHeader header;
    VrH::CPacketDeserializer headReader(data, VrH::PckHeader::kSize);
    header.Syncronize(&headReader);
    const auto found = processors().find(header.dwID);
    if (found == processors().end()) {
        return 0;
    }
    // The connection reads exactly the stated length; a shorter input is a
    // short body.
    const size_t bodyLength = std::min<uint64_t>(header.dwLength, size - VrH::PckHeader::kSize);
    VrH::CPacketDeserializer reader(data + VrH::PckHeader::kSize, bodyLength);
    Owner owner;
    try {
        found->second->Process(&owner, header, &reader);
    } catch (const VrH::MalformedPacketException&) {
        // dropped, as the back-end does
    }
    return 0;
}
