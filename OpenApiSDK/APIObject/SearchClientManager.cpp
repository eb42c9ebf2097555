/*
 * Numbers the search requests as they are queued and uses the numbers to drop pause reports that
 * are older than a queued play. A request goes through push and list into the queue, wrapped in
 * Numbered, which records its number in m_handed just before it executes. Reports take the
 * opposite way to the listener: frames are size-checked and event counts capped, a pause report is
 * first compared with the counters, and a session close goes to the agent if there is one.
 */
#include "OpenApiSDK/APIObject/SearchClientManager.h"

#include <memory>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "OpenApiSDK/APIObject/ClientManagerUtil.h"
#include "OpenApiSDK/APIObject/NetworkAgent.h"
#include "basekit/logging/Log.h"

// A listed request with its number: tells the manager when the back-end gets it.
class SearchClientManager::Numbered final : public IDsiSearchCommand {
public:
    // Reads the handle through the pointer, so the command must not be null; push sends a null on
    // without this wrapper. isPlay is not forwarded, so list asks the inner command before
    // wrapping it.
    Numbered(SearchClientManager& manager, IDsiSearchCommand* command, uint64_t number)
        : IDsiSearchCommand(command->handle()), _manager(manager), _command(command), _number(number) {}

    eDIRAReturn execute() override {
        // Must come before the execute, since a pause report raised inside it belongs to this
        // request. If play 5 ran with m_handed still at 4, its own report would be dropped as
        // stale.
        _manager.handing(_number);
        return _command->execute();
    }

private:
    SearchClientManager& _manager;
    std::unique_ptr<IDsiSearchCommand> _command;
    const uint64_t _number;
};

SearchClientManager::SearchClientManager(ISearchClientListener* listener, NetworkAgent* agent)
    : _listener(listener), _agent(agent), _list(kThreadName) {}

SearchClientManager::~SearchClientManager() = default;

namespace {
// Set while this thread passes a pause report on: a push from inside the
// listener must not wait for the report it is part of.
thread_local bool t_passingPauseReport = false;
}  // namespace

void SearchClientManager::push(IDsiSearchCommand* command, const std::function<void()>& listed) {
    if (command == nullptr) {
        _list.push(nullptr);
        return;
    }
    // This thread already holds m_reportMutex in pauseReasonReceived, so taking it again would
    // make the thread wait for itself. Reports on other threads are still held off by that lock.
    if (t_passingPauseReport) {
        list(command);
        if (listed) listed();
        return;
    }
    // Waits for a report that another thread is passing on, and keeps new ones out until `listed`
    // has returned. `listed` must therefore not push to this manager itself, as it would come back
    // to this lock.
    LocalMutex reports(m_reportMutex);
    list(command);
    if (listed) listed();
}

void SearchClientManager::list(IDsiSearchCommand* command) {
    LocalMutex lock(m_orderMutex);
    const uint64_t number = ++m_requested;
    if (command->isPlay()) {
        m_lastPlay = number;
    }
    // Queued under the same lock that gave the number; otherwise two callers could queue 8 before
    // 7, and m_handed would go back.
    _list.push(new Numbered(*this, command, number));
}

void SearchClientManager::handing(uint64_t n) {
    // The numbers follow the list's order only when the consumer hands them.
    _list.assertOnConsumer("SearchClientManager::handing");
    LocalMutex lock(m_orderMutex);
    m_handed = n;
}

bool SearchClientManager::pauseIsStale() {
    LocalMutex lock(m_orderMutex);
    // With play 5 queued and request 3 last handed over, 5 > 3 makes the report stale; after
    // handing(5) it passes. A pause queued as 6 leaves m_lastPlay at 5, so it makes no report
    // stale.
    return m_lastPlay > m_handed;
}

bool SearchClientManager::queryConnectionInfo(DIRAHandle handle, sDIRAConnectionInfo* out) {
    return DIRA_QUERY_CONNECTION_INFO(handle, out) == DIRA_OK;
}

void SearchClientManager::videoFrameReceived(unsigned long, eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                                             const uint8_t* data, unsigned size, bool isKey, int width, int height) {
    // A negative result marks a size that is refused; the frame then never reaches the listener.
    const int checked = client_manager::CheckedSize(size);
    if (checked < 0) {
        debugTrace("recorded video frame of %u bytes dropped", size);
        return;
    }
    _listener->searchVideoFrameReceived(codec, channel, time, data, checked, isKey, width, height);
}

void SearchClientManager::referenceFrameReceived(unsigned long, eDIRACodecID codec, unsigned channel,
                                                 const uint8_t* data, unsigned size) {
    const int checked = client_manager::CheckedSize(size);
    if (checked < 0) {
        debugTrace("recorded reference frame of %u bytes dropped", size);
        return;
    }
    _listener->searchReferenceFrameReceived(codec, channel, data, checked);
}

void SearchClientManager::audioFrameReceived(unsigned long, eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                                             const uint8_t* data, unsigned size) {
    const int checked = client_manager::CheckedSize(size);
    if (checked < 0) {
        debugTrace("recorded audio frame of %u bytes dropped", size);
        return;
    }
    _listener->searchAudioFrameReceived(codec, channel, time, data, checked);
}

void SearchClientManager::recordDayReceived(unsigned long, uint16_t year, uint8_t month, uint32_t dayMask) {
    _listener->recordDayReceived(year, month, dayMask);
}

void SearchClientManager::recordMinuteReceived(unsigned long, uint16_t year, uint8_t month, uint8_t day,
                                               uint8_t channelCount, const uint8_t* table, int sectionCount) {
    _listener->recordMinuteReceived(year, month, day, channelCount, table, sectionCount);
}

void SearchClientManager::eventListReceived(unsigned long listenerId, DIRA_EventListElement* elements, unsigned count,
                                            bool flag1, bool flag2) {
    _listener->eventListReceived(listenerId, elements, client_manager::CappedCount(count), flag1, flag2);
}

void SearchClientManager::eventCalendarReceived(unsigned long listenerId, const _DIRA_SYSTEMTIME* dates,
                                                unsigned count) {
    _listener->eventCalendarReceived(listenerId, dates, client_manager::CappedCount(count));
}

void SearchClientManager::sectionCountReceived(unsigned long listenerId, unsigned count) {
    _listener->sectionCountReceived(listenerId, count);
}

void SearchClientManager::pauseReasonReceived(int reason) {
    // Checked and passed on in one piece: a play listed in between would
    // find this report neither dropped here nor taken before its listing.
    LocalMutex reports(m_reportMutex);
    // The counters' lock is released again before the listener runs, so a push from inside the
    // listener can take m_orderMutex in list.
    if (pauseIsStale()) {
        debugTrace("pause report %d dropped: a later play is on its way", reason);
        return;
    }
    // Declared after the lock, so the flag is cleared before m_reportMutex is released, also when
    // the listener throws.
    struct Passing {
        Passing() { t_passingPauseReport = true; }
        ~Passing() { t_passingPauseReport = false; }
    } passing;
    _listener->pauseReasonReceived(reason);
}

void SearchClientManager::searchSessionClosed(int reason) {
    if (_agent != nullptr) {
        _agent->sessionClosed(NetworkAgent::KindSearch, reason);
    } else {
        _listener->searchSessionClosed(reason);
    }
}
