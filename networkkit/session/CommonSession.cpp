/*
 * Cuts the received byte stream into frames, hands them to the subclass, answers alive checks and
 * sends records through the attached context. A header is checked for magic and payload size
 * before its body is awaited, and received bytes stay in the queue until the frame they form has
 * been dispatched. The connection state drives the rest: CONNECTED refreshes the ticks and puts
 * the session under the alive checker, CLOSED takes it out again. The count of live sessions
 * starts the checker's thread with the first session and stops it with the last.
 */
#include "networkkit/session/CommonSession.h"

#include "basekit/ClockTick.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "networkkit/session/ReceiveQueue.h"
#include "networkkit/session/SendQueueOverflowException.h"

namespace {
// Allocated once and never deleted, so sessions destroyed during program exit can still lock it.
Mutex& classMutex() {
    static Mutex* const mutex = new Mutex();
    return *mutex;
}
int sessionCount GUARDED_BY(classMutex()) = 0;
}  // namespace

void writeAliveCheckFrame(Packet* packet, bool isReply) {
    packet->begin(COMMON_MESSAGE_ALIVE_CHECK);
    packet->putBool(isReply);
    packet->end(true);
}

double CommonSession::BpsProfiler::bps() const {
    // The rate is per second while the time is in milliseconds: 3000 sampled over 1500 ms gives
    // 3000 / 1500 * 1000 = 2000.0. With no time elapsed there is nothing to divide by, and the
    // rate is 0.
    const uint32_t ms = elapsed();
    if (ms == 0) {
        return 0.0;
    }
    return static_cast<double>(sumData()) / ms * 1000.0;
}

CommonSession::CommonSession(CommonFacade* facade, int maxPayloadSize)
    : _sendPacket(),
      _receivePacket(true),
      _maxPayloadSize(maxPayloadSize),
      _channel(-1),
      _state(ConnectionState::CLOSED.value()),
      _attachment(nullptr),
      _receiveState(RECEIVE_RELEASED),
      _context(nullptr),
      _facade(facade),
      _newAliveCheck(false),
      _lastReceivedTick(ClockTick::current()),
      _lastSentTick(ClockTick::current()),
      _uploadBps(0.0),
      _downloadBps(0.0) {
    // The lock covers both the count and the thread start, so a destructor on another thread
    // cannot stop the checker between the two.
    LocalMutex lock(classMutex());
    if (sessionCount == 0) {
        SessionAliveChecker::instance().startThread();
    }
    ++sessionCount;
}

CommonSession::~CommonSession() {
    // A session destroyed while still watched must leave the checker first.
    SessionAliveChecker::instance().removeSession(this);
    LocalMutex lock(classMutex());
    --sessionCount;
    if (sessionCount < 0) {
        sessionCount = 0;
    }
    if (sessionCount == 0) {
        SessionAliveChecker::instance().stopThread();
    }
}

int CommonSession::referenceCount() {
    LocalMutex lock(classMutex());
    return sessionCount;
}

void CommonSession::open(int channel) {
    // An earlier use is ended first, so its released() hook runs before opened() is called for the
    // new channel.
    release();
    _channel.store(channel);
    _receiveState = RECEIVE_HEADER;
    opened(channel);
}

void CommonSession::release() {
    if (isReleased()) {
        return;
    }
    // The channel is cleared before the hook runs, so released() already sees isReleased() true
    // and loginInfo() null. The attachment is cleared last and can still be read in the hook. A
    // second call returns above and does not run the hook again.
    _channel.store(-1);
    _receiveState = RECEIVE_RELEASED;
    _receivePacket.clear();
    released();
    _attachment.store(nullptr);
}

int CommonSession::sendQueueCapacity() const {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the context in between.
    SessionContext* context = _context.load();
    return context != nullptr ? context->sendQueueCapacity() : 0;
}

SocketAddress CommonSession::localAddress() const {
    SessionContext* context = _context.load();
    return context != nullptr ? context->localAddress() : SocketAddress();
}

SocketAddress CommonSession::remoteAddress() const {
    SessionContext* context = _context.load();
    return context != nullptr ? context->remoteAddress() : SocketAddress();
}

