/*
 * Runs a connection's body on a thread of its own: Start launches m_runner, whose run binds the
 * owner and then calls the body.
 */
#include "DIRALibrary/src/DIRAFramework/ConnectionThread.h"

#include <utility>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

ConnectionThread::Runner::Runner(const char* name, ConnectionThread* owner)
    : Thread(name, PolicyNormal, PriorityNormal), m_pOwner(owner) {}

void ConnectionThread::Runner::run() {
    // The binding comes first, so the body already runs as the owner's thread.
    m_pOwner->m_owner.bindToCurrentThread();
    m_pOwner->m_body();
}

ConnectionThread::ConnectionThread(const char* name, OwnerThread& owner, std::function<void()> body)
    : m_owner(owner), m_body(std::move(body)), m_runner(name, this) {}

// The owner joins before its own members go; this only makes sure.
ConnectionThread::~ConnectionThread() { m_runner.join(); }

bool ConnectionThread::Start(std::atomic<int>& state, int running, int idle, const char* label) {
    // Set before the thread starts, so that a state the run itself writes is not overwritten with
    // running.
    state = running;
    try {
        m_runner.start();
    } catch (Exception& e) {
        debugTrace("%s - %s", label, e.message());
        state = idle;
        return false;
    }
    return true;
}

void ConnectionThread::Join() { m_runner.join(); }

bool ConnectionThread::OnThread() const { return Thread::currentThread() == &m_runner; }
