/*
 * Turns requests that are answered on another thread into blocking calls with a deadline. A
 * commander makes one command current, runs its action under the mutex and waits; a completion, an
 * abort or a close from another thread ends the wait. The connect helper keeps separate commanders
 * for connecting and disconnecting, and its connected() and disconnected() reports feed the
 * answers back to them.
 */
#include "DIRALibrary/src/DIRA_Legacy/util/SynchronousCommand.h"

#include <cstring>

#include "networkkit/protocol/ClientFacade.h"

namespace Legacy {

namespace {

// Clears the current command however execute is left, and lets the next
// waiting caller in.
struct CurrentGuard {
    Command*& current;
    Condition& turn;
    ~CurrentGuard() {
        current = nullptr;
        turn.signal();
    }
};

// Writes through a volatile pointer so that the optimiser cannot drop the stores to a string about
// to be destroyed.
void wipe(std::string& text) {
    if (!text.empty()) {
        volatile char* p = text.data();
        for (size_t i = 0; i < text.size(); ++i) {
            p[i] = 0;
        }
    }
}

}  // namespace

void SynchronousCommander::execute(Command* command, const Deadline& deadline) {
    LocalMutex lock(_mutex);
    while (_open && currentCommand() != nullptr) {
        // A timeout counts only if the turn is still taken: a turn that came free right at the
        // deadline is used, and a close is left to the check below. A command that times out here
        // has not run its action.
        if (!deadline.Wait(_mutex, _turn) && _open && currentCommand() != nullptr) {
            command->setReturnValue(TimedOut);
            return;
        }
    }
    if (!_open) {
        // Every caller still waiting for its turn hears of the close too.
        _turn.signal();
        command->setReturnValue(Failed);
        return;
    }
    _current = command;
    _completed = false;
    // Declared after the lock and so destroyed before it: the current command is cleared while the
    // mutex is still held, also when the action throws.
    CurrentGuard guard{_current, _turn};
    // Runs with the mutex held, so an answer from the dispatcher thread cannot be recorded until
    // the wait below releases it, and no wake-up is lost.
    command->action(this);
    if (command->isCancelled()) {
        return;
    }
    // The flags are tested again after each wake-up, so wake() alone does not end the wait. A
    // completion takes precedence over a deadline or close that coincides with it.
    while (!_completed && _open) {
        if (!deadline.Wait(_mutex, _condition) && !_completed) {
            command->setReturnValue(TimedOut);
            return;
        }
    }
    if (!_completed) {
        command->setReturnValue(Failed);
    }
}

void SynchronousCommander::finish(int value) {
    currentCommand()->setReturnValue(value);
    _completed = true;
    _condition.signal();
}

bool SynchronousCommander::complete(int type, int value) {
    LocalMutex lock(_mutex);
    // Does not look at _completed: until the caller has resumed, a second answer of the same type
    // replaces the first value. abort, in contrast, leaves a completed command alone.
    if (!currentIs(type)) {
        return false;
    }
    finish(value);
    return true;
}

bool SynchronousCommander::abort(int value) {
    LocalMutex lock(_mutex);
    if (currentCommand() == nullptr || _completed) {
        return false;
    }
    finish(value);
    return true;
}

void SynchronousCommander::open() {
    LocalMutex lock(_mutex);
    _open = true;
}

void SynchronousCommander::close() {
    LocalMutex lock(_mutex);
    _open = false;
    _condition.signal();
    _turn.signal();
}

void SynchronousCommander::wake() {
    LocalMutex lock(_mutex);
    _condition.signal();
}

bool SynchronousCommander::isExecuting(int type) {
    LocalMutex lock(_mutex);
    return currentIs(type);
}

bool SynchronousCommander::isOpen() {
    LocalMutex lock(_mutex);
    return _open;
}

SynchronousConnectHelper::SynchronousConnectHelper(ClientFacade* facade) : _facade(facade) {
    // Closed until connected(), so a disconnect without a session fails at once instead of waiting
    // for a report.
    _disconnectCommander.close();
}

void SynchronousConnectHelper::connect(const char* host, int port, const char* user, const char* password, int* handle,
                                       int* result, const Deadline& deadline) {
    CommandConnect command(_facade, host, port, user, password);
    _connectCommander.execute(&command, deadline);
    if (handle != nullptr) {
        *handle = command.handle();
    }
    if (result != nullptr) {
        *result = command.returnValue();
    }
}

void SynchronousConnectHelper::disconnect(int handle, const Deadline& deadline) {
    CommandDisconnect command(_facade, handle);
    _disconnectCommander.execute(&command, deadline);
}

void SynchronousConnectHelper::connected() {
    // Opened before the connect is completed; otherwise the caller could return from connect,
    // disconnect straight away and find the commander still closed.
    _disconnectCommander.open();
    _connectCommander.complete(CommandConnect::Type, 0);
}

void SynchronousConnectHelper::disconnected(int reason) {
    // Completed before the close, so that a waiting disconnect gets 0 and not Failed. The connect
    // commander stays open for a later attempt.
    _disconnectCommander.complete(CommandDisconnect::Type, 0);
    _disconnectCommander.close();
    _connectCommander.complete(CommandConnect::Type, reason);
    _connectCommander.wake();
}

CommandConnect::CommandConnect(ClientFacade* facade, const char* host, int port, const char* user, const char* password)
    : Command(Type),
      _facade(facade),
      _host(host != nullptr ? host : ""),
      _port(port),
      _user(user != nullptr ? user : ""),
      _password(password != nullptr ? password : "") {}

CommandConnect::~CommandConnect() { wipe(_password); }

void CommandConnect::action(SynchronousCommander*) {
    ConnectionInfo info(_host.c_str(), _port, _user.c_str(), _password.c_str());
    _handle = _facade->connect(info, _attachment);
    wipe(info.password);
    // No connection was started, so there is no report to wait for: cancelling makes execute
    // return at once with Failed.
    if (_handle == -1) {
        setReturnValue(SynchronousCommander::Failed);
        cancel();
    }
}

void CommandDisconnect::action(SynchronousCommander*) {
    // With no connection to end, execute returns without waiting and the return value keeps its
    // initial 0.
    if (_handle == -1) {
        cancel();
        return;
    }
    _facade->disconnect(_handle);
}

}  // namespace Legacy
