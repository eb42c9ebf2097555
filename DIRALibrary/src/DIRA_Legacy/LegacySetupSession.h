#pragma once

// The setup session of a Legacy back-end: its pooled setup client on the
// second port after the site's, opened by the owner's openSetupSession as
// the run of the "Legacy setup thread", and that client's reports passed on
// to the owner (setup dispatcher thread).

#include <atomic>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySession.h"
#include "DIRALibrary/src/DIRA_Legacy/setup/SetupClient.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Thread.h"

namespace Legacy {

class LegacySetupSession : public ISetupClientListener, public LegacySession<SetupClient, SetupClientPool> {
public:
    // The owner's side. The open runs on the setup thread, everything else
    // on the setup dispatcher thread.
    class Client {
    public:
        // The run of the setup thread: a client from consume(), connected
        // with connect(), the result reported.
        virtual void openSetupSession() = 0;
        // reason: the Legacy close reason.
        virtual void setupEnded(int reason) = 0;
        virtual void setupOsdImage(const uint8_t* data, int size, int width, int height) = 0;
        virtual void setupOsdSize(const int (&values)[6]) = 0;
        virtual void setupLoginResult(bool ok) = 0;

    protected:
        ~Client() = default;
    };

    LegacySetupSession(Client& owner, SessionSlots& slots);

    // Starts the setup thread, which opens the session; false while a
    // session is up or an open is still under way.
    bool startOpen();
    // A pooled client for the open, its reports coming here, marked as the
    // one being opened until its connect has returned: a close report of it
    // waits until then. Null when the pool could not give one.
    SetupClient* consume();
    // Connects the client from consume() and reports the result (see
    // LegacySession::connect); an open a close has stopped does not connect.
    // success means the connection was started; its login follows.
    template <typename Connect, typename Report>
    bool connect(SetupClient* client, Connect&& connect, Report&& report) {
        return LegacySession::connect(
            client, [&] { return !m_stop.load() && connect(); },
            [&](bool ok) {
                {
                    // A close report of this client that waited for the
                    // connect goes on: the slot reports the end after this
                    // report.
                    LocalMutex lock(m_slot.mutex());
                    m_pOpening = nullptr;
                    m_connectReturned.broadcast();
                }
                report(ok);
            });
    }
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

    class SetupSessionThread : public Thread {
    public:
        explicit SetupSessionThread(LegacySetupSession* session)
            : Thread("Legacy setup thread", PolicyNormal, PriorityNormal), _session(session) {}
        void run() override;

    private:
        LegacySetupSession* _session;
    };

    Client& m_owner;
    // Under the slots' lock: the client the setup thread is opening until its
    // connect has returned; a close report of it waits until then.
    SetupClient* m_pOpening GUARDED_BY(m_slot.mutex()) = nullptr;
    Condition m_connectReturned;
    // Under the slots' lock: from startOpen() until its thread has finished.
    bool m_threadBusy GUARDED_BY(m_slot.mutex()) = false;
    // Set by a close: an open that has not connected yet gives up.
    std::atomic<bool> m_stop{false};
    // Last: joined before the fields it uses go.
    SetupSessionThread m_thread{this};
};

}  // namespace Legacy
