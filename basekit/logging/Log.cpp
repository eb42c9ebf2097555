/*
 * Turns printf-style messages into whole texts and passes them to standard error or, for console
 * lines, to a replaceable sink. The trace setting, the console sink and the installed log handler
 * are process-wide atomics, so they can be changed while other threads print. The default log
 * handler sends its lines through debugLog, so they obey the same trace setting.
 */
#include "basekit/logging/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/Exception.h"
#include "basekit/thread/Thread.h"

namespace {

// -1 until the environment has been read.
std::atomic<int> traceOutputSetting{-1};

// Reads the environment only while the setting is still -1; later calls cost one atomic load.
bool tracing() {
    int output = traceOutputSetting.load(std::memory_order_acquire);
    if (output < 0) {
        const int asked = static_cast<int>(TraceOutputFromEnvironment());
        // A setting made meanwhile stands.
        traceOutputSetting.compare_exchange_strong(output, asked, std::memory_order_acq_rel);
        // Loaded again because the exchange may have lost to another thread, and then the stored
        // value counts, not the one asked for here.
        output = traceOutputSetting.load(std::memory_order_acquire);
    }
    return output == static_cast<int>(TraceOutput::StandardError);
}

// One write per text, so that the lines of several threads do not mix.
void writeTrace(const char* text, bool endLine) {
    // Leaving here on an empty text also keeps text[n - 1] below within bounds.
    if (text == nullptr || text[0] == '\0') return;
    const size_t n = std::strlen(text);
    if (endLine && text[n - 1] != '\n') {
        std::string line(text, n);
        line += '\n';
        std::fputs(line.c_str(), stderr);
    } else {
        std::fputs(text, stderr);
    }
}

// The text of a printf format and its arguments, however long.
std::string formatted(const char* fmt, va_list args) {
    char small[256];
    va_list again;
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    if (n < 0) {
        va_end(again);
        return std::string();
    }
    // n leaves out the terminator: 255 characters fit the 256 bytes, while 256 need the second
    // pass.
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        return std::string(small, static_cast<size_t>(n));
    }
    // One byte more for the terminator vsnprintf writes; the resize below drops it again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    va_end(again);
    text.resize(static_cast<size_t>(n));
    return text;
}

void traceConsoleLine(const char* text) {
    if (tracing()) writeTrace(text, false);
}

// Holds a function at all times, since setConsoleSink swaps nullptr for the default, so
// consolePrint can call it without a check.
std::atomic<ConsoleSink> consoleSink{&traceConsoleLine};

// Until the embedding program installs one, the default handler serves.
std::atomic<ILogHandler*> installedHandler{nullptr};

}  // namespace

TraceOutput TraceOutputFromEnvironment() {
    const char* value = std::getenv(kTraceEnvironment);
    const bool asked = value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
    return asked ? TraceOutput::StandardError : TraceOutput::Off;
}

void setTraceOutput(TraceOutput output) {
    traceOutputSetting.store(static_cast<int>(output), std::memory_order_release);
}

TraceOutput traceOutput() { return tracing() ? TraceOutput::StandardError : TraceOutput::Off; }

void debugTrace(const char* fmt, ...) {
    if (!tracing()) return;
    va_list args;
    va_start(args, fmt);
    writeTrace(formatted(fmt, args).c_str(), true);
    va_end(args);
}

// The same output: the log lines are traces too.
void debugLog(const char* fmt, ...) {
    if (!tracing()) return;
    va_list args;
    va_start(args, fmt);
    const std::string line = formatted(fmt, args);
    va_end(args);
    writeTrace(line.c_str(), true);
}

void debugTraceException(const Exception* exception) {
    // Tested here as well as in debugTrace, so that the exception's accessors are not called while
    // traces are off.
    if (exception == nullptr || !tracing()) return;
    debugTrace("%s: %s (%s:%d)", exception->name(), exception->message(), exception->file(), exception->line());
}

void consolePrint(const char* fmt, ...) {
    // Loaded once, so that the test below and the call at the end use the same sink even if
    // another thread replaces it in between.
    const ConsoleSink sink = consoleSink.load(std::memory_order_acquire);
    // Only the default sink depends on the trace setting; a replacement gets its lines even with
    // traces off.
    if (sink == &traceConsoleLine && !tracing()) return;
    va_list args;
    va_start(args, fmt);
    const std::string text = formatted(fmt, args);
    va_end(args);
    sink(text.c_str());
}

// The default sink is returned as a real pointer, so handing the result back later restores
// whatever was in place.
ConsoleSink setConsoleSink(ConsoleSink sink) {
    return consoleSink.exchange(sink != nullptr ? sink : &traceConsoleLine, std::memory_order_acq_rel);
}

void discardConsoleLine(const char* /*text*/) {}

// The default handler is built on the first call, even when another one is installed, and only
// once if several threads arrive together.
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
    if (tracing()) {
        Thread* thread = Thread::currentThread();
        debugLog("[%s] Log in thread \"%s\"(ID=%u): %s\n\tat %s\n", levelName(level), thread->name(),
                 static_cast<unsigned>(thread->id()), message ? message : "", location ? location : "");
    }
    // Outside the tracing test, so a fatal message ends the process even when nothing is printed.
    if (level == 0) {
        std::abort();
    }
}
