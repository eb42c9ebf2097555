#pragma once

// One connection of the simulated Harbex DVR, as the peer's files share it.

#include "simulators/harbex/HarbexPeer.h"

namespace peer {

struct HarbexPeer::Connection : simulators::ServerConnection {
    HarbexRequest::Connection kind = HarbexRequest::Connection::Command;  // by the port it came to
};

}  // namespace peer
