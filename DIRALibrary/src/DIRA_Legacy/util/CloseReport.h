#pragma once

// Marks a connection's close report while it runs. The next connect of the
// same client waits (bounded) until it has ended, so that the old close
// cannot complete the new connect, and until the client's channel is free
// again (a close asked for, not yet reported, still holds it).

#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

namespace Legacy {

class CloseReport {
public:
    void begin() {
        LocalMutex lock(_mutex);
        _running = true;
    }

    void end() {
        LocalMutex lock(_mutex);
        _running = false;
        _done.signal();
    }

    // Returns once no report runs and channelFree() holds, or at the
    // deadline. channelFree may take the client's own locks: the report
    // never holds them while it takes this one.
    template <class ChannelFree>
    void waitUntilEnded(const Deadline& deadline, ChannelFree channelFree) {
        LocalMutex lock(_mutex);
        while (_running || !channelFree()) {
            if (!deadline.Wait(_mutex, _done)) {
                return;
            }
        }
    }

private:
    Mutex _mutex;
    Condition _done{&_mutex};
    bool _running GUARDED_BY(_mutex) = false;
};

}  // namespace Legacy