bool CommonSession::sendPacket(const void** data, const int* length, int count, Priority priority, int maxItems) {
    BK_ASSERT(count > 0);
    long long total = 0;
    for (int i = 0; i < count; ++i) {
        BK_ASSERT_TEXT(length[i] > 0, "length[i] > 0");
        total += length[i];
    }
    SessionContext* context = _context.load();
    // Having no context counts as a refusal too and throws like a full queue. The quiet drop below
    // needs a context, since only that can tell whether this is the dispatcher's thread.
    if (context == nullptr || !context->send(data, length, count, priority, maxItems)) {
        if (context != nullptr && context->isDispatcherThread()) {
            debugTrace("send refused on the dispatcher thread; record dropped");
            return false;
        }
        NK_THROW_SEND_QUEUE_OVERFLOW();
    }
    LocalMutex lock(_rateMutex);
    _uploadProfiler.sent(static_cast<uint32_t>(total));
    // The rate is published over windows of at least a second and only when something is sent, so
    // an idle connection keeps showing its last value until it is closed.
    if (_uploadProfiler.elapsed() >= 1000) {
        _uploadBps.store(_uploadProfiler.bps());
        _uploadProfiler.reset();
    }
    return true;
}

bool CommonSession::sendPacket(Packet* packet, Priority priority) {
    const void* pieces[1] = {packet->buffer()};
    const int lengths[1] = {packet->remaining()};
    try {
        // The packet goes out as a single piece. On a refusal its type and size are logged here,
        // where the packet is still known, and the exception goes on to the caller.
        return sendPacket(pieces, lengths, 1, priority, 0);
    } catch (...) {
        debugLog("packetType:%d, size :%d", packet->messageType(), packet->payloadSize());
        throw;
    }
}

void CommonSession::sendAliveCheck(bool isReply) {
    Packet packet;
    writeAliveCheckFrame(&packet, isReply);
    // A record dropped on the dispatcher thread returns false and leaves the tick as it was, so
    // the tick stands for checks the queue accepted.
    if (sendPacket(&packet, 0)) {
        _lastSentTick.store(ClockTick::current());
    }
}

void CommonSession::setConnectionState(ConnectionState state) {
    _state.store(state.value());
    if (state == ConnectionState::CONNECTED) {
        const uint32_t now = ClockTick::current();
        // Both ticks are renewed before the session joins the checker. Otherwise it could be
        // judged by ticks left from its construction or an earlier connection and look silent at
        // once.
        _lastReceivedTick.store(now);
        _lastSentTick.store(now);
        {
            LocalMutex lock(_rateMutex);
            _uploadProfiler.reset();
            _downloadProfiler.reset();
        }
        SessionAliveChecker::instance().addSession(this);
    } else if (state == ConnectionState::CLOSED) {
        SessionAliveChecker::instance().removeSession(this);
        _uploadBps.store(0.0);
        _downloadBps.store(0.0);
    }
}

void CommonSession::disconnect(int reason) {
    if (connectionState() == ConnectionState::CLOSED) {
        return;
    }
    // Stored directly, because CLOSING needs none of the work setConnectionState does for
    // CONNECTED and CLOSED. receiveCompleted drops queued bytes from here on.
    _state.store(ConnectionState::CLOSING.value());
    SessionContext* context = _context.load();
    // Without a context, or with one that turns the close down, the session goes to CLOSED right
    // here, which also takes it off the alive checker.
    if (context == nullptr || !context->close(reason)) {
        setConnectionState(ConnectionState::CLOSED);
    }
}

// Judges whatever _receivePacket wraps, so the header must be wrapped first. A payload size from 0
// up to and including _maxPayloadSize passes: with a maximum of 1000, 1000 is accepted and 1001 is
// not.
bool CommonSession::isInvalidHeader() {
    if (!_receivePacket.checkMagic()) {
        return true;
    }
    const int size = _receivePacket.payloadSize();
    return size < 0 || size > _maxPayloadSize;
}

