#pragma once

#include <netinet/in.h>

namespace networkkit {

// The one name resolution rule of the socket layer: dotted IPv4 text is used
// as it is; anything else is looked up (IPv4 only, first answer). A failed
// lookup throws SocketAddressException carrying the resolver's code (as
// h_errno would have it) and text; function names the caller in the exception.
in_addr resolveIPv4(const char* host, const char* file, int line, const char* function);

}  // namespace networkkit

#define NK_RESOLVE_IPV4(host) ::networkkit::resolveIPv4((host), __FILE__, __LINE__, __PRETTY_FUNCTION__)
