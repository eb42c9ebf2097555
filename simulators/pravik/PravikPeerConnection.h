#pragma once

// One connection of the simulated Pravik DVR, as the peer's files share it.

#include "simulators/pravik/PravikPeer.h"

namespace peer {

struct PravikPeer::Conn : simulators::ServerConnection {
    std::atomic<PravikConnection> kind{PravikConnection::Unknown};
    std::atomic<bool> active{true};  // false once the DVR dropped it or the client ended it
    bool authorized = false;         // a command connection whose Login was accepted (its own thread only)
};

}  // namespace peer
