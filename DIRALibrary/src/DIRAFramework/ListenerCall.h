#pragma once

// A back-end calls its listeners from its own threads (the reader, the
// delivery, the reporter). A listener that throws loses that one picture or
// report, never the play nor the thread that called it.

#include <exception>
#include <utility>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

// Runs call. Whatever it throws goes no further than one trace that names
// what (the picture, report or run the throw cost). Returns whether the call
// ran to its end.
template <typename Call>
bool CallListener(const char* what, Call&& call) noexcept {
    try {
        std::forward<Call>(call)();
        return true;
    } catch (const Exception& e) {
        debugTrace("%s lost to a throw: %s", what, e.message());
    } catch (const std::exception& e) {
        debugTrace("%s lost to a throw: %s", what, e.what());
    } catch (...) {
        debugTrace("%s lost to a throw of no known kind", what);
    }
    return false;
}
