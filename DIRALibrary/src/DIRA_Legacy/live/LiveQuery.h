#pragma once

#include "DIRALibrary/src/DIRA_Legacy/util/SynchronousCommand.h"
#include "basekit/BitMask32.h"
#include "basekit/Interval.h"

class LiveClientFacade;

namespace Legacy {

// Blocking live queries: each sends its query and waits until the client's
// result hook completes it, the connection closes or the time limit passes.
class SynchronousQueryHelper {
public:
    enum : int { EventList = 0, RecordingInterval = 1, StorageSpace = 2, TimeZone = 4, RebootTime = 5 };

    explicit SynchronousQueryHelper(LiveClientFacade* facade) : _facade(facade) {}

    int eventList(int handle, const Interval& interval, const BitMask32& mask);
    int recordingInterval(int handle);
    int storageSpace(int handle);
    int timeZone(int handle);
    int rebootTime(int handle);

    // The command type of a wire query type; -1 for another type.
    static int commandType(int queryType);

    SynchronousCommander& commander() { return _commander; }

private:
    int run(int commandType, int queryType, int handle, const Interval& interval, const BitMask32& mask);

    LiveClientFacade* _facade;
    SynchronousCommander _commander;
};

// One live query on a handle.
class LiveQueryCommand : public Command {
public:
    LiveQueryCommand(int type, LiveClientFacade* facade, int handle, int queryType, const Interval& interval,
                     const BitMask32& mask)
        : Command(type), _facade(facade), _handle(handle), _queryType(queryType), _interval(interval), _mask(mask) {}
    void action(SynchronousCommander* commander) override;

private:
    LiveClientFacade* _facade;
    int _handle;
    int _queryType;
    Interval _interval;
    BitMask32 _mask;
};

}  // namespace Legacy
