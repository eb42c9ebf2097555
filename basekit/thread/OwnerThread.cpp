/*
 * Ends the process after a stderr line naming the misused object, "object" for null.
 */
#include "basekit/thread/OwnerThread.h"

#include <cstdio>
#include <cstdlib>

void OwnerThread::abortNotOnThread(const char* what) {
    std::fprintf(stderr, "%s used off its own thread\n", what ? what : "object");
    std::fflush(stderr);
    std::abort();
}
