#pragma once

// Carries the search and playback commands on its own consumer thread
// ("SearchClientCmdConsumeThread"), and is the playback listener of the
// site's back-end, forwarding its reports to the client object.

#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "OpenApiSDK/APIObject/ClientCommandList.h"
#include "OpenApiSDK/APIObject/DsiCommand.h"
#include "OpenApiSDK/APIObject/ISearchClientListener.h"

class SearchClientManager final : public IPlaybackListener {
public:
    using ConsumeThread = ClientCommandList<IDsiSearchCommand>::ConsumeThread;
    static constexpr const char* kThreadName = "SearchClientCmdConsumeThread";

    explicit SearchClientManager(ISearchClientListener* listener);
    ~SearchClientManager();

    void start() { _list.start(); }
    void stop() { _list.stop(); }
    void push(IDsiSearchCommand* command) { _list.push(command); }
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

    SearchClientManager(const SearchClientManager&) = delete;
    SearchClientManager& operator=(const SearchClientManager&) = delete;

private:
    ISearchClientListener* _listener;
    ClientCommandList<IDsiSearchCommand> _list;
};
