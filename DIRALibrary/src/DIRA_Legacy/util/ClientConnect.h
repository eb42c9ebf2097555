#pragma once

// The blocking connect the live and playback clients share, and the connect
// limit every Legacy client puts on its dispatcher.

#include <atomic>
#include <cstdint>
#include <functional>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Legacy/util/CloseReport.h"
#include "DIRALibrary/src/DIRA_Legacy/util/SynchronousCommand.h"

class ClientFacade;
class SelectDispatcher;

namespace Legacy {

// The parts of a client its connect uses.
struct ClientConnectParts {
    ClientFacade& facade;
    SelectDispatcher& dispatcher;
    // Set while the last connection's close is being reported.
    CloseReport& closeReport;
    SynchronousConnectHelper& helper;
    // The session's handle, stored once connected.
    std::atomic<int>& handle;
};

// Puts the connect limit in force on a client's dispatcher before it
// connects: in whole seconds, as the protocol sets it; a limit that is not
// whole seconds in milliseconds.
void SetConnectLimit(SelectDispatcher& dispatcher, uint32_t connectMs);

// Returns once the report of the last connection's close has run and the
// client's channel is free, or at the deadline.
void AwaitLastClose(const ClientConnectParts& client, const Deadline& deadline);

// Waits for the report of the last connection's close (that report must not
// complete this connect), runs prepare, then connects. True once the client
// reports its session ready; else the close reason (-1 when the connection
// could not start or ended on request, or SynchronousCommander::TimedOut)
// goes to *error. Bounded as a whole by LegacyTiming, the wait for the
// last close included.
bool ConnectClient(const ClientConnectParts& client, const std::function<void()>& prepare, const char* host, int port,
                   const char* user, const char* password, int* error);

// What a failed ConnectClient's *error tells of its reason. A host name that
// does not resolve cannot be told from other failures to start (-1).
eDIRAConnectFailure ConnectFailureOf(int error);

}  // namespace Legacy
