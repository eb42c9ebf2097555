#pragma once

#include <cstdint>
#include <string>

#include "basekit/thread/Mutex.h"
#include "networkkit/protocol/ClientSession.h"
#include "networkkit/protocol/PacketAnalyzer.h"
#include "networkkit/protocol/SyncOptions.h"
#include "networkkit/session/Dispatcher.h"
#include "networkkit/session/StaticHashTable.h"

// A send or query by a handle that names no connection of the facade.
class InvalidSessionHandleException : public Exception {
public:
    InvalidSessionHandleException(const char* file, int line, const char* function)
        : Exception("InvalidSessionHandleException", file, line, function, 0, "InvalidSessionHandleException",
                    nullptr) {}
};

// A send whose analyzer declines to write the message.
class UnsupportedPacketException : public Exception {
public:
    UnsupportedPacketException(const char* file, int line, const char* function)
        : Exception("UnsupportedPacketException", file, line, function, 0, "UnsupportedPacketException", nullptr) {}
};

#define NK_THROW_UNSUPPORTED_PACKET() throw UnsupportedPacketException(__FILE__, __LINE__, __PRETTY_FUNCTION__)

// Where and as whom to connect.
struct ConnectionInfo {
    ConnectionInfo() = default;
    ConnectionInfo(const char* address, int port, const char* userName, const char* password)
        : address(address != nullptr ? address : ""),
          port(static_cast<uint16_t>(port)),
          userName(userName != nullptr ? userName : ""),
          password(password != nullptr ? password : "") {}

    std::string address;  // host name or dotted address
    uint16_t port = 0;
    std::string userName;
    std::string password;
};

// What every Legacy facade has: connections named by handles, sending by
// handle, disconnection and the answer to unknown messages.
//
// Locks: the send mutex (the shared packet), then the facade mutex (the
// handle map), then the process-wide handle counter's mutex. No facade lock
// is held while a hook runs.
class CommonFacade {
public:
    CommonFacade(int maxChannels, Dispatcher* dispatcher);
    virtual ~CommonFacade();

    CommonFacade(const CommonFacade&) = delete;
    CommonFacade& operator=(const CommonFacade&) = delete;

    virtual CommonSession* sessionAt(int channel) = 0;
    // A connection ended or could not be made; the handle is then gone.
    virtual void disconnected(int handle, IDisconnectionReason* reason, void* attachment) = 0;
    // Answers a message no analyzer handles with its type.
    virtual void unknownPacketReceived(int handle, Packet* packet);
    virtual void packetSent(int handle) { (void)handle; }
    // Whether the peer's profile list and product, received at login, are
    // ones this facade serves; the login is refused (305, 306) otherwise.
    virtual bool validateProfile(const ProfileList* profiles) = 0;
    virtual bool validateProduct(const ProductInfo* product) = 0;
    virtual const SyncOptionList* localSyncOptions() const { return &_localOptions; }
    virtual void sessionDisconnected(CommonSession* session, IDisconnectionReason* reason);

    // Sends a finished frame (position to limit) as one record.
    void sendPacket(int handle, Packet* packet, Priority priority);
    void sendPacket(int handle, const void** data, const int* length, int count, Priority priority, int maxItems = 0);
    CommonSession* sessionByHandle(int handle);
    void disconnect(int handle);
    void attach(int handle, void* attachment);
    void* attachment(int handle);
    ConnectionState connectionState(int handle);
    int sendQueueCapacity(int handle);
    // The two ends of a connection (unresolved until it is made); an unknown
    // handle throws InvalidSessionHandleException.
    SocketAddress localAddress(int handle);
    SocketAddress remoteAddress(int handle);
    // The login info of a connection (CommonSession::loginInfo): the user
    // name, and the password only until the login request is written; null
    // while its session is released. It stays the session's, valid while
    // the handle is mapped. An unknown handle throws
    // InvalidSessionHandleException.
    const LoginInfo* loginInfo(int handle);
    double uploadBps();
    double downloadBps();

    // Reports of logged-in sessions (worker thread).
    bool sessionPacketReceived(CommonSession* session, PacketAnalyzer* analyzer, Packet* packet);
    void sessionPacketSent(CommonSession* session);

