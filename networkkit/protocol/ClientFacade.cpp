/*
 * Names each connection by a handle, an int that the handle map ties to a channel, and a channel
 * is the index of a session that is reused from one connection to the next. Calls by handle go
 * through the map to a session, while a session's reports go back through handleOf and become
 * virtual hooks that carry the handle. The facade mutex guards the map and the session array, and
 * it is let go before a hook runs. Call startup first, as connect finds no channel without it;
 * shutdown stops the dispatcher before it deletes the sessions.
 */
#include "networkkit/protocol/ClientFacade.h"

#include "basekit/logging/Log.h"
#include "networkkit/session/SendQueueOverflowException.h"
#include "networkkit/socket/SocketException.h"

// A macro, so that the file, line and function recorded are those of the throw itself.
#define NK_THROW_INVALID_HANDLE() throw InvalidSessionHandleException(__FILE__, __LINE__, __PRETTY_FUNCTION__)

namespace {
// Allocated on first use and never deleted, so handles can still be drawn while other statics are
// destroyed at exit.
Mutex& counterMutex() {
    static Mutex* const mutex = new Mutex();
    return *mutex;
}
// Holds the next number to give out: the first handle of the process is 1000, the second 1001,
// whichever facade asks.
int handleCounter GUARDED_BY(counterMutex()) = 1000;
}  // namespace

// -------------------------------------------------------------- CommonFacade

CommonFacade::CommonFacade(int maxChannels, Dispatcher* dispatcher)
    : _maxChannels(maxChannels), _dispatcher(dispatcher), _handleMap(maxChannels) {
    BK_ASSERT(_maxChannels > 0);
    // The default content of localSyncOptions(), which each session writes into its sync packet.
    _localOptions.addOptionByReference(NewAliveCheckOption::instance());
}

CommonFacade::~CommonFacade() = default;

int CommonFacade::nextHandle() {
    LocalMutex lock(counterMutex());
    return handleCounter++;
}

// The caller holds _mutex, as hasReleasedChannel and connect do. The lowest free channel wins.
// Before startup sessionAt gives null for every channel, so the result is -1.
int CommonFacade::findReleasedChannel() {
    for (int channel = 0; channel < _maxChannels; ++channel) {
        if (sessionAt(channel) != nullptr && sessionAt(channel)->isReleased()) {
            return channel;
        }
    }
    return -1;
}

bool CommonFacade::hasReleasedChannel() {
    LocalMutex lock(_mutex);
    return findReleasedChannel() >= 0;
}

int CommonFacade::handleOf(CommonSession* session) {
    LocalMutex lock(_mutex);
    const int channel = session->channel();
    // A channel outside 0 to _maxChannels - 1 is answered here and never reaches the map.
    return channel < 0 || channel >= _maxChannels ? ChannelHandleMap::INVALID_HANDLE : _handleMap.findHandle(channel);
}

CommonSession* CommonFacade::lookup(int handle) {
    LocalMutex lock(_mutex);
    const int channel = _handleMap.findChannel(handle);
    return channel < 0 ? nullptr : sessionAt(channel);
}

void CommonFacade::unknownPacketReceived(int handle, Packet* packet) {
    debugTrace("handle[%d] receive Unknown Packet Type: %d\n", handle, packet->messageType());
    // Without a handle there is no connection to send the answer on.
    if (handle == -1) {
        return;
    }
    Packet answer;
    answer.begin(COMMON_MESSAGE_UNKNOWN_TYPE);
    answer.putShort(static_cast<short>(packet->messageType()));
    answer.end(true);
    // The connection may have ended by now, in which case sendPacket throws. The answer is
    // optional, so a failure is traced and goes no further.
    try {
        sendPacket(handle, &answer, 1);
    } catch (const Exception& e) {
        debugTraceException(&e);
    }
}

