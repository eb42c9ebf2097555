#pragma once

// The remote setup screen, forwarded by the setup client manager.

#include <cstdint>

class ISetupClientManagerListener {
public:
    virtual void setupSessionClosed(int reason) = 0;
    virtual void osdImageReceived(const uint8_t* data, int size, int width, int height) = 0;
    virtual void osdSizeInfoReceived(int v1, int v2, int v3, int v4, int v5, int v6) = 0;

protected:
    ~ISetupClientManagerListener() = default;
};
