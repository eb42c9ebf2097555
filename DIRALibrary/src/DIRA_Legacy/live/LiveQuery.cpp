/*
 * Makes each live query a blocking call by pairing a sent command with a later completion. The
 * query methods go through run, which hands the commander a command whose action sends the query,
 * and the client's result hooks end the wait through the completion methods. The two sides meet by
 * command type, so a query and its completion must use the same one. Wire query types are a
 * separate set of numbers, which completionOf maps to completions.
 */
#include "DIRALibrary/src/DIRA_Legacy/live/LiveQuery.h"

#include "networkkit/protocol/live/LiveClientFacade.h"

namespace Legacy {

void LiveQueryCommand::action(SynchronousCommander*) {
    _facade->sendQuery(_handle, static_cast<LiveQueryType>(_queryType), _interval, _mask);
}

int SynchronousQueryHelper::run(int commandType, int queryType, int handle, const Interval& interval,
                                const BitMask32& mask) {
    // The command lives on this stack frame, so it must not be used after execute returns. Its
    // return value is the DVR's code, or the code with which the wait was ended.
    LiveQueryCommand command(commandType, _facade, handle, queryType, interval, mask);
    _commander.execute(&command, DeadlineOfCall());
    return command.returnValue();
}

int SynchronousQueryHelper::eventList(int handle, const Interval& interval, const BitMask32& mask) {
    return run(EventList, LIVE_QUERY_EVENT_LIST, handle, interval, mask);
}

int SynchronousQueryHelper::recordingInterval(int handle) {
    // This query takes no range or channels; the default values just fill the command's fields.
    return run(RecordingInterval, LIVE_QUERY_RECORDING_INTERVAL, handle, Interval(), BitMask32());
}

int SynchronousQueryHelper::storageSpace(int handle) {
    return run(StorageSpace, LIVE_QUERY_STORAGE_SPACE, handle, Interval(), BitMask32());
}

int SynchronousQueryHelper::timeZone(int handle) {
    return run(TimeZone, LIVE_QUERY_TIME_ZONE, handle, Interval(), BitMask32());
}

int SynchronousQueryHelper::rebootTime(int handle) {
    return run(RebootTime, LIVE_QUERY_REBOOT_TIME, handle, Interval(), BitMask32());
}

bool SynchronousQueryHelper::completed(int commandType, int value, const Store& store) {
    return _commander.complete(commandType, value, [&] {
        // An error answer brings no result and passes an empty store, and calling an empty
        // std::function would throw.
        if (store) {
            store();
        }
    });
}

bool SynchronousQueryHelper::eventListCompleted(int value, const Store& store) {
    return completed(EventList, value, store);
}

bool SynchronousQueryHelper::recordingIntervalCompleted(int value, const Store& store) {
    return completed(RecordingInterval, value, store);
}

bool SynchronousQueryHelper::storageSpaceCompleted(int value, const Store& store) {
    return completed(StorageSpace, value, store);
}

bool SynchronousQueryHelper::timeZoneCompleted(int value, const Store& store) {
    return completed(TimeZone, value, store);
}

bool SynchronousQueryHelper::rebootTimeCompleted(int value, const Store& store) {
    return completed(RebootTime, value, store);
}

// Default arguments do not apply through a member pointer, so whoever calls the returned
// completion must pass a store, if only an empty one.
SynchronousQueryHelper::Completion SynchronousQueryHelper::completionOf(int queryType) {
    switch (queryType) {
        case LIVE_QUERY_EVENT_LIST:
            return &SynchronousQueryHelper::eventListCompleted;
        case LIVE_QUERY_RECORDING_INTERVAL:
            return &SynchronousQueryHelper::recordingIntervalCompleted;
        case LIVE_QUERY_STORAGE_SPACE:
            return &SynchronousQueryHelper::storageSpaceCompleted;
        case LIVE_QUERY_TIME_ZONE:
            return &SynchronousQueryHelper::timeZoneCompleted;
        case LIVE_QUERY_REBOOT_TIME:
            return &SynchronousQueryHelper::rebootTimeCompleted;
        default:
            return nullptr;
    }
}

}  // namespace Legacy