void CommonFacade::sessionDisconnected(CommonSession* session, IDisconnectionReason* reason) {
    const int handle = handleOf(session);
    BK_ASSERT(handle != ChannelHandleMap::INVALID_HANDLE);
    // The hook runs while the handle is still mapped, so it can still query the connection by
    // handle, and without the mutex, so it can call back into the facade.
    disconnected(handle, reason, session->attachment());
    LocalMutex lock(_mutex);
    const int channel = session->channel();
    // Unmapping and releasing happen under one lock. A connect needs the same mutex to look for a
    // free channel, so it can't find this one released while the old handle still points to it.
    _handleMap.remove(channel);
    debugTrace("CommonFacade::session Disconnected... handle %d -> channel %d   channel %d -> handle %d", handle,
               channel, channel, handle);
    // Frees the channel for the next connect.
    session->release();
}

void CommonFacade::sendPacket(int handle, Packet* packet, Priority priority) {
    BK_ASSERT(packet->checkMagic());
    BK_ASSERT(packet->payloadSize() >= 0);
    // Wraps the frame as a list of one piece for the overload below, which does the handle lookup.
    const void* pieces[1] = {packet->buffer()};
    const int lengths[1] = {packet->remaining()};
    sendPacket(handle, pieces, lengths, 1, priority, 0);
}

void CommonFacade::sendPacket(int handle, const void** data, const int* length, int count, Priority priority,
                              int maxItems) {
    // Held until the data is handed to the session, so sessionDisconnected can't release the
    // session between the lookup and the send.
    LocalMutex lock(_mutex);
    const int channel = _handleMap.findChannel(handle);
    if (channel < 0) {
        NK_THROW_INVALID_HANDLE();
    }
    sessionAt(channel)->sendPacket(data, length, count, priority, maxItems);
}

// The throwing form of lookup, for calls that have no neutral answer. The calls below that use
// lookup itself ignore an unknown handle or return null, CLOSED or 0.
CommonSession* CommonFacade::sessionByHandle(int handle) {
    CommonSession* session = lookup(handle);
    if (session == nullptr) {
        NK_THROW_INVALID_HANDLE();
    }
    return session;
}

void CommonFacade::disconnect(int handle) {
    CommonSession* session = lookup(handle);
    if (session != nullptr) {
        session->disconnect(IDisconnectionReason::REQUESTED);
    }
}

void CommonFacade::attach(int handle, void* attachment) {
    CommonSession* session = lookup(handle);
    if (session != nullptr) {
        session->attach(attachment);
    }
}

void* CommonFacade::attachment(int handle) {
    CommonSession* session = lookup(handle);
    return session != nullptr ? session->attachment() : nullptr;
}

ConnectionState CommonFacade::connectionState(int handle) {
    CommonSession* session = lookup(handle);
    return session != nullptr ? session->connectionState() : ConnectionState::CLOSED;
}

int CommonFacade::sendQueueCapacity(int handle) {
    CommonSession* session = lookup(handle);
    return session != nullptr ? session->sendQueueCapacity() : 0;
}

SocketAddress CommonFacade::localAddress(int handle) { return sessionByHandle(handle)->localAddress(); }

SocketAddress CommonFacade::remoteAddress(int handle) { return sessionByHandle(handle)->remoteAddress(); }

const LoginInfo* CommonFacade::loginInfo(int handle) {
    // Read under the mutex: the session cannot be released and taken by
    // another connect in between.
    LocalMutex lock(_mutex);
    // Repeats the steps of lookup so that a single lock spans both the map and the read of the
    // session.
    const int channel = _handleMap.findChannel(handle);
    CommonSession* session = channel < 0 ? nullptr : sessionAt(channel);
    if (session == nullptr) {
        NK_THROW_INVALID_HANDLE();
    }
    return session->loginInfo();
}

// Adds up one rate, chosen by member pointer, over the sessions in use. With rates of 100 and 50
// on two channels and a third released, the sum is 150; before startup it is 0.
double CommonFacade::sumRates(double (CommonSession::*rate)() const) {
    LocalMutex lock(_mutex);
    double sum = 0;
    for (int channel = 0; channel < _maxChannels; ++channel) {
        CommonSession* session = sessionAt(channel);
        if (session != nullptr && !session->isReleased()) {
            sum += (session->*rate)();
        }
    }
    return sum;
}

