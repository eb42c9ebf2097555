#pragma once

#include <functional>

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

    // Writes a query's result for its caller. Run under the commander's
    // mutex, and only while that query waits: a late answer stores nothing.
    using Store = std::function<void()>;
    // Each completes its query, when it waits, with the DVR's result code,
    // after store has run; false when no such query waits (a late answer).
    bool eventListCompleted(int value, const Store& store = {});
    bool recordingIntervalCompleted(int value, const Store& store = {});
    bool storageSpaceCompleted(int value, const Store& store = {});
    bool timeZoneCompleted(int value, const Store& store = {});
    bool rebootTimeCompleted(int value, const Store& store = {});

    // The completion of a wire query type (an error answer names the query
    // it refuses); null for another type.
    using Completion = bool (SynchronousQueryHelper::*)(int value, const Store& store);
    static Completion completionOf(int queryType);

    SynchronousCommander& commander() { return _commander; }

private:
    int run(int commandType, int queryType, int handle, const Interval& interval, const BitMask32& mask);
    bool completed(int commandType, int value, const Store& store);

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
