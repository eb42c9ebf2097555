#pragma once

// The setup session of a Legacy back-end: its pooled setup client on the
// second port after the site's, opened on the "Legacy setup thread", and
// that client's reports turned into the back-end's listener calls (setup
// dispatcher thread).

#include <atomic>

#include "DIRALibrary/src/DIRA_Legacy/setup/SetupClient.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySession.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Thread.h"

class LegacySetupSession : public ISetupClientListener, public LegacySession<SetupClient, SetupClientPool> {
public:
    LegacySetupSession(CMDSILegacy& owner, SessionSlots& slots);

    // Starts the open on its thread; false while a session is up or an open
    // is still under way.
    bool startOpen();
    // Disconnects a session whose login is active.
    void exit();
    // Ends the session of a closing back-end: its client is disconnected and
    // handed back once the connection is gone, so that no report of it can
    // reach the back-end afterwards.
    void close();
    // An open still under way gives up; returns once its thread has ended.
    void stopOpen();

    void setupClientDisconnected(SetupClient* client, int handle, int reason) override;
    void setupClientOSDImageReceived(const OsdImage* image) override;
    void setupClientOSDSizeInfoReceived(const OsdSizeInfo* info) override;
    void setupClientLoginResult(bool succeeded) override;

private:
    class OpenThread : public Thread {
    public:
        explicit OpenThread(LegacySetupSession* owner)
            : Thread("Legacy setup thread", PolicyNormal, PriorityNormal), _owner(owner) {}
        void run() override { _owner->open(); }

    private:
        LegacySetupSession* _owner;
    };

    // The run of the open thread.
    void open();

    // Under the slots' lock: the client the open thread is opening until it
    // has reported the result; a close report of it waits for that report
    // first.
    SetupClient* m_pOpening GUARDED_BY(m_slot.mutex()) = nullptr;
    Condition m_openReported;
    // Under the slots' lock: from startOpen() until its thread has finished.
    bool m_threadBusy GUARDED_BY(m_slot.mutex()) = false;
    // Set by a close: an open that has not connected yet gives up.
    std::atomic<bool> m_stop{false};
    // Last: joined before the fields it uses go.
    OpenThread m_thread{this};
};
