#include "basekit/logging/Log.h"

#include <cstdlib>

#include "basekit/thread/Thread.h"

void debugTrace(const char* /*fmt*/, ...) {}

void debugLog(const char* /*fmt*/, ...) {}

void debugTraceException(const Exception* /*exception*/) {}

namespace {
// No operation of the core installs a handler; the default one serves.
ILogHandler* installedHandler = nullptr;
}  // namespace

ILogHandler* ILogHandler::instance() {
    // Never freed: threads that still run at process exit may log.
    static DefaultLogHandler* const defaultHandler = new DefaultLogHandler();
    return installedHandler != nullptr ? installedHandler : defaultHandler;
}

const char* DefaultLogHandler::levelName(int level) {
    switch (level) {
        case 0:
            return "FATAL";
        case 1:
            return "ERROR";
        case 2:
            return "WARN";
        case 3:
            return "INFO";
        case 4:
            return "DEBUG";
        default:
            return "UNKNOWN";
    }
}

void DefaultLogHandler::log(int level, const char* message, const char* location) {
    Thread* thread = Thread::currentThread();
    debugLog("[%s] Log in thread \"%s\"(ID=%u): %s\n\tat %s\n", levelName(level), thread->name(),
             static_cast<unsigned>(thread->id()), message ? message : "", location ? location : "");
    if (level == 0) {
        std::abort();
    }
}
