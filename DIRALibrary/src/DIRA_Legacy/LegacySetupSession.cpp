#include "DIRALibrary/src/DIRA_Legacy/LegacySetupSession.h"

#include "DIRALibrary/src/DIRA_Legacy/util/Guarded.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

namespace Legacy {

LegacySetupSession::LegacySetupSession(Client& owner, SessionSlots& slots)
    : LegacySession(slots), m_owner(owner), m_connectReturned(&slots.mutex()) {}

bool LegacySetupSession::startOpen() {
    {
        LocalMutex lock(m_slot.mutex());
        // One open at a time: its thread is not started twice.
        if (m_slot.sessionLocked() != nullptr || m_threadBusy) {
            return false;
        }
        m_threadBusy = true;
    }
    m_stop.store(false);
    // The run of the previous open has ended: reclaim it first.
    m_thread.join();
    try {
        m_thread.start();
    } catch (...) {
        LocalMutex lock(m_slot.mutex());
        m_threadBusy = false;
        throw;
    }
    return true;
}

void LegacySetupSession::SetupSessionThread::run() {
    // Whatever happens in the open, it counts as over at the end.
    struct Done {
        LegacySetupSession* self;
        ~Done() {
            LocalMutex lock(self->m_slot.mutex());
            self->m_pOpening = nullptr;
            self->m_threadBusy = false;
            self->m_connectReturned.broadcast();
        }
    } done{_session};
    _session->m_owner.openSetupSession();
}

SetupClient* LegacySetupSession::consume() {
    SetupClient* client = nullptr;
    try {
        client = SetupClientPool::instance()->consume(this);
    } catch (const Exception& e) {
        debugTraceException(&e);
    }
    if (client != nullptr) {
        LocalMutex lock(m_slot.mutex());
        m_pOpening = client;
    }
    return client;
}

void LegacySetupSession::exit() {
    debugTrace("Exit Setup!!");
    const auto setup = client();
    // The client goes back to its pool with its close report.
    if (setup && setup->isSessionActive()) {
        Guarded([&] { setup->disconnectAll(); });
    }
}

void LegacySetupSession::stopOpen() {
    m_stop.store(true);
    m_thread.join();
}

void LegacySetupSession::close() {
    exit();
    // An open that has not connected yet gives up; one that has is done.
    // A close from the open's own report cannot wait for that thread.
    m_stop.store(true);
    if (Thread::currentThread() != &m_thread) {
        m_thread.join();
    }
    SetupClient* setup = m_slot.take();
    if (!setup) {
        return;
    }
    // Also a connection still being made, which exit() leaves.
    Guarded([&] { setup->disconnectAll(); });
    if (!setup->waitUntilClosed()) {
        debugTrace("[Legacy::Close] setup connection still open");
    }
    m_slot.handBack(setup);
}

void LegacySetupSession::setupClientDisconnected(SetupClient* client, int, int reason) {
    {
        // A connection closed while its connect runs (it returns once the
        // connection was started) is a session that ended, not a failed
        // connect: its close waits until the slot holds the session.
        LocalMutex lock(m_slot.mutex());
        while (m_pOpening == client) {
            m_connectReturned.wait();
        }
    }
    // Kept until the connect has been reported when that is still under way.
    m_slot.closed(client, [this, reason] { m_owner.setupEnded(reason); });
}

void LegacySetupSession::setupClientOSDImageReceived(const OsdImage* image) {
    if (image != nullptr) {
        m_owner.setupOsdImage(image->data, static_cast<int>(image->length), static_cast<int>(image->width),
                              static_cast<int>(image->height));
    }
}

void LegacySetupSession::setupClientOSDSizeInfoReceived(const OsdSizeInfo* info) {
    if (info != nullptr) {
        int values[6];
        for (int i = 0; i < 6; ++i) {
            values[i] = static_cast<int>(info->values[i]);
        }
        m_owner.setupOsdSize(values);
    }
}

void LegacySetupSession::setupClientLoginResult(bool succeeded) { m_owner.setupLoginResult(succeeded); }

}  // namespace Legacy
