#pragma once

// One VeltroH session (live or search) over its CVeltroHConnection: the
// session thread connects, runs the login dialogue of the DVR's dialect,
// starts the keep-alive and then reads and dispatches answers until the
// connection ends. The answers of the login dialogue and the keep-alive are
// handled here and fill in the shared site description; the rest go to the
// back-end through Client, on the session thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHConnection.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHRequest.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSite.h"

namespace VrH {

class CVeltroHSession : private CVeltroHConnection::Client {
public:
    enum eMode { kLive = 1, kSearch = 2 };
    // The login dialogue and keep-alive request a DVR takes.
    enum eDialect {
        kJpegLogin,  // JPEG login, then the full information dialogue
        kLogin,      // plain or enciphered login, a shorter dialogue
        kVeltroT,    // plain-text login, DVR information, its own keep-alive
    };

    // The back-end's side; every call comes on the session thread, no lock held.
    class Client {
    public:
        // The connect and login ended; ok tells whether the session goes on.
        virtual void sessionConnected(CVeltroHSession& session, bool ok) = 0;
        // The session has closed its socket and is idle again.
        virtual void sessionEnded(CVeltroHSession& session, bool byRequest) = 0;
        virtual void onJpegFrame(const VrH::AnsTransportedVideo& answer) = 0;
        virtual void onStream(CVeltroHSession& session, const VrH::AnsSSF& answer) = 0;
        virtual void onRecordDays(const VrH::AnsMonthlyRecord& answer) = 0;
        virtual void onRecordMinutes(const VrH::AnsDailyRecord& answer) = 0;
        // The search connection's answer to closing a recorded channel.
        virtual void onVODChannelClosed(const VrH::AnsCloseVODChannel& answer) = 0;
        // A recorded file of the channel ended: the next one is asked for.
        virtual void onVODFileEnded(uint8_t channel) = 0;
        // The DVR sends nothing more of the channel's recorded stream: it has
        // no (further) file at the play's time, or it refused the stream.
        virtual void onVODStreamEnded(uint8_t channel) = 0;
        // The search connection's answer to opening a recorded channel: the
        // channel it names (a refusal may name none), and whether the DVR
        // refused to open it.
        virtual void onVODOpenAnswered(std::optional<uint8_t> channel, bool refused) = 0;
        // The search connection's answer to pausing or resuming a recorded
        // channel: the channel it names (a refusal may name none), and
        // whether the DVR refused.
        virtual void onVODPauseAnswered(std::optional<uint8_t> channel, bool refused) = 0;

    protected:
        ~Client() = default;
    };

    // closing is the back-end's flag of a Close in progress.
    CVeltroHSession(Client& client, CVeltroHSite& site, const std::atomic<bool>& closing, eMode mode,
                    const char* threadName);
    ~CVeltroHSession();
    CVeltroHSession(const CVeltroHSession&) = delete;
    CVeltroHSession& operator=(const CVeltroHSession&) = delete;

    // Set before any session starts.
    void SetDialect(eDialect dialect) { m_dialect = dialect; }
    // The OEM code the login carries; set before the session starts.
    void SetOEMCode(uint8_t oem) { m_byOEM = oem; }

    bool IsLive() const { return m_connection.IsLive(); }
    // The session thread of the current run: what only it touches is guarded by it.
    const OwnerThread& SessionOwner() const RETURN_CAPABILITY(m_connection.SessionOwner()) {
        return m_connection.SessionOwner();
    }
    // Why the last connect and login failed; read on the session thread
    // when it reports the failure.
    eDIRAConnectFailure FailureReason() const REQUIRES(SessionOwner()) { return m_failureReason; }
    const std::string& FailureDetail() const REQUIRES(SessionOwner()) { return m_failureDetail; }
    CVeltroHConnection& Connection() { return m_connection; }
    int State() const { return m_connection.state.load(); }

