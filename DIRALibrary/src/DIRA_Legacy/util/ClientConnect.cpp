/*
 * Runs a client's connect as one blocking call and sorts the errors it can end in. ConnectClient
 * reads the limits once, sets the dispatcher's connect limit, waits out the previous close, lets
 * the caller prepare and then connects, with both waits drawing on one deadline. A failure's code
 * leaves through error, and ConnectFailureOf turns such a code into the kind reported to callers.
 */
#include "DIRALibrary/src/DIRA_Legacy/util/ClientConnect.h"

#include "basekit/Exception.h"
#include "networkkit/protocol/ClientFacade.h"
#include "networkkit/protocol/ClientSession.h"
#include "networkkit/session/DisconnectionReason.h"
#include "networkkit/session/Dispatcher.h"

namespace Legacy {

void SetConnectLimit(SelectDispatcher& dispatcher, uint32_t connectMs) {
    constexpr uint32_t kMsPerSecond = 1000;
    // 5000 leaves no remainder and goes in as 5 seconds; 2500 would be cut to 2 by the division,
    // so it goes in as milliseconds.
    if (connectMs % kMsPerSecond == 0) {
        dispatcher.setConnectTimeout(static_cast<int>(connectMs / kMsPerSecond));
    } else {
        dispatcher.setConnectTimeoutMillis(connectMs);
    }
}

void AwaitLastClose(const ClientConnectParts& client, const Deadline& deadline) {
    // A wait on the dispatcher thread would wait for itself.
    if (!client.dispatcher.isWorkerThread()) {
        client.closeReport.waitUntilEnded(deadline, [&] { return client.facade.hasReleasedChannel(); });
    }
}

bool ConnectClient(const ClientConnectParts& client, const std::function<void()>& prepare, const char* host, int port,
                   const char* user, const char* password, int* error) {
    const LegacyLimits limits = LegacyTiming::Current();
    const Deadline deadline(limits.callMs);
    SetConnectLimit(client.dispatcher, limits.connectMs);
    SessionAliveChecker::instance().configure(limits.aliveCheck);
    // The close's report ends, and the client's channel is free, first.
    AwaitLastClose(client, deadline);
    // The wait above does not tell whether it ran out of time: prepare and the connect follow
    // either way, on what is left of the deadline.
    prepare();
    int handle = -1;
    int result = SynchronousCommander::Failed;
    client.helper.connect(host, port, user, password, &handle, &result, deadline);
    if (result == 0) {
        // Stored on success only, so a failed attempt's handle is never published here.
        client.handle.store(handle);
        return true;
    }
    // With handle still -1 there is no connection to end.
    if (result == SynchronousCommander::TimedOut && handle != -1) {
        // The DVR never became ready: give the half-open connection up.
        try {
            client.facade.CommonFacade::disconnect(handle);
        } catch (const Exception&) {
            // Already gone.
        }
    }
    // Callers may pass null; on success *error is left untouched.
    if (error != nullptr) {
        *error = result;
    }
    return false;
}

eDIRAConnectFailure ConnectFailureOf(int error) {
    switch (error) {
        case SessionDisconnectionReason::LOGIN_REFUSED:
        case SessionDisconnectionReason::LOGIN_REFUSED_3:
        case SessionDisconnectionReason::LOGIN_REFUSED_4:
        case SessionDisconnectionReason::LOGIN_REFUSED_5:
            return DIRA_FAILURE_LOGIN_REFUSED;
        case IDisconnectionReason::NETWORK_DOWN:
        case IDisconnectionReason::NETWORK_UNREACHABLE:
        case IDisconnectionReason::HOST_DOWN:
        case IDisconnectionReason::HOST_UNREACHABLE:
        case IDisconnectionReason::CONNECTION_REFUSED:
            return DIRA_FAILURE_UNREACHABLE;
        case IDisconnectionReason::CONNECT_TIMEOUT:
        case IDisconnectionReason::TIMED_OUT:
        case IDisconnectionReason::NO_RESPONSE:
        // The call's own deadline running out counts like the network's time-outs.
        case SynchronousCommander::TimedOut:
            return DIRA_FAILURE_NO_ANSWER;
        default:
            return DIRA_FAILURE_UNKNOWN;
    }
}

}  // namespace Legacy
