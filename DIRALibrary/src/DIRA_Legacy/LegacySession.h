#pragma once

// What the live, search and setup sessions of a Legacy back-end share: the
// back-end whose listeners their reports call, and the slot of their pooled
// client.

#include "DIRALibrary/src/DIRA_Legacy/util/SessionSlot.h"

class CMDSILegacy;

template <typename Client, typename Pool>
class LegacySession {
public:
    LegacySession(CMDSILegacy& owner, SessionSlots& slots) : m_owner(owner), m_slot(slots, &release) {}
    LegacySession(const LegacySession&) = delete;
    LegacySession& operator=(const LegacySession&) = delete;

    // The session client, held by the calling operation; empty when none.
    Held<Client> client() { return m_slot.hold(); }

protected:
    ~LegacySession() = default;

    static void release(Client* client) { Pool::instance()->release(client); }

    CMDSILegacy& m_owner;
    SessionSlot<Client> m_slot;
};
