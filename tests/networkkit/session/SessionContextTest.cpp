/*
 * Tests SessionContextImpl on one thread, along with the mapping of socket errors to reasons, the
 * wake byte of SelectStopper and the growth of ReceiveQueue for a large frame. The context tests
 * queue records with send() or supply input with feed(), call processWrite() or processRead()
 * themselves, and then look at the interest bits, the recording session and the channel. bind()
 * has to come first wherever a request is expected to succeed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "PairChannel.h"
#include "RecordingSession.h"
#include "networkkit/session/Dispatcher.h"
#include "networkkit/session/SessionContextImpl.h"

namespace {

// A context bound by hand to a local pair, with a dispatcher that is never
// started: everything here runs on the test thread.
class SessionContextTest : public ::testing::Test {
protected:
    // Called by the tests rather than by the fixture, because one of them needs a context that is
    // not bound yet.
    void bind() {
        session.open(0);
        context.bind(channel, &dispatcher, &session);
    }
    bool send(const std::string& record, Priority priority = 1) {
        const void* pieces[1] = {record.data()};
        const int lengths[1] = {static_cast<int>(record.size())};
        return context.send(pieces, lengths, 1, priority);
    }

    SelectDispatcher dispatcher{1, "Test Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal};
    PairChannel* channel = new PairChannel();
    RecordingSession session;
    SessionContextImpl context;

    ~SessionContextTest() override {
        // reset() closes the channel, so it has to run while the channel still exists. It also
        // runs here for a context that was never bound or was already reset.
        context.reset();
        delete channel;
    }
};

TEST_F(SessionContextTest, FreshContextIsReleasedAndRefusesRequests) {
    EXPECT_TRUE(context.isReleased());
    EXPECT_EQ(context.connectionState(), ConnectionState::CLOSED);
    EXPECT_EQ(context.interest(), 4u);
    EXPECT_EQ(context.disconnectionReason(), 0);
    SocketAddress address("127.0.0.1", 1);
    EXPECT_FALSE(context.connect(&address));
    EXPECT_FALSE(context.close(0));
    EXPECT_FALSE(send("x"));
}

TEST_F(SessionContextTest, FirstCloseReasonWins) {
    bind();
    EXPECT_TRUE(context.close(312));
    EXPECT_EQ(context.connectionState(), ConnectionState::CLOSING);
    EXPECT_EQ(context.interest() & 16u, 16u);
    // The second close() is accepted as well, but its 0 does not replace 312.
    EXPECT_TRUE(context.close(0));
    EXPECT_EQ(context.disconnectionReason(), 312);
}

TEST_F(SessionContextTest, RefusedSendLeavesWriteBitAlone) {
    bind();
    // This record is too long for the primary queue, so nothing is queued. Setting WRITE anyway
    // would ask for write readiness with nothing to send.
    EXPECT_FALSE(send(std::string(8189, 'p'), 0));
    EXPECT_EQ(context.interest() & SessionContextImpl::WRITE, 0u);
    EXPECT_TRUE(send("ok"));
    EXPECT_EQ(context.interest() & SessionContextImpl::WRITE, SessionContextImpl::WRITE);
}

TEST_F(SessionContextTest, ProcessWriteReportsEachRecordOutsideTheSendMutex) {
    bind();
    int extra = 0;
    // The callback queues more: under the send mutex it would deadlock.
    session.onSendCompleted = [&] {
        if (send("m")) {
            ++extra;
        }
    };
    ASSERT_TRUE(send("one"));
    ASSERT_TRUE(send("two"));
    // Queued last but with priority 0, so it is first on the wire.
    ASSERT_TRUE(send("three", 0));
    int error = 0;
    // The 11 bytes are "three", "one" and "two". The "m" records queued by the three callbacks are
    // not part of this pass, which is why WRITE is still set at the end.
    EXPECT_EQ(context.processWrite(&error), 11);
    EXPECT_EQ(session.sent(), 3);
    EXPECT_EQ(extra, 3);
    EXPECT_EQ(channel->drain(), "threeonetwo");
    EXPECT_EQ(context.interest() & SessionContextImpl::WRITE, SessionContextImpl::WRITE);
}

TEST_F(SessionContextTest, ProcessWriteOnEmptyQueueReturnsAtOnce) {
    bind();
    int error = 0;
    EXPECT_EQ(context.processWrite(&error), 0);
    EXPECT_EQ(context.interest() & SessionContextImpl::WRITE, 0u);
}

TEST_F(SessionContextTest, ResetForgetsEverythingAndMayRepeat) {
    bind();
    // Together with the three fed bytes, this gives reset() something to drop in both queues.
    ASSERT_TRUE(send("pending"));
    channel->feed("abc");
    int error = 0;
    EXPECT_EQ(context.processRead(&error), 3);
    EXPECT_EQ(session.frames().size(), 0u) << "three bytes are no frame";
    context.reset();
    EXPECT_TRUE(context.isReleased());
    EXPECT_FALSE(channel->isOpen());
    EXPECT_TRUE(context.sendQueue()->isEmpty());
    EXPECT_TRUE(context.receiveQueue()->isEmpty());
    EXPECT_EQ(context.interest(), 4u);
    // The second call finds no channel bound and must leave the context released.
    context.reset();
    EXPECT_TRUE(context.isReleased());
}

}  // namespace

namespace {

TEST(DisconnectionReason, SocketErrorsMapByName) {
    // Six network errors have a reason of their own; the other four rows, among them no error,
    // give 0.
    const struct {
        int error;
        int reason;
    } cases[] = {{ENETDOWN, 104},  {ENETUNREACH, 105},  {EHOSTDOWN, 106}, {EHOSTUNREACH, 107},
                 {ETIMEDOUT, 110}, {ECONNREFUSED, 111}, {0, 0},           {ECONNRESET, 0},
                 {EPIPE, 0},       {EAGAIN, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkChannelDisconnectionReason::parseDisconnectionReasonBySocketError(c.error), c.reason)
            << c.error;
    }
}

TEST(SelectStopper, OneWakeByteIsInFlightAtATime) {
    SelectStopper stopper;
    stopper.open();
    // One unread byte is enough to wake the selector, so the other 99 calls write nothing.
    for (int i = 0; i < 100; ++i) {
        stopper.wakeUp();
    }
    EXPECT_EQ(stopper.wakeBytesWrittenForTest(), 1u);
    // Re-arms the stopper. Without this step the next wakeUp() would count as already pending and
    // write no byte.
    stopper.notifyWakeUp();
    stopper.wakeUp();
    EXPECT_EQ(stopper.wakeBytesWrittenForTest(), 2u);
}

TEST(Framing, FrameLargerThanTheBufferGrowsItToExactlyTheFrame) {
    RecordingSession session;
    session.open(0);
    PairChannel channel;
    ReceiveQueue queue(0x10000, SessionContextImpl::kReceiveBoundBytes);
    // More than the 0x10000 bytes the queue starts with, so the frame cannot fit without growth.
    const uint32_t payload = 70000;
    std::string header("\x06\x17\x01\x01", 4);
    // Appends the size in big-endian order: 70000 is 0x00011170, sent as 00 01 11 70.
    for (int shift = 24; shift >= 0; shift -= 8) {
        header.push_back(static_cast<char>((payload >> shift) & 0xFF));
    }
    channel.feed(header + std::string(100, 'p'));
    const int n = queue.receiveFrom(&channel);
    ASSERT_EQ(n, 108);
    session.receiveCompleted(&queue, n);
    // The announced size alone triggers the growth: 8 header bytes plus 70000 make 70008, with
    // just 108 received. Those 108 must survive the move, and no frame is reported while the
    // payload is incomplete.
    EXPECT_EQ(queue.capacity(), 70008);
    EXPECT_EQ(queue.length(), 108);
    EXPECT_EQ(std::string(queue.front(), 4), std::string("\x06\x17\x01\x01", 4));
    EXPECT_EQ(session.frames().size(), 0u);
}

}  // namespace