double CommonFacade::uploadBps() { return sumRates(&CommonSession::uploadBps); }

double CommonFacade::downloadBps() { return sumRates(&CommonSession::downloadBps); }

// Hands a logged-in session's frame to the analyzer, with this facade as the receiver, and returns
// the analyzer's verdict. The mutex is already free again after handleOf.
bool CommonFacade::sessionPacketReceived(CommonSession* session, PacketAnalyzer* analyzer, Packet* packet) {
    const int handle = handleOf(session);
    BK_ASSERT(handle != ChannelHandleMap::INVALID_HANDLE);
    return analyzer->analyze(handle, packet, this);
}

void CommonFacade::sessionPacketSent(CommonSession* session) {
    const int handle = handleOf(session);
    BK_ASSERT(handle != ChannelHandleMap::INVALID_HANDLE);
    packetSent(handle);
}

// -------------------------------------------------------------- ClientFacade

ClientFacade::ClientFacade(int maxChannels, Dispatcher* dispatcher)
    : CommonFacade(maxChannels, dispatcher), _sessions(nullptr) {}

// The qualified call runs this class's version. If a derived destructor has already shut down,
// _sessions is null and nothing is deleted twice.
ClientFacade::~ClientFacade() { ClientFacade::shutdown(); }

// Null before startup and after shutdown. The index isn't checked, so callers pass a mapped
// channel or one below _maxChannels.
CommonSession* ClientFacade::sessionAt(int channel) { return _sessions != nullptr ? _sessions[channel] : nullptr; }

// Override to supply a derived session type; startup calls this once per channel.
ClientSession* ClientFacade::createSession() { return new ClientSession(this); }

void ClientFacade::startup() {
    if (_sessions == nullptr) {
        // The array is filled before it is published under the mutex, so a reader that holds the
        // mutex sees either no sessions or all of them. A repeated startup keeps the existing
        // ones.
        ClientSession** sessions = new ClientSession*[static_cast<size_t>(_maxChannels)];
        for (int i = 0; i < _maxChannels; ++i) {
            sessions[i] = createSession();
        }
        LocalMutex lock(_mutex);
        _sessions = sessions;
    }
    _dispatcher->start();
}

void ClientFacade::shutdown() {
    // Must come first: sessions that close during the stop still report through handleOf and the
    // hooks, and need their channels and handles.
    _dispatcher->stop();
    ClientSession** sessions = nullptr;
    {
        LocalMutex lock(_mutex);
        sessions = _sessions;
        // From here on connect returns -1 and sessionAt gives null. The sessions are then deleted
        // outside the lock.
        _sessions = nullptr;
    }
    if (sessions != nullptr) {
        for (int i = 0; i < _maxChannels; ++i) {
            delete sessions[i];
        }
        delete[] sessions;
    }
}

void ClientFacade::sessionConnected(ClientSession* session) {
    const int handle = handleOf(session);
    BK_ASSERT(handle != ChannelHandleMap::INVALID_HANDLE);
    connected(handle, session->attachment());
}

void ClientFacade::sessionLoginSucceeded(ClientSession* session) {
    const int handle = handleOf(session);
    BK_ASSERT(handle != ChannelHandleMap::INVALID_HANDLE);
    loginSucceeded(handle, &session->loginResponse());
}

void ClientFacade::sessionLoginFailed(ClientSession* session) {
    const int handle = handleOf(session);
    BK_ASSERT(handle != ChannelHandleMap::INVALID_HANDLE);
    loginFailed(handle, &session->loginResponse());
}