// One read may bring several frames or only part of one, so the loop runs until the queue is empty
// or a frame is incomplete. _receiveState keeps the position between calls: with one and a half
// frames queued, the first is dispatched, the second gets as far as RECEIVE_BODY, and the next
// call resumes there.
void CommonSession::receiveCompleted(ReceiveQueue* queue, int n) {
    queue->reader().assertOnThread("receive queue");
    {
        LocalMutex lock(_rateMutex);
        _downloadProfiler.received(static_cast<uint32_t>(n) * 8);
        if (_downloadProfiler.elapsed() >= 1000) {
            _downloadBps.store(_downloadProfiler.bps());
            _downloadProfiler.reset();
        }
    }
    while (!queue->isEmpty()) {
        // Nothing is handed on once the connection is on its way out.
        SessionContext* context = _context.load();
        // Asked again before each step, because the handler of the frame just dispatched may have
        // called disconnect.
        if (connectionState() == ConnectionState::CLOSING || (context != nullptr && context->isClosing())) {
            queue->popBytes(queue->length());
            return;
        }
        switch (_receiveState) {
            case RECEIVE_HEADER: {
                if (queue->length() < Packet::HEADER_SIZE) {
                    queue->compact();
                    return;
                }
                _receivePacket.wrap(queue->front(), Packet::HEADER_SIZE, BigEndian);
                if (isInvalidHeader()) {
                    debugTrace("Invalid Packet Header");
                    if (context != nullptr) {
                        context->close(IDisconnectionReason::INVALID_HEADER);
                    }
                    return;
                }
                if (_receivePacket.payloadSize() == 0) {
                    dispatchPacket();
                    // Popped only after the dispatch returns, so the frame is still in the queue
                    // while its handler runs.
                    queue->popBytes(Packet::HEADER_SIZE);
                } else {
                    // The header is left in the queue, which is why the body state counts
                    // HEADER_SIZE into the frame size.
                    _receiveState = RECEIVE_BODY;
                }
                break;
            }
            case RECEIVE_BODY: {
                BK_ASSERT(queue->length() >= Packet::HEADER_SIZE);
                // Wrapped anew, since the queue may have been compacted or expanded after the
                // header was first looked at.
                _receivePacket.wrap(queue->front(), Packet::HEADER_SIZE, BigEndian);
                BK_ASSERT(isInvalidHeader() == false);
                // Bounded by the maximum payload size checked on the header.
                const int frameSize = _receivePacket.payloadSize() + Packet::HEADER_SIZE;
                if (queue->length() < frameSize) {
                    // Room for the whole frame is made before more bytes arrive. If the capacity
                    // is enough, compacting will do; otherwise the queue grows by the shortfall: a
                    // frame of 5000 bytes with a capacity of 4096 asks for 904 more.
                    if (queue->capacity() >= frameSize) {
                        queue->compact();
                    } else if (!queue->expand(frameSize - queue->capacity())) {
                        // More than the connection may hold for one frame.
                        debugTrace("frame of %d bytes beyond the receive buffer's limit", frameSize);
                        if (context != nullptr) {
                            context->close(IDisconnectionReason::INVALID_HEADER);
                        }
                    }
                    return;
                }
                _receivePacket.wrap(queue->front(), frameSize, BigEndian);
                dispatchPacket();
                queue->popBytes(frameSize);
                _receiveState = RECEIVE_HEADER;
                break;
            }
            default:
                BK_ASSERT(false);
        }
    }
}

void CommonSession::dispatchPacket() {
    // Any complete frame counts as a sign of life, alive checks included; a partial one does not.
    _lastReceivedTick.store(ClockTick::current());
    if (_receivePacket.messageType() == COMMON_MESSAGE_ALIVE_CHECK) {
        Packet* body = _receivePacket.payload();
        // Only a request is answered. Replying to an answer as well would keep the two ends
        // sending checks to each other without end. A check without a body is ignored.
        if (body->remaining() >= 1 && !body->getBool()) {
            try {
                sendAliveCheck(true);
            } catch (const Exception& e) {
                // A reply that cannot be queued is only traced, so the receive loop goes on to the
                // next frame.
                debugTraceException(&e);
            }
        }
        return;
    }
    packetReceiveCompleted(&_receivePacket);
}
