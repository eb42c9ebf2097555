#pragma once

#include "basekit/thread/Thread.h"

// Stands for every thread not started through Thread (the main thread,
// system callback threads): name "Null", id 0, never started.
class NullThread : public Thread {
public:
    NullThread();
    ~NullThread() override = default;

    void run() override;

    static NullThread* instance();
};
