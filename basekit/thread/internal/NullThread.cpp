#include "basekit/thread/internal/NullThread.h"

#include "basekit/Exception.h"

NullThread::NullThread() : Thread("Null", PolicyNormal, PriorityNormal) {}

void NullThread::run() { BK_ASSERT(false); }

NullThread* NullThread::instance() {
    // Never freed: threads still running at exit may ask for it.
    static NullThread* const nullThread = new NullThread();
    return nullThread;
}
