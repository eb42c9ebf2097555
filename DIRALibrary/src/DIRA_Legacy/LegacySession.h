#pragma once

// What the live, search and setup sessions of a Legacy back-end share: the
// slot of their pooled client. The owner opens each session (its
// openLiveSession, openSearchSession and openSetupSession) with a client the
// session takes from its pool; the session turns its client's reports into
// the access layer's terms and passes them to its owner through its own
// Client interface.

#include <utility>

#include "DIRALibrary/src/DIRA_Legacy/util/SessionSlot.h"

namespace Legacy {

template <typename PooledClient, typename Pool>
class LegacySession {
public:
    explicit LegacySession(SessionSlots& slots) : m_slot(slots, &release) {}
    LegacySession(const LegacySession&) = delete;
    LegacySession& operator=(const LegacySession&) = delete;

    // The session client, held by the calling operation; empty when none.
    Held<PooledClient> client() { return m_slot.hold(); }
    // Connects a client of this session on the calling thread, its close
    // reports watched, and reports the result: SessionSlot::connect. On
    // success the client is the session client.
    template <typename Connect, typename Report>
    bool connect(PooledClient* client, Connect&& connect, Report&& report) {
        return m_slot.connect(client, std::forward<Connect>(connect), std::forward<Report>(report));
    }
    // The connection has closed while its connect is being reported.
    bool endAwaitsConnectReportForTest() { return m_slot.endAwaitsConnectReportForTest(); }

protected:
    ~LegacySession() = default;

    static void release(PooledClient* client) { Pool::instance()->release(client); }

    SessionSlot<PooledClient> m_slot;
};

}  // namespace Legacy
