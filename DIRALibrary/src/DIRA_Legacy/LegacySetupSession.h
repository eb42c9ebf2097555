#pragma once

// The setup session of a Legacy back-end: its pooled setup client on the
// second port after the site's, opened on the "Legacy setup thread", and
// that client's reports passed on to the owner (setup dispatcher thread).

#include <atomic>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySession.h"
#include "DIRALibrary/src/DIRA_Legacy/setup/SetupClient.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Thread.h"

namespace Legacy {

class LegacySetupSession : public ISetupClientListener, public LegacySession<SetupClient, SetupClientPool> {
public:
    // The owner's side. The connect result comes on the setup thread,
    // everything else on the setup dispatcher thread.
    class Client {
    public:
        // ok: the connection was started; its login result follows.
        virtual void setupConnected(bool ok) = 0;
        // reason: the Legacy close reason.
        virtual void setupEnded(int reason) = 0;
        virtual void setupOsdImage(const uint8_t* data, int size, int width, int height) = 0;
        virtual void setupOsdSize(const int (&values)[6]) = 0;
        virtual void setupLoginResult(bool ok) = 0;

    protected:
        ~Client() = default;
    };

    LegacySetupSession(Client& owner, SessionSlots& slots);

    // Starts the open on its thread; false while a session is up or an open
    // is still under way.
    bool startOpen(const sDIRAOpenParam& param);
    // Disconnects a session whose login is active.
    void exit();
    // Ends the session of a closing back-end: its client is disconnected and
    // handed back once the connection is gone, so that no report of it can
    // reach the back-end afterwards.
    void close();
    // An open still under way gives up; returns once its thread has ended.
    void stopOpen();

private:
    // ISetupClientListener
    void setupClientDisconnected(SetupClient* client, int handle, int reason) override;
    void setupClientOSDImageReceived(const OsdImage* image) override;
    void setupClientOSDSizeInfoReceived(const OsdSizeInfo* info) override;
    void setupClientLoginResult(bool succeeded) override;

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

    Client& m_owner;
    // Written by startOpen before the open thread starts, read by that thread.
    sDIRAOpenParam m_param;
    // Under the slots' lock: the client the open thread is opening until its
    // connect has returned; a close report of it waits until then.
    SetupClient* m_pOpening GUARDED_BY(m_slot.mutex()) = nullptr;
    Condition m_connectReturned;
    // Under the slots' lock: from startOpen() until its thread has finished.
    bool m_threadBusy GUARDED_BY(m_slot.mutex()) = false;
    // Set by a close: an open that has not connected yet gives up.
    std::atomic<bool> m_stop{false};
    // Last: joined before the fields it uses go.
    OpenThread m_thread{this};
};

}  // namespace Legacy