    // Writes one request; true when the whole packet was handed to the socket.
    bool Send(VrH::VrhPacket* packet) { return m_connection.Send(packet); }
    // Asks the DVR to close channels 0 .. count-1; a failed send is not
    // retried (the connection is closing or gone).
    void CloseSites(unsigned count);

    // Hands the answers read to their handlers (defined with them).
    struct Dispatch;

private:
    // CVeltroHConnection::Client: the threads' bodies. A keep-alive step that
    // finds nothing due sleeps until the next send or time-out (or a stop
    // request); false ends the supervision.
    void RunSession(CVeltroHConnection& connection) override;
    bool checkKeepAlive(CVeltroHConnection& connection) override;

    bool connectToServer() REQUIRES(SessionOwner());
    bool loginToServer() REQUIRES(SessionOwner());
    bool LoginVeltroT() REQUIRES(SessionOwner());
    bool sendKeepAlive();
    // Sends one packet, then awaits the answer id; traces the step's texts.
    bool SendAndAwait(VrH::VrhPacket* packet, uint32_t expectedId, const char* sendFailure, const char* answerFailure,
                      bool printOnly = false) REQUIRES(SessionOwner());
    // Reads and dispatches one answer; expectedId 0 accepts any answer.
    bool recvServerPacket(uint32_t expectedId) REQUIRES(SessionOwner());
    // An answer announced longer than any can be: the connection is closed at once.
    void RefuseLength(const VrH::PckHeader& header) REQUIRES(SessionOwner());

    // The answers of the login dialogue; false marks a refused connection.
    bool OnBypass(const VrH::AnsBypass& answer);
    void ApplyFirmwareVersion(const std::string& text) REQUIRES(SessionOwner());
    // Warns (log handler, level WARN) when the enciphered DVR information
    // request cannot be built for want of a credential key.
    static void WarnIfNoCredentialKey(const VrH::sFirmwareVersion& version, const VrH::CredentialSite& site);
    void OnLogin(uint32_t cameraMask, uint32_t ptzMask, bool channelCountFromInfo);
    // A failed answer: a login answer ends the login (once let pass); an
    // end of a recorded file asks for the next one.
    // Whether the credential key the enciphered login needs is configured;
    // without one the failure's reason says where the key is looked for.
    bool HaveCredentialKey() REQUIRES(SessionOwner());
    // The DVR whose credential key the session's requests use.
    VrH::CredentialSite CredentialSite() const REQUIRES(SessionOwner());
    void OnFailed(const VrH::PckHeader& header, VrH::IFormatter* reader) REQUIRES(SessionOwner());
    // The DVR refused the next recorded file of a channel: the channel's play has ended.
    void OnNextFileRefused(const VrH::PckHeader& header, VrH::IFormatter* reader) REQUIRES(SessionOwner());
    // The DVR refused a recorded stream, or the opening of one: it sends
    // nothing of the channel, and its play has ended.
    void OnStreamRefused(const VrH::PckHeader& header, VrH::IFormatter* reader) REQUIRES(SessionOwner());
    void OnOpenRefused(const VrH::PckHeader& header, VrH::IFormatter* reader) REQUIRES(SessionOwner());

    Client& m_client;
    CVeltroHSite& m_site;
    const std::atomic<bool>& m_closing;
    eDialect m_dialect = kLogin;
    uint8_t m_byOEM = 0;
    sDIRAOpenParam m_param GUARDED_BY(SessionOwner());  // the parameters of the run
    bool m_bConnectionRefused GUARDED_BY(SessionOwner()) = false;
    // The DVR's bytes can no longer be read as answers: nothing more is tried on the connection.
    bool m_bBroken GUARDED_BY(SessionOwner()) = false;
    // Why the connect and login failed.
    eDIRAConnectFailure m_failureReason GUARDED_BY(SessionOwner()) = DIRA_FAILURE_UNKNOWN;
    std::string m_failureDetail GUARDED_BY(SessionOwner());
    CVeltroHConnection m_connection;
};

}  // namespace VrH
