#pragma once

class Exception;

// Trace sinks. They are called from every subsystem with printf-style texts
// and discard them: the core produces no diagnostic output of its own.
void debugTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debugLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debugTraceException(const Exception* exception);

// Leveled log handler: 0 FATAL, 1 ERROR, 2 WARN, 3 INFO, 4 DEBUG.
class ILogHandler {
public:
    virtual ~ILogHandler() = default;
    virtual void log(int level, const char* message, const char* location) = 0;

    // The installed handler, or the process's DefaultLogHandler when none is.
    static ILogHandler* instance();
};

// Builds the log line and hands it to debugLog; the fatal level (0) aborts
// the process.
class DefaultLogHandler : public ILogHandler {
public:
    void log(int level, const char* message, const char* location) override;

    // The name of a level; "UNKNOWN" for any value outside 0..4.
    static const char* levelName(int level);
};
