/*
 * Turns a host string into an IPv4 address, first by parsing it as numeric text and then through
 * getaddrinfo. Failures leave as SocketAddressException, with the file, line and function handed
 * in by the caller.
 */
#include "networkkit/socket/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "networkkit/socket/SocketException.h"

namespace networkkit {

namespace {

// getaddrinfo reports its own codes; callers expect the resolver codes of
// h_errno, so the failure is expressed in those.
int hostErrorFor(int gaiError) {
    switch (gaiError) {
        case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return HOST_NOT_FOUND;
#ifdef EAI_NODATA
        case EAI_NODATA:
            return NO_DATA;
#endif
        case EAI_AGAIN:
            return TRY_AGAIN;
        default:
            return NO_RECOVERY;
    }
}

}  // namespace

in_addr resolveIPv4(const char* host, const char* file, int line, const char* function) {
    in_addr result{};
    if (host == nullptr) {
        throw SocketAddressException("SocketAddressException", file, line, function, HOST_NOT_FOUND);
    }
    result.s_addr = inet_addr(host);
    if (result.s_addr != INADDR_NONE) {
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    const int err = getaddrinfo(host, nullptr, &hints, &answer);
    if (err != 0 || answer == nullptr) {
        if (answer != nullptr) {
            freeaddrinfo(answer);
        }
        // An empty answer without an error code is reported as HOST_NOT_FOUND.
        throw SocketAddressException("SocketAddressException", file, line, function,
                                     hostErrorFor(err != 0 ? err : EAI_NONAME));
    }
    for (const addrinfo* it = answer; it != nullptr; it = it->ai_next) {
        if (it->ai_family == AF_INET && it->ai_addr != nullptr &&
            it->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
            sockaddr_in first;
            std::memcpy(&first, it->ai_addr, sizeof(first));
            // The address is copied out by value, since the list is freed before returning.
            result = first.sin_addr;
            freeaddrinfo(answer);
            return result;
        }
    }
    freeaddrinfo(answer);
    throw SocketAddressException("SocketAddressException", file, line, function, NO_DATA);
}

}  // namespace networkkit