// Runs in the middle of the login, before the login request is written. The first four hooks are
// called even if the option is absent, so their pointer can be null; the disk and signage hooks
// run only for an option that was sent. The full list comes last.
void ClientFacade::sessionReceivedSyncOptions(ClientSession* session, const SyncOptionList& options) {
    const int handle = handleOf(session);
    BK_ASSERT(handle != ChannelHandleMap::INVALID_HANDLE);
    remoteSystemInfoReceived(
        handle, static_cast<const RemoteSystemInfo*>(options.getOptionByID(ISyncOption::REMOTE_SYSTEM_INFO)));
    productInfoReceived(handle, static_cast<const ProductInfo*>(options.getOptionByID(ISyncOption::PRODUCT_INFO)));
    productVersionReceived(handle,
                           static_cast<const ProductVersion*>(options.getOptionByID(ISyncOption::PRODUCT_VERSION)));
    oemInfoReceived(handle, static_cast<const RemoteOemInfo*>(options.getOptionByID(ISyncOption::REMOTE_OEM_INFO)));
    if (const ISyncOption* hdd = options.getOptionByID(ISyncOption::HDD_SMART_INFO)) {
        hddSmartInfoReceived(handle, static_cast<const HddSmartInfoOption*>(hdd));
    }
    if (const ISyncOption* signage = options.getOptionByID(ISyncOption::DIGITAL_SIGNAGE_IMPORT)) {
        digitalSignageImportReceived(handle, static_cast<const DigitalSignageImportOption*>(signage));
    }
    syncOptionsReceived(handle, &options);
}

int ClientFacade::connect(const ConnectionInfo& info, void* attachment) {
    // Resolved once, here; the address then travels as dotted text.
    SocketAddress address;
    try {
        // Done before the mutex is taken, so a slow host lookup doesn't hold up other connections.
        // The cast keeps the port's 16 bits: 40000 is passed as -25536.
        address.setAddress(info.address.c_str(), static_cast<short>(info.port));
    } catch (const SocketAddressException&) {
        return -1;
    }
    LoginInfo login(info.userName.c_str(), info.password.c_str());

    LocalMutex lock(_mutex);
    if (_sessions == nullptr) {
        return -1;
    }
    const int channel = findReleasedChannel();
    if (channel < 0) {
        return -1;
    }
    int handle = nextHandle();
    // Skips a number that is still mapped, so that a handle names one channel at a time.
    while (_handleMap.findChannel(handle) >= 0) {
        handle = nextHandle();
    }
    // Mapped before the connection starts, because a session's reports assert that it has a
    // handle. Such a report waits in handleOf until this function lets go of the mutex, so a hook
    // may see the handle before the caller has received it.
    _handleMap.add(channel, handle);
    try {
        connect(channel, &address, &login, attachment);
    } catch (const Exception& e) {
        debugTraceException(&e);
        // Undoes the mapping and frees the channel, so a failed start doesn't use one up.
        _handleMap.remove(channel);
        _sessions[channel]->release();
        return -1;
    }
    return handle;
}

// Runs under the facade mutex when called from the overload above, and needs a released channel.
// The session is registered, given its channel and its attachment before it connects, since the
// reports that follow use all three.
void ClientFacade::connect(int channel, const SocketAddress* address, const LoginInfo* info, void* attachment) {
    BK_ASSERT(0 <= channel && channel < _maxChannels);
    BK_ASSERT(_sessions[channel]->isReleased());
    _dispatcher->registerSession(_sessions[channel]);
    _sessions[channel]->open(channel);
    _sessions[channel]->attach(attachment);
    _sessions[channel]->connect(address, info);
}

const ISyncOption* ClientFacade::syncOption(int handle, int id) {
    // The cast holds because createSession returns a ClientSession for every channel. The option
    // belongs to the session and is deleted when that is released.
    auto* session = static_cast<ClientSession*>(lookup(handle));
    return session != nullptr ? session->syncOptions().getOptionByID(id) : nullptr;
}

std::string ClientFacade::userName(int handle) {
    // An unknown handle throws in loginInfo; a null result, from a released session, becomes an
    // empty name.
    const LoginInfo* info = loginInfo(handle);
    return info != nullptr ? info->name() : "";
}
