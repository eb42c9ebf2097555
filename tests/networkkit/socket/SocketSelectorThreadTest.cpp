/*
 * Drives a SocketSelectorThread from the test thread and checks which callbacks its listener
 * receives, in what order and with which arguments. The listener records each callback as an event
 * and may run a hook that changes the interest or the attachment; hooks run on the selector
 * thread, so values they share with the test while it runs are atomic. Tests synchronise by
 * waiting for an event count, not by sleeping. Before a socket is closed, its test has either seen
 * DidUnregister for it or stopped the thread.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "RecordingSelectorListener.h"
#include "SocketWaits.h"
#include "tests/support/loopback/LoopbackServer.h"

using namespace std::chrono_literals;
using Listener = RecordingSelectorListener;

namespace {

// Drains what is readable on a socket (non-blocking read).
void drain(AbstractSocket* socket) {
    char chunk[256];
    // The mode stays on the socket after the call. On a blocking socket the last read of the loop
    // would hold up the selector thread once the data is gone. The cast requires that the object
    // really is a Socket.
    static_cast<Socket*>(socket)->configureBlocking(false);
    while (static_cast<Socket*>(socket)->read(chunk, sizeof(chunk)) > 0) {
    }
}

// The selector thread of a test, stopped on every way out.
struct RunningSelector {
    SocketSelectorThread thread;
    RunningSelector() { thread.start(); }
    // Tests declare this after the listener and the sockets, so it is destroyed first and the
    // thread ends before anything it uses. That also covers the early return of a failed ASSERT.
    ~RunningSelector() { thread.stop(); }
};

}  // namespace

TEST(SocketSelectorThreadTest, RegistrationWithdrawnBeforeThePassIsNeverSeen) {
    loopback::LoopbackServer server;
    Socket withdrawn, marker;
    sockettest::ConnectTo(withdrawn, server.port());
    sockettest::ConnectTo(marker, server.port());
    Listener listener;
    SocketSelectorThread thread;
    // All three requests are made before start, so the first pass already finds the withdrawal
    // beside the registration.
    thread.registerSocket(&withdrawn, &listener, nullptr);
    thread.unregisterSocket(&withdrawn);
    thread.registerSocket(&marker, &listener, nullptr);
    thread.start();
    // The marker is registered last; its first WillSelect serves as the sign that the earlier
    // requests have been dealt with. Without it, an empty event list would prove nothing.
    EXPECT_TRUE(listener.waitFor(Listener::WillSelect, &marker, 1));
    thread.stop();
    for (const auto& e : listener.events()) {
        EXPECT_NE(&withdrawn, e.socket);
    }
    withdrawn.close();
    marker.close();
}

TEST(SocketSelectorThreadTest, CallbackOrderOfARegisteredSocket) {
    loopback::LoopbackServer server;
    Socket socket;
    sockettest::ConnectTo(socket, server.port());
    Listener listener;
    int attachment = 0, replaced = 0;
    // The hook gets interest and attachment by pointer: the interest starts at 0, the attachment
    // is the one given to registerSocket. What it writes there holds for the later callbacks, and
    // returning true accepts the registration.
    listener.onWillRegister = [&](AbstractSocket*, int* ops, void** a) {
        EXPECT_EQ(0, *ops);
        EXPECT_EQ(&attachment, *a);
        *ops = SelectOperationRead;
        *a = &replaced;
        return true;
    };
    listener.onSelected = [](AbstractSocket* s, int, void*) { drain(s); };
    {
        RunningSelector running;
        running.thread.registerSocket(&socket, &listener, &attachment);
        ASSERT_TRUE(listener.waitFor(Listener::WillSelect, &socket, 1));
        // The test relies on the server to answer these bytes, which makes the socket readable and
        // leads to Selected.
        ASSERT_EQ(4, socket.write("ping", 4));
        ASSERT_TRUE(listener.waitFor(Listener::Selected, &socket, 1));
        running.thread.unregisterSocket(&socket);
        // This wait has to come before the block ends, because stopping the thread sends no
        // DidUnregister.
        ASSERT_TRUE(listener.waitFor(Listener::DidUnregister, &socket, 1));
        // Another pass after the unregistration tells nothing more.
        running.thread.wakeup();
    }
    // Copied after the block has stopped the thread, so no event can be added any more.
    const auto events = listener.events();
    // The four are WillRegister, WillSelect, Selected and DidUnregister. It is a lower bound,
    // since each further pass adds a WillSelect.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(Listener::WillRegister, events.front().kind);
    EXPECT_EQ(Listener::DidUnregister, events.back().kind);
    EXPECT_EQ(&replaced, events.back().attachment);
    EXPECT_EQ(1u, listener.count(Listener::DidUnregister, &socket));
    // Every select is preceded by an interest pass: a Selected event always
    // follows a WillSelect.
    for (size_t i = 1; i < events.size(); ++i) {
        // Looking at the directly preceding event works because only one socket is registered;
        // with two, another socket's event could lie between.
        if (events[i].kind == Listener::Selected) {
            EXPECT_EQ(Listener::WillSelect, events[i - 1].kind) << i;
            EXPECT_EQ(SelectOperationRead, events[i].ops);
            EXPECT_EQ(&replaced, events[i].attachment);
        }
    }
    socket.close();
}

TEST(SocketSelectorThreadTest, StopWhileWaitingTellsNoListener) {
    loopback::LoopbackServer server;
    Socket socket;
    sockettest::ConnectTo(socket, server.port());
    Listener listener;
    SocketSelectorThread thread;
    thread.start();
    thread.registerSocket(&socket, &listener, nullptr);
    // Makes sure the thread has taken on the socket. A stop before that would leave nothing to
    // report, and the count of 0 would mean little.
    ASSERT_TRUE(listener.waitFor(Listener::WillSelect, &socket, 1));
    thread.stop();
    EXPECT_EQ(0u, listener.count(Listener::DidUnregister, nullptr));
    thread.stop();  // a second stop finds nothing left to join
    socket.close();
}

TEST(SocketSelectorThreadTest, RegisteringAgainAsksAgain) {
    loopback::LoopbackServer server;
    Socket socket;
    sockettest::ConnectTo(socket, server.port());
    Listener listener;
    // Written by the test and read by the hook on the selector thread, hence atomic.
    std::atomic<int> answer{SelectOperationRead};
    listener.onWillRegister = [&](AbstractSocket*, int* ops, void**) {
        *ops = answer.load();
        // An answer of 0 refuses the registration; any other value becomes the interest and
        // accepts it.
        return *ops != 0;
    };
    listener.onSelected = [](AbstractSocket* s, int, void*) { drain(s); };
    int first = 0, second = 0;
    RunningSelector running;
    running.thread.registerSocket(&socket, &listener, &first);
    ASSERT_TRUE(listener.waitFor(Listener::WillSelect, &socket, 1));

    // Refused: the earlier registration stays.
    answer = 0;
    running.thread.registerSocket(&socket, &listener, &second);
    // The hook is asked a second time even though it refuses. Writing only after this event makes
    // the next Selected show the registration as the refusal left it.
    ASSERT_TRUE(listener.waitFor(Listener::WillRegister, &socket, 2));
    ASSERT_EQ(1, socket.write("a", 1));
    ASSERT_TRUE(listener.waitFor(Listener::Selected, &socket, 1));
    for (const auto& e : listener.events()) {
        if (e.kind == Listener::Selected) {
            EXPECT_EQ(&first, e.attachment);
        }
    }

    // Accepted: interest and attachment are replaced.
    answer = SelectOperationWrite;
    running.thread.registerSocket(&socket, &listener, &second);
    ASSERT_TRUE(listener.waitFor(Listener::WillRegister, &socket, 3));
    // The count already includes the earlier read selection, so one more than now is required. No
    // data is needed for it: a connected socket with room in its send buffer is writable in pass
    // after pass.
    const size_t before = listener.count(Listener::Selected, &socket);
    ASSERT_TRUE(listener.waitFor(Listener::Selected, &socket, before + 1));
    const auto events = listener.events();
    bool sawWrite = false;
    for (const auto& e : events) {
        // Filtered by operation, because the earlier read selection rightly carries the first
        // attachment. The flag keeps the loop from passing when no write event was recorded at
        // all.
        if (e.kind == Listener::Selected && e.ops == SelectOperationWrite) {
            EXPECT_EQ(&second, e.attachment);
            sawWrite = true;
        }
    }
    EXPECT_TRUE(sawWrite);
    running.thread.unregisterSocket(&socket);
    ASSERT_TRUE(listener.waitFor(Listener::DidUnregister, &socket, 1));
    socket.close();
}

TEST(SocketSelectorThreadTest, WakeupRunsAnInterestPassWithoutSelection) {
    loopback::LoopbackServer server;
    Socket socket;
    sockettest::ConnectTo(socket, server.port());
    Listener listener;
    RunningSelector running;
    running.thread.registerSocket(&socket, &listener, nullptr);
    ASSERT_TRUE(listener.waitFor(Listener::WillSelect, &socket, 1));
    // More than one pass may have run by now, so the wait below asks for one beyond the current
    // count rather than for a fixed number.
    const size_t passes = listener.count(Listener::WillSelect, &socket);
    running.thread.wakeup();
    EXPECT_TRUE(listener.waitFor(Listener::WillSelect, &socket, passes + 1));
    // Nothing was written to the socket, so the extra pass must come from the wakeup alone.
    EXPECT_EQ(0u, listener.count(Listener::Selected, &socket));
    running.thread.unregisterSocket(&socket);
    ASSERT_TRUE(listener.waitFor(Listener::DidUnregister, &socket, 1));
    socket.close();
}

TEST(SocketSelectorThreadTest, TwoReadySocketsInAscendingDescriptorOrder) {
    loopback::LoopbackServer server;
    Socket a, b;
    sockettest::ConnectTo(a, server.port());
    sockettest::ConnectTo(b, server.port());
    Socket* low = a.handle() < b.handle() ? &a : &b;
    Socket* high = low == &a ? &b : &a;
    Listener listener;
    // Read interest only once both sockets have data, so one select sees both.
    std::atomic<bool> armed{false};
    // Interest 0 with a result of true still registers the socket. It then takes part in the
    // interest passes without being selected.
    listener.onWillRegister = [](AbstractSocket*, int* ops, void**) {
        *ops = 0;
        return true;
    };
    // Asked in each interest pass, so a change of the flag takes effect with the next pass and
    // needs no new registration.
    listener.onWillSelect = [&](AbstractSocket*, int* ops) { *ops = armed ? SelectOperationRead : 0; };
    listener.onSelected = [&](AbstractSocket* s, int, void*) { drain(s); };
    RunningSelector running;
    running.thread.registerSocket(high, &listener, nullptr);
    running.thread.registerSocket(low, &listener, nullptr);
    ASSERT_TRUE(listener.waitFor(Listener::WillSelect, low, 1));
    ASSERT_TRUE(listener.waitFor(Listener::WillSelect, high, 1));
    ASSERT_EQ(1, low->write("x", 1));
    ASSERT_EQ(1, high->write("y", 1));
    pollfd entries[2] = {{low->handle(), POLLIN, 0}, {high->handle(), POLLIN, 0}};
    // poll returns as soon as one entry is ready, so the loop itself checks that both are. At most
    // 500 rounds of up to 10 ms bound the wait to about 5 seconds.
    for (int i = 0; i < 500 && !((entries[0].revents & POLLIN) && (entries[1].revents & POLLIN)); ++i) {
        ::poll(entries, 2, 10);
    }
    // Set before the wakeup, so the pass it causes already sees read interest. In the other order
    // that pass could still read false, and the thread would go back to waiting with interest 0.
    armed = true;
    running.thread.wakeup();
    ASSERT_TRUE(listener.waitFor(Listener::Selected, high, 1));
    ASSERT_TRUE(listener.waitFor(Listener::Selected, low, 1));
    const auto events = listener.events();
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        // Two adjacent Selected events belong to one pass, since the WillSelect events of a
        // further pass would stand between them.
        if (events[i].kind == Listener::Selected && events[i + 1].kind == Listener::Selected) {
            EXPECT_EQ(low, events[i].socket);
            EXPECT_EQ(high, events[i + 1].socket);
        }
    }
    running.thread.unregisterSocket(low);
    running.thread.unregisterSocket(high);
    // A null socket matches any socket, so the two events may come in either order.
    ASSERT_TRUE(listener.waitFor(Listener::DidUnregister, nullptr, 2));
    a.close();
    b.close();
}

TEST(SocketSelectorThreadTest, RefusedConnectReportsError) {
    Socket socket;
    socket.open();
    socket.configureBlocking(false);
    bool pending = false;
    // A connect that is refused at once throws and leaves pending false, which leads to the skip
    // below.
    try {
        pending = !socket.connect("127.0.0.1", loopback::unusedPort());
    } catch (const SocketException&) {
    }
    if (!pending) {
        socket.close();
        GTEST_SKIP() << "the kernel refused the connect at once";
    }
    Listener listener;
    listener.onWillRegister = [](AbstractSocket*, int* ops, void**) {
        *ops = SelectOperationConnect;
        return true;
    };
    listener.onSelected = [](AbstractSocket*, int, void*) {};
    listener.onWillSelect = [](AbstractSocket*, int* ops) { *ops = SelectOperationConnect; };
    // Set by the first Selected. From then on the interest is 0, so the failed socket is not
    // watched further while the test finishes.
    std::atomic<bool> stopWatching{false};
    listener.onSelected = [&](AbstractSocket*, int, void*) { stopWatching = true; };
    listener.onWillSelect = [&](AbstractSocket*, int* ops) { *ops = stopWatching ? 0 : SelectOperationConnect; };
    RunningSelector running;
    running.thread.registerSocket(&socket, &listener, nullptr);
    ASSERT_TRUE(listener.waitFor(Listener::Selected, &socket, 1));
    for (const auto& e : listener.events()) {
        if (e.kind == Listener::Selected) {
            // Error is delivered although the interest was Connect alone: the reported operations
            // can hold a bit that was not asked for.
            EXPECT_EQ(SelectOperationError, e.ops);
        }
    }
    running.thread.unregisterSocket(&socket);
    ASSERT_TRUE(listener.waitFor(Listener::DidUnregister, &socket, 1));
    socket.close();
}

TEST(SocketSelectorThreadTest, ThrowingListenerLosesOnlyItsOwnSocket) {
    loopback::LoopbackServer server;
    Socket faulty, healthy;
    sockettest::ConnectTo(faulty, server.port());
    sockettest::ConnectTo(healthy, server.port());
    Listener listener;
    // The data is drained before the throw, so what follows for this socket is due to the
    // exception and not to unread input.
    listener.onSelected = [&](AbstractSocket* s, int, void*) {
        drain(s);
        if (s == &faulty) {
            throw std::runtime_error("listener fault");
        }
    };
    RunningSelector running;
    running.thread.registerSocket(&faulty, &listener, nullptr);
    running.thread.registerSocket(&healthy, &listener, nullptr);
    ASSERT_TRUE(listener.waitFor(Listener::WillSelect, &faulty, 1));
    ASSERT_TRUE(listener.waitFor(Listener::WillSelect, &healthy, 1));
    ASSERT_EQ(1, faulty.write("x", 1));
    // The test has not called unregisterSocket for this socket. The thread itself drops it after
    // the exception and still tells the listener.
    ASSERT_TRUE(listener.waitFor(Listener::DidUnregister, &faulty, 1));

    // The thread lives on and still serves the other socket.
    ASSERT_EQ(1, healthy.write("y", 1));
    EXPECT_TRUE(listener.waitFor(Listener::Selected, &healthy, 1));

    // An unregistration of a socket the thread does not know is ignored.
    running.thread.unregisterSocket(&faulty);
    const size_t passes = listener.count(Listener::WillSelect, &healthy);
    running.thread.wakeup();
    // One more pass of the healthy socket shows that the thread has run on past the needless
    // request; only then does the count of 1 below mean that it caused no second DidUnregister.
    EXPECT_TRUE(listener.waitFor(Listener::WillSelect, &healthy, passes + 1));
    EXPECT_EQ(1u, listener.count(Listener::DidUnregister, &faulty));

    running.thread.unregisterSocket(&healthy);
    ASSERT_TRUE(listener.waitFor(Listener::DidUnregister, &healthy, 1));
    faulty.close();
    healthy.close();
}

TEST(SocketSelectorThreadTest, StopFromACallbackDoesNotJoinItself) {
    loopback::LoopbackServer server;
    Socket socket;
    sockettest::ConnectTo(socket, server.port());
    Listener listener;
    SocketSelectorThread thread;
    // Here stop runs on the selector thread itself. A thread cannot join itself, so this call may
    // only ask for the end and must leave the join to another thread.
    listener.onSelected = [&](AbstractSocket* s, int, void*) {
        drain(s);
        thread.stop();
    };
    thread.start();
    thread.registerSocket(&socket, &listener, nullptr);
    ASSERT_TRUE(listener.waitFor(Listener::WillSelect, &socket, 1));
    ASSERT_EQ(1, socket.write("x", 1));
    ASSERT_TRUE(listener.waitFor(Listener::Selected, &socket, 1));
    thread.stop();  // the owner's join
    // The owner's stop has joined the thread, so the counts are final: no selection after the one
    // that stopped it, and no DidUnregister on stopping.
    EXPECT_EQ(1u, listener.count(Listener::Selected, &socket));
    EXPECT_EQ(0u, listener.count(Listener::DidUnregister, &socket));
    socket.close();
}

TEST(SocketSelectorThreadTest, InterruptedWaitStartsANewPass) {
    struct sigaction action {};
    // The handler does nothing but has to exist: the default action of SIGUSR1 ends the process,
    // and an ignored signal would not interrupt a wait.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

    loopback::LoopbackServer server;
    Socket socket;
    sockettest::ConnectTo(socket, server.port());
    Listener listener;
    listener.onSelected = [](AbstractSocket* s, int, void*) { drain(s); };
    {
        RunningSelector running;
        running.thread.registerSocket(&socket, &listener, nullptr);
        ASSERT_TRUE(listener.waitFor(Listener::WillSelect, &socket, 1));
        const size_t passes = listener.count(Listener::WillSelect, &socket);
        // The signal may land just before the thread enters its wait; then
        // it interrupts nothing, so it is sent again until a pass follows.
        bool newPass = false;
        for (int attempt = 0; attempt < 50 && !newPass; ++attempt) {
            // tgkill aims at one thread; a signal sent to the whole process could be handled by
            // any of them. It takes the kernel's thread id, which is what id() has to supply.
            ASSERT_EQ(0, syscall(SYS_tgkill, getpid(), running.thread.id(), SIGUSR1));
            newPass = listener.waitFor(Listener::WillSelect, &socket, passes + 1, std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(newPass);
        // Still serving after the interruption.
        ASSERT_EQ(1, socket.write("x", 1));
        EXPECT_TRUE(listener.waitFor(Listener::Selected, &socket, 1));
        running.thread.unregisterSocket(&socket);
        ASSERT_TRUE(listener.waitFor(Listener::DidUnregister, &socket, 1));
    }
    // Restored only after the block has stopped the selector thread, so no late signal to it can
    // meet the default action.
    sigaction(SIGUSR1, &previous, nullptr);
    socket.close();
}
