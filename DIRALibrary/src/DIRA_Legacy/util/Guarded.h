#pragma once

#include <exception>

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

// Calls a listener with one report (what names it): whatever the listener
// throws loses that report only, and the thread reporting goes on.
template <class Report>
void Reported(const char* what, Report&& report) {
    try {
        report();
    } catch (const Exception& e) {
        debugTrace("a listener failed on a %s report: %s", what, e.message());
    } catch (const std::exception& e) {
        debugTrace("a listener failed on a %s report: %s", what, e.what());
    } catch (...) {
        debugTrace("a listener failed on a %s report", what);
    }
}

}  // namespace Legacy
