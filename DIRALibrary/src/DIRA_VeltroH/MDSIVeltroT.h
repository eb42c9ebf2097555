#pragma once

// The back-end of VeltroT DVRs (model id 4): the VeltroH protocol with a
// plain-text login, its own keep-alive request, live requests without dual
// stream, and PTZ and preset codes of its own.

#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"

class CMDSIVeltroT : public CMDSIVeltroH {
public:
    CMDSIVeltroT();
    ~CMDSIVeltroT() override;

    eDIRAReturn Open(const sDIRAOpenParam& param) override;
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override;
    eDIRAReturn StartLive(eDIRAStreamType type, const ChannelSelection& channels, int flag) override;
    void StopLive() override;
    eDIRAReturn ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) override;
    eDIRAReturn ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) override;

    uint8_t LastPTZCode() const { return lastPTZCode.load(); }

private:
    // The last code ControlPTZ sent, stop codes included; a stop sends it plus 100.
    std::atomic<uint8_t> lastPTZCode{0};
};