    int maxChannels() const { return _maxChannels; }
    // True when a connect would find a channel: neither a connection nor the
    // report of its close still holds every one.
    bool hasReleasedChannel();
    Dispatcher* dispatcher() const { return _dispatcher; }
    // Handles come from one counter shared by all facades, from 1000 on.
    static int nextHandle();

protected:
    int findReleasedChannel();
    // The handle of the session's channel; -1 when it has none.
    int handleOf(CommonSession* session);
    // The session of a handle, under the facade mutex; null when unknown.
    CommonSession* lookup(int handle);
    double sumRates(double (CommonSession::*rate)() const);

    int _maxChannels;
    Dispatcher* _dispatcher;
    // Taken before the handle counter's mutex, a static of the source file
    // that the attribute cannot name.
    Mutex _mutex;
    ChannelHandleMap _handleMap GUARDED_BY(_mutex);
    Mutex _sendMutex ACQUIRED_BEFORE(_mutex);
    Packet _packet GUARDED_BY(_sendMutex);
    SyncOptionList _localOptions;
};

// The client side: sessions, connecting, and the login and sync reports
// turned into hooks. A derived class calls shutdown() in its own destructor,
// before its hooks stop being callable.
class ClientFacade : public CommonFacade {
public:
    ClientFacade(int maxChannels, Dispatcher* dispatcher);
    ~ClientFacade() override;

    CommonSession* sessionAt(int channel) override;
    virtual ClientSession* createSession();

    virtual void connected(int handle, void* attachment) = 0;
    virtual void loginSucceeded(int handle, const LoginResponse* response) = 0;
    virtual void loginFailed(int handle, const LoginResponse* response) = 0;
    virtual void finReceived(int handle, const FinOption* fin) = 0;
    virtual void syncOptionsReceived(int, const SyncOptionList*) {}
    virtual void remoteSystemInfoReceived(int, const RemoteSystemInfo*) {}
    virtual void productInfoReceived(int, const ProductInfo*) {}
    virtual void productVersionReceived(int, const ProductVersion*) {}
    virtual void oemInfoReceived(int, const RemoteOemInfo*) {}
    virtual void digitalSignageImportReceived(int, const DigitalSignageImportOption*) {}
    virtual void hddSmartInfoReceived(int, const HddSmartInfoOption*) {}

    // Creates the sessions and starts the dispatcher.
    virtual void startup();
    // Stops the dispatcher (open connections end with 201) and deletes the
    // sessions.
    virtual void shutdown();
    virtual ClientPacketAnalyzer* packetAnalyzer() = 0;

    virtual void sessionConnected(ClientSession* session);
    virtual void sessionLoginSucceeded(ClientSession* session);
    virtual void sessionLoginFailed(ClientSession* session);
    virtual void sessionReceivedSyncOptions(ClientSession* session, const SyncOptionList& options);

    // Resolves the host once, takes a free channel and a new handle and
    // starts the connection; -1 for an unknown host or no free channel.
    int connect(const ConnectionInfo& info, void* attachment);
    void connect(int channel, const SocketAddress* address, const LoginInfo* info, void* attachment);
    // The option the DVR sent at this connection's login, or null.
    const ISyncOption* syncOption(int handle, int id);
    // The user name of a connection; the password is never handed out.
    std::string userName(int handle);

protected:
    // One send of a message set: the handle is checked before anything is
    // locked, then write(analyzer, packet) fills the shared packet under the
    // send mutex and the frame is queued at the priority. False, with nothing
    // sent, when the analyzer is not an A or the writer declines.
    template <class A, class Write>
    bool sendWritten(int handle, Priority priority, Write&& write) {
        sessionByHandle(handle);
        A* analyzer = dynamic_cast<A*>(packetAnalyzer());
        if (analyzer == nullptr) {
            return false;
        }
        LocalMutex lock(_sendMutex);
        if (!write(analyzer, &_packet)) {
            return false;
        }
        sendPacket(handle, &_packet, priority);
        return true;
    }

private:
    ClientSession** _sessions;
};
