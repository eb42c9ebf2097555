#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/Thread.h"

// Traces the exception that ended a thread, with the thread's name and id.
void DefaultUncaughtExceptionHandler::uncaughtException(Thread* thread, Exception* exception) {
    const char* name = thread != nullptr ? thread->name() : "";
    unsigned id = thread != nullptr ? static_cast<unsigned>(thread->id()) : 0u;
    consolePrint("Exception in thread \"%s\"(ID=%u) %s: %s\n\tat %s(%s:%d)\n", name, id, exception->name(),
                 exception->message(), exception->function(), exception->file(), exception->line());
}

DefaultUncaughtExceptionHandler* DefaultUncaughtExceptionHandler::instance() {
    // Never freed: threads that still run at process exit may report through it.
    static DefaultUncaughtExceptionHandler* const handler = new DefaultUncaughtExceptionHandler();
    return handler;
}
