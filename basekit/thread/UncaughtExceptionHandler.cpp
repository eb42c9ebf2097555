#include <cstdio>

#include "basekit/Exception.h"

// Prints the exception that ended a thread. The thread's name and id are
// added once the thread class exists.
void DefaultUncaughtExceptionHandler::uncaughtException(Thread* /*thread*/, Exception* exception) {
    std::printf("Exception in thread \"%s\"(ID=%u) %s: %s\n\tat %s(%s:%d)\n", "", 0u, exception->name(),
                exception->message(), exception->function(), exception->file(), exception->line());
}

DefaultUncaughtExceptionHandler* DefaultUncaughtExceptionHandler::instance() {
    static DefaultUncaughtExceptionHandler handler;
    return &handler;
}
