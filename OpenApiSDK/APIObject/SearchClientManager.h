#pragma once

// Carries the search and playback commands on its own consumer thread
// ("SearchClientCmdConsumeThread"), and is the playback listener of the
// site's back-end, forwarding its reports to the client object.
//
// A pause report answers the request the back-end was handling when it came
// (a jump, a channel change, a speed change or a pause). When a play has been
// asked for since, and the back-end has not yet been given it, that report is
// older than the play and would show "stopped" while the play goes on: it is
// dropped. Once the back-end has the play, every pause report passes, so a
// play that ends or fails is always said (a back-end whose DVR answers a
// request it has already replaced drops that answer itself).
//
// The caller that asks for a play hears, through `listed`, the one moment
// that divides the reports: each pause report is passed on whole (checked
// and heard by the listener) either before it, and so is older than the
// play, or after it, and so is the play's own or dropped here. A window
// that drops the reports it took before that moment never shows "stopped"
// for a report that was on its way while the play was being asked for.
//
// Threads: push from the client functions' threads, the requests run on the
// consumer, reports come on the back-end's threads or inside a request. The
// request counters are guarded by m_orderMutex, which push also holds while
// listing, so the numbers follow the list's order. m_reportMutex is held
// while a pause report is passed on and while a request is listed with
// `listed` run; a push from inside a pause report's listener (on the
// reporting thread) lists without it.

#include <functional>

#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "OpenApiSDK/APIObject/ClientCommandList.h"
#include "OpenApiSDK/APIObject/DsiCommand.h"
#include "OpenApiSDK/APIObject/ISearchClientListener.h"
#include "basekit/thread/Mutex.h"

class NetworkAgent;

class SearchClientManager final : public IPlaybackListener {
public:
    using ConsumeThread = ClientCommandList<IDsiSearchCommand>::ConsumeThread;
    static constexpr const char* kThreadName = "SearchClientCmdConsumeThread";

    // The agent, when given, hears of the session's close instead of the
    // listener, and passes it on in order with the session reports.
    explicit SearchClientManager(ISearchClientListener* listener, NetworkAgent* agent = nullptr);
    ~SearchClientManager();

    void start() { _list.start(); }
    void stop() { _list.stop(); }
    // Takes ownership of the command (a null command ends the consumer).
    // `listed`, when given, runs on the caller's thread once the command is
    // listed and no pause report is on its way to the listener.
    void push(IDsiSearchCommand* command, const std::function<void()>& listed = {});
    bool consumeOne() { return _list.consumeOne(); }
    size_t pending() { return _list.pending(); }

    bool queryConnectionInfo(DIRAHandle handle, sDIRAConnectionInfo* out);

    // IPlaybackListener
    void videoFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                            const uint8_t* data, unsigned size, bool isKey, int width, int height) override;
    void audioFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time,
                            const uint8_t* data, unsigned size) override;
    void recordDayReceived(unsigned long listenerId, uint16_t year, uint8_t month, uint32_t dayMask) override;
    void recordMinuteReceived(unsigned long listenerId, uint16_t year, uint8_t month, uint8_t day, uint8_t channelCount,
                              const uint8_t* table, int sectionCount) override;
    void eventListReceived(unsigned long listenerId, DIRA_EventListElement* elements, unsigned count, bool flag1,
                           bool flag2) override;
    void eventCalendarReceived(unsigned long listenerId, const _DIRA_SYSTEMTIME* dates, unsigned count) override;
    void sectionCountReceived(unsigned long listenerId, unsigned count) override;
    void pauseReasonReceived(int reason) override;
    void searchSessionClosed(int reason) override;
    void referenceFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel, const uint8_t* data,
                                unsigned size) override;

    SearchClientManager(const SearchClientManager&) = delete;
    SearchClientManager& operator=(const SearchClientManager&) = delete;

private:
    class Numbered;

    // The consumer is about to hand request number n to the back-end.
    void handing(uint64_t n);
    // A pause report now belongs to a request that a later play replaced.
    bool pauseIsStale();

    // Lists the command with its number.
    void list(IDsiSearchCommand* command) EXCLUDES(m_orderMutex);

    ISearchClientListener* _listener;
    NetworkAgent* _agent;
    Mutex m_reportMutex ACQUIRED_BEFORE(m_orderMutex);
    Mutex m_orderMutex;
    uint64_t m_requested GUARDED_BY(m_orderMutex) = 0;  // number of the last request listed
    uint64_t m_lastPlay GUARDED_BY(m_orderMutex) = 0;   // number of the last play request listed
    uint64_t m_handed GUARDED_BY(m_orderMutex) = 0;     // number of the last request given to the back-end
    ClientCommandList<IDsiSearchCommand> _list;
};
