#pragma once

class Exception;

// Traces: the texts the subsystems write for whoever looks into a run
// (debugTrace, debugLog, console lines, the default log handler's lines) all
// go to one trace output. A desktop program is quiet on its terminal, so the
// output is off unless asked for: by the environment variable named below
// (any value but empty or "0"), read at the first trace, or by
// setTraceOutput. When on, each text goes whole to standard error, from any
// thread, with no lock of the caller's held. Nothing is formatted while off.
constexpr const char* kTraceEnvironment = "DVR_CLIENT_TRACE";
enum class TraceOutput { Off, StandardError };
// What the environment asks for.
TraceOutput TraceOutputFromEnvironment();
void setTraceOutput(TraceOutput output);
TraceOutput traceOutput();

void debugTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debugLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debugTraceException(const Exception* exception);

// Console lines: the texts the system writes as lines for the person at the
// terminal go through one sink, the trace output unless it is replaced, so
// that tests can keep or drop the lines. The sink gets each text whole (with
// its own line ends) on the printing thread, with no lock held; it must be
// callable from any thread.
using ConsoleSink = void (*)(const char* text);
void consolePrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Replaces the sink; nullptr restores the trace output. Returns the previous sink.
ConsoleSink setConsoleSink(ConsoleSink sink);
// A sink that drops every line.
void discardConsoleLine(const char* text);

// Leveled log handler: 0 FATAL, 1 ERROR, 2 WARN, 3 INFO, 4 DEBUG.
class ILogHandler {
public:
    virtual ~ILogHandler() = default;
    virtual void log(int level, const char* message, const char* location) = 0;

    // The installed handler, or the process's DefaultLogHandler when none is.
    static ILogHandler* instance();
    // Installs a handler for the whole process (nullptr: the default one
    // again); it must outlive every thread that may log. Returns the
    // previously installed one (nullptr for the default).
    static ILogHandler* install(ILogHandler* handler);
};

// Builds the log line and hands it to debugLog; the fatal level (0) aborts
// the process.
class DefaultLogHandler : public ILogHandler {
public:
    void log(int level, const char* message, const char* location) override;

    // The name of a level; "UNKNOWN" for any value outside 0..4.
    static const char* levelName(int level);
};
