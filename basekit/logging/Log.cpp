#include "basekit/logging/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "basekit/thread/Thread.h"

void debugTrace(const char* /*fmt*/, ...) {}

void debugLog(const char* /*fmt*/, ...) {}

void debugTraceException(const Exception* /*exception*/) {}

namespace {
// Until the embedding program installs one, the default handler serves.
std::atomic<ILogHandler*> installedHandler{nullptr};

void standardOutputLine(const char* text) { std::fputs(text, stdout); }

std::atomic<ConsoleSink> consoleSink{&standardOutputLine};
}  // namespace

void consolePrint(const char* fmt, ...) {
    char small[256];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    const ConsoleSink sink = consoleSink.load(std::memory_order_acquire);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        sink(small);
        return;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    va_end(again);
    sink(text.c_str());
}

ConsoleSink setConsoleSink(ConsoleSink sink) {
    return consoleSink.exchange(sink != nullptr ? sink : &standardOutputLine, std::memory_order_acq_rel);
}

void discardConsoleLine(const char* /*text*/) {}

ILogHandler* ILogHandler::instance() {
    // Never freed: threads that still run at process exit may log.
    static DefaultLogHandler* const defaultHandler = new DefaultLogHandler();
    ILogHandler* installed = installedHandler.load(std::memory_order_acquire);
    return installed != nullptr ? installed : defaultHandler;
}

ILogHandler* ILogHandler::install(ILogHandler* handler) {
    return installedHandler.exchange(handler, std::memory_order_acq_rel);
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
