// One connection of the simulated VeltroH DVR on its serving thread: the
// requests read strictly, each decided, recorded and answered (or not, as a
// script says), and the packets written whole or split.

#include "simulators/veltroh/VeltroHPeer.h"
#include "simulators/veltroh/VeltroHPeerConnection.h"
#include "simulators/veltroh/VeltroHWire.h"

namespace peer {

// Returns false without writing once the peer is silent or the given stream has been closed, so a
// frame queued before openStream replaced its stream is dropped here. Answers and flood packets
// pass no stream and skip that test.
bool VeltroHPeer::sendAll(Connection& c, const uint8_t* p, size_t n, const Stream* stream) {
    std::lock_guard<std::mutex> lock(c.sendMutex);
    if (m_silent || (stream != nullptr && stream->closed)) return false;
    const bool sent = simulators::LoopbackServer::writeLocked(c, p, n, m_config.maxPiece);
    if (sent && n != 0) c.lastSend = std::chrono::steady_clock::now();
    return sent;
}

bool VeltroHPeer::sendPacket(Connection& c, uint32_t id, uint32_t result, const std::vector<uint8_t>& body,
                             const Stream* stream) {
    vhwire::BodyWriter w;
    // The header is 12 bytes, big-endian: a body of 2 bytes ends it with 00 00 00 02 and makes a
    // packet of 14. Header and body go out in one sendAll, so no other thread's packet can land
    // between them.
    w.u32(id).u32(result).u32(static_cast<uint32_t>(body.size()));
    w.b.insert(w.b.end(), body.begin(), body.end());
    return sendAll(c, w.b.data(), w.b.size(), stream);
}

void VeltroHPeer::connectionLoop(std::shared_ptr<Connection> c) {
    while (!m_stop) {
        uint8_t header[12];
        // A connection that ends here, before a whole header, is no fault; one that ends inside a
        // body is.
        if (!m_server.readExact(*c, header, sizeof header)) break;
        std::vector<uint8_t> hb(header, header + 12);
        vhwire::BodyReader hr(hb);
        // The declarators are evaluated left to right, which keeps the three reads in wire order.
        const uint32_t id = hr.u32(), result = hr.u32(), length = hr.u32();
        // Checked before the body is allocated: 65536 bytes still pass, 65537 end the connection.
        if (length > vhwire::kMaxRequestBody) {
            fault("connection " + std::to_string(c->index) + ": request " + vhwire::hexId(id) +
                  " announces a body of " + std::to_string(length) + " bytes");
            break;
        }
        std::vector<uint8_t> body(length);
        if (length != 0 && !m_server.readExact(*c, body.data(), length)) {
            fault("connection " + std::to_string(c->index) + ": request " + vhwire::hexId(id) +
                  " ends inside its body");
            break;
        }
        handle(*c, id, result, std::move(body));
        if (!c->open) break;
    }
    m_server.end(*c);
    // Taken only after the connection has ended, so that a woken streamLoop finds it closed and
    // erases its streams.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void VeltroHPeer::fault(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(text);
    m_changed.notify_all();
}

void VeltroHPeer::handle(Connection& c, uint32_t id, uint32_t result, std::vector<uint8_t> body) {
    VeltroHRequest r;
    r.connection = c.index;
    r.id = id;
    r.headerResult = result;
    r.body = std::move(body);
    // A fault is only noted; the request is still decided and answered.
    if (result != 0) {
        fault("connection " + std::to_string(c.index) + ": request " + vhwire::hexId(id) + " carries result " +
              std::to_string(result) + " instead of 0");
    }
    Answer answer = decideDefault(c, r);
    std::optional<VeltroHScript> s = takeScript(r);
    const bool closeAfter = applyScript(c, id, s, answer);
    if (!answer.none && !(s && s->raw)) {
        r.answerId = answer.id;
        r.answerResult = answer.result;
    }
    {
        // Logged before the answer goes out, so whoever has the answer finds the request in the
        // log. The callback below runs with the mutex released.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(r);
        m_changed.notify_all();
    }
    if (m_config.onRequest) m_config.onRequest(r);
    if (s && s->delay.count() > 0 && !interruptibleWait(s->delay)) return;
    // When an answer goes is the DVR's own: half of them wait a drawn while.
    const bool loggedIn = c.loggedIn && id != vh::kLogin && id != vh::kJpegLogin;
    if (loggedIn && draw(2) == 1) {
        // With a longest wait of 20, draw gives 0 to 19 and the wait is 1 to 20 ms.
        const auto wait = std::chrono::milliseconds(1 + draw(VeltroHPeerConfig::kLongestDrawnWaitMs));
        if (!interruptibleWait(wait)) return;
    }
    // Tests the result as it stands after applyScript, and runs before the answer is sent.
    if (answer.effect && answer.result == vh::kSuccess && !(s && (s->closeInstead || s->ignore))) answer.effect();
    {
        // While the count is above zero floodLoop holds back its next packet, so an answer is not
        // starved of the send mutex.
        std::lock_guard<std::mutex> lock(c.answerMutex);
        ++c.answersWaiting;
    }
    if (s && s->raw) {
        sendAll(c, s->raw->data(), s->raw->size());
    } else if (!answer.none) {
        sendPacket(c, answer.id, answer.result, answer.body);
    }
    {
        std::lock_guard<std::mutex> lock(c.answerMutex);
        --c.answersWaiting;
    }
    c.answerSent.notify_all();
    if (closeAfter) {
        m_server.drop(c);
        // Makes connectionLoop leave after this request.
        c.open = false;
    }
}

std::shared_ptr<VeltroHPeer::Connection> VeltroHPeer::find(int connection) const {
    return std::static_pointer_cast<Connection>(m_server.connection(connection));
}

}  // namespace peer
