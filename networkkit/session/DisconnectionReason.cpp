/*
 * Turns an errno value from a socket call into the code that tells why a connection ended.
 */
#include "networkkit/session/DisconnectionReason.h"

#include <cerrno>

int NetworkChannelDisconnectionReason::parseDisconnectionReasonBySocketError(int error) {
    switch (error) {
        case ENETDOWN:
            return NETWORK_DOWN;
        case ENETUNREACH:
            return NETWORK_UNREACHABLE;
        case EHOSTDOWN:
            return HOST_DOWN;
        case EHOSTUNREACH:
            return HOST_UNREACHABLE;
        case ETIMEDOUT:
            return TIMED_OUT;
        case ECONNREFUSED:
            return CONNECTION_REFUSED;
        // ECONNRESET, for one, has no case and ends up here.
        default:
            return REQUESTED;
    }
}
