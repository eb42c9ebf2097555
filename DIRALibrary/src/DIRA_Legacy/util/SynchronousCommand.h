#pragma once

#include <atomic>
#include <string>

#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

class ClientFacade;
class CommonFacade;

namespace Legacy {
class SynchronousCommander;

// A request whose answer arrives later on a client's dispatcher thread.
// Commands live on the stack of the thread that executes them.
class Command {
public:
    explicit Command(int type) : _type(type) {}
    virtual ~Command() = default;

    // Normally sends the request; cancel() when nothing is to be waited for.
    virtual void action(SynchronousCommander* commander) = 0;

    int type() const { return _type; }
    int returnValue() const { return _returnValue; }
    void setReturnValue(int value) { _returnValue = value; }
    bool isCancelled() const { return _cancelled; }
    void cancel() { _cancelled = true; }

    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

private:
    int _type;
    int _returnValue = 0;
    bool _cancelled = false;
};

// Runs one command at a time: its action, then a wait until the dispatcher
// thread completes it, the commander is closed or the call's deadline
// passes. Only a completion reads as success: a closed commander, a close
// during the wait and the deadline give Failed or TimedOut.
class SynchronousCommander {
public:
    static constexpr int Failed = -1;
    static constexpr int TimedOut = -2;

    SynchronousCommander() : _condition(&_mutex), _turn(&_mutex) {}

    // A caller that finds another command current waits for its turn within
    // the same deadline. Leaves with the action's exception, the command no
    // longer current.
    void execute(Command* command, const Deadline& deadline);
    // Completes the current command of the type with the value; false when
    // no such command is current (a late answer).
    bool complete(int type, int value);
    // As complete, running write first under the commander's mutex: the
    // waiting caller's result is written only while its command is current.
    template <class Write>
    bool complete(int type, int value, Write&& write) {
        LocalMutex lock(_mutex);
        if (!currentIs(type)) {
            return false;
        }
        write();
        finish(value);
        return true;
    }
    // Completes whatever command is current with the value (the connection
    // it waits on has ended).
    bool abort(int value);
    void open();
    void close();
    void wake();
    bool isExecuting(int type);
    bool isOpen();

    SynchronousCommander(const SynchronousCommander&) = delete;
    SynchronousCommander& operator=(const SynchronousCommander&) = delete;

private:
    // The command being executed; null when idle.
    Command* currentCommand() const REQUIRES(_mutex) { return _current; }
    bool currentIs(int type) const REQUIRES(_mutex) {
        return currentCommand() != nullptr && currentCommand()->type() == type;
    }
    void finish(int value) REQUIRES(_mutex);

    // Held while a command's action sends its request and while a completion
    // writes the caller's result: taken before the facade's, its sessions'
    // and the client's own locks, which other objects keep.
    Mutex _mutex;
    // The current command's completion or the commander's close.
    Condition _condition;
    // No command current any more, or the commander closed; passed on from
    // one waiting caller to the next.
    Condition _turn;
    Command* _current GUARDED_BY(_mutex) = nullptr;
    bool _completed GUARDED_BY(_mutex) = false;
    bool _open GUARDED_BY(_mutex) = true;
};

// Blocking connect and disconnect of a client facade: the connect returns
// when the client reports its session ready or ended.
class SynchronousConnectHelper {
public:
    explicit SynchronousConnectHelper(ClientFacade* facade);

    // *result: 0 when connected, else the close reason (-1 for a connection
    // that could not start or ended on request, TimedOut past the deadline).
    // *handle: the connection's handle, also on failure when one was made.
    void connect(const char* host, int port, const char* user, const char* password, int* handle, int* result,
                 const Deadline& deadline);
    void disconnect(int handle, const Deadline& deadline);
    // The client's session is ready.
    void connected();
    // The connection ended; reason 0 must be passed as -1.
    void disconnected(int reason);

    // Open from the session's ready report until its close.
    bool disconnectOpenForTest() { return _disconnectCommander.isOpen(); }

private:
    ClientFacade* _facade;
    SynchronousCommander _connectCommander;
    SynchronousCommander _disconnectCommander;
};

class CommandConnect : public Command {
public:
    static constexpr int Type = 0;
    CommandConnect(ClientFacade* facade, const char* host, int port, const char* user, const char* password);
    ~CommandConnect() override;
    void action(SynchronousCommander* commander) override;
    int handle() const { return _handle; }

private:
    ClientFacade* _facade;
    std::string _host;
    int _port;
    std::string _user;
    std::string _password;
    int _handle = -1;
    void* _attachment = nullptr;
};

class CommandDisconnect : public Command {
public:
    static constexpr int Type = 1;
    CommandDisconnect(CommonFacade* facade, int handle) : Command(Type), _facade(facade), _handle(handle) {}
    void action(SynchronousCommander* commander) override;

private:
    CommonFacade* _facade;
    int _handle;
};

}  // namespace Legacy
