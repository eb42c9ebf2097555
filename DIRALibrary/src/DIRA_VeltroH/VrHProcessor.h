#pragma once

// Answer processors: one per answer class, kept in an ordered map by answer
// id. A processor builds a fresh answer, reads the body into it and hands it
// to the owner's OnPacket overload for that class. The owner is a type
// parameter: in the back-end the dispatch of the session that reads the
// answers (CVeltroHSession::Dispatch), in the tests and the fuzz target
// their own.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"

namespace VrH {

// The text after the first blank of a run-time type name ("class X" gives
// "X"); empty when the name holds no blank.
std::string ClassNameFromTypeName(const char* typeName);

template <typename T>
std::string GetClassName() {
    return ClassNameFromTypeName(typeid(T).name());
}

template <typename Owner>
class IProcessor {
public:
    virtual ~IProcessor() = default;
    virtual std::string GetClassName() const = 0;
    // Reads the body into a fresh answer and returns the owner's OnPacket
    // result. A malformed body leaves by MalformedPacketException.
    virtual bool Process(Owner* owner, const PckHeader& header, IFormatter* reader) const = 0;
};

template <typename Owner, typename T>
class CInternalProcessor final : public IProcessor<Owner> {
public:
    std::string GetClassName() const override { return VrH::GetClassName<T>(); }
    bool Process(Owner* owner, const PckHeader& header, IFormatter* reader) const override {
        T answer;
        answer.T::Syncronize(reader);
        PckHeader copy(header);
        return owner->OnPacket(copy, answer);
    }
};

template <typename Owner>
using ProcessorMap = std::map<uint32_t, std::unique_ptr<IProcessor<Owner>>>;

namespace detail {
template <typename Owner, typename T>
void addProcessor(ProcessorMap<Owner>& map, uint32_t key) {
    // An id already present keeps its first processor.
    map.try_emplace(key, std::make_unique<CInternalProcessor<Owner, T>>());
}
}  // namespace detail

// Fills the map in the catalogue's order: 25 answer ids, the two repeats not kept.
template <typename Owner>
void FillProcessorMap(ProcessorMap<Owner>& map) {
    using namespace detail;
    addProcessor<Owner, AnsBypass>(map, PacketID::AnsBypass);
    addProcessor<Owner, AnsLogin>(map, PacketID::AnsLogin);
    addProcessor<Owner, AnsJpegLogin>(map, PacketID::AnsJpegLogin);
    addProcessor<Owner, AnsHwInfo>(map, PacketID::AnsHwInfo);
    addProcessor<Owner, AnsOSInfo>(map, PacketID::AnsOSInfo);
    addProcessor<Owner, AnsProtoVersion>(map, PacketID::AnsProtoVersion);
    addProcessor<Owner, AnsDVRInfo>(map, PacketID::AnsDVRInfo);
    addProcessor<Owner, AnsSystemStatus>(map, PacketID::AnsSystemStatus);
    addProcessor<Owner, AnsTransportedVideo>(map, PacketID::AnsTransportedVideo);
    addProcessor<Owner, AnsMonthlyRecord>(map, PacketID::AnsMonthlyRecord);
    addProcessor<Owner, AnsDailyRecord>(map, PacketID::AnsDailyRecord);
    addProcessor<Owner, AnsSSF>(map, PacketID::AnsSSF);
    addProcessor<Owner, AnsKeepAlive>(map, PacketID::AnsKeepAlive);
    addProcessor<Owner, AnsSetPreset>(map, PacketID::AnsSetPresetKey);
    addProcessor<Owner, AnsControlPTZ>(map, PacketID::AnsControlPTZ);
    addProcessor<Owner, AnsGotoPreset>(map, PacketID::AnsGotoPreset);
    addProcessor<Owner, AnsRelayStatus>(map, PacketID::AnsRelayStatus);
    addProcessor<Owner, AnsNextVODFile>(map, PacketID::AnsNextVODFile);
    addProcessor<Owner, AnsOpenJpegLiveChannel>(map, PacketID::AnsOpenJpegLiveChannel);
    addProcessor<Owner, AnsOpenVODChannel>(map, PacketID::AnsOpenVODChannel);
    addProcessor<Owner, AnsOpenVODIPlayChannel>(map, PacketID::AnsOpenVODIPlayChannel);
    addProcessor<Owner, AnsCloseLiveChannel>(map, PacketID::AnsCloseLiveChannel);
    addProcessor<Owner, AnsCloseVODChannel>(map, PacketID::AnsCloseVODChannel);
    addProcessor<Owner, AnsControlRelay>(map, PacketID::AnsControlRelay);
    addProcessor<Owner, AnsPauseVODChannel>(map, PacketID::AnsPauseVODChannel);
    addProcessor<Owner, AnsPTZControl>(map, PacketID::AnsControlPTZ);
    addProcessor<Owner, AnsPresetGoto>(map, PacketID::AnsGotoPreset);
}

}  // namespace VrH
