#pragma once

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

namespace Legacy {

// Runs one request of a client; a failure (the connection is gone, the
// request is refused) ends the request, never the operation.
template <class Request>
void Guarded(Request&& request) {
    try {
        request();
    } catch (const Exception& e) {
        debugTraceException(&e);
    }
}

}  // namespace Legacy
