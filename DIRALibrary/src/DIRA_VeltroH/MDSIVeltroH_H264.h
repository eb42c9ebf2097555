#pragma once

// The VeltroH back-end of model ids 3 (JPEG login) and 6 (enciphered
// login): live video requests on the live connection.

#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"

class CMDSIVeltroH_H264 : public CMDSIVeltroH {
public:
    explicit CMDSIVeltroH_H264(eDIRAModelID modelId);
    ~CMDSIVeltroH_H264() override;

    eDIRAReturn StartLive(eDIRAStreamType type, const ChannelSelection& channels, int flag) override;
    void StopLive() override;
};
