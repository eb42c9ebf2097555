/*
 * Relays loopback TCP connections and garbles the bytes on the way by a reproducible random plan.
 * The accept thread gives each client its own relay thread, which reads both sockets and passes
 * every chunk through that direction's mutator, if it has one, before sending it on. The mutator
 * counts input bytes and asks its plan for the next mutation as each byte comes up, so chunk
 * borders have no influence. Callers read the ports after construction, call start() once and may
 * call stop() early. Relay threads shut sockets down, but stop() closes them after joining.
 */
#include "HostileProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "simulators/LoopbackListener.h"

namespace hostile {

namespace {

// Adds a fixed odd step to the state and returns a scrambled copy of it, so a plan needs just one
// 64-bit number to replay its whole sequence. Every draw moves the state on: adding, removing or
// reordering a next() call changes the mutations all seeds give.
uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Also the upper limit for a Duplicate's count, so once this many bytes have passed the history
// can serve any of them in full.
constexpr size_t kHistory = 4096;
constexpr size_t kLoggedMutations = 16;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Loops because send() may take just part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return, where SIGPIPE would end the whole test process.
bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int ConnectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, small writes could be held back and merged, which would blur a byte-at-a-time
    // drip.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// The names go into the log, and the tests search it for these exact words; Truncate appears there
// as "close".
const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::BitFlip:
            return "flip";
        case Kind::Overwrite:
            return "overwrite";
        case Kind::Insert:
            return "insert";
        case Kind::Delete:
            return "delete";
        case Kind::Duplicate:
            return "duplicate";
        case Kind::LengthField:
            return "length";
        case Kind::Truncate:
            return "close";
        case Kind::Stall:
            return "stall";
    }
    return "?";
}

// ---- plan ----------------------------------------------------------------------------

MutationPlan::MutationPlan(const Options& options, uint64_t streamKey)
    : m_options(options),
      m_state(options.seed * 0x2545F4914F6CDD1Dull ^ streamKey),
      m_gap(std::max(1u, options.firstGap)) {
    // The first value is thrown away, the second decides whether the stream stays untouched. Its
    // low byte is 0 to 255, so a cleanShare of 0 spares no stream, 64 about a quarter and 256 all
    // of them.
    next();
    m_clean = (next() & 255) < options.cleanShare;
}

uint64_t MutationPlan::next() { return SplitMix(m_state); }

// Draws when nothing is pending and hands out the same mutation until pop(). The pointer refers to
// m_next, which the first peek() after a pop() may overwrite.
const Mutation* MutationPlan::peek() {
    if (!m_have && !m_ended && !m_clean) draw();
    return m_have ? &m_next : nullptr;
}

void MutationPlan::pop() { m_have = false; }

// Picks where and what the next mutation is. Offsets do not decrease from one draw to the next,
// which feed() relies on, but two mutations may share an offset.
void MutationPlan::draw() {
    Mutation m;
    // The distance is 0 to 2 * gap - 1, so about one gap on average: 0 to 511 for a gap of 256.
    uint64_t offset = m_offset + next() % (2 * m_gap);
    // With the default options the gap runs 256, 1024, 4096 and so on up to 1048576, where it
    // stays. A growth of 0 counts as 1, as it would otherwise bring the gap to 0 and the modulo
    // above would divide by it.
    m_gap = std::min<uint64_t>(m_options.maxGap, m_gap * std::max(1u, m_options.growth));
    // Out of 20 draws on average 4 are flips, 3 overwrites, 2 each inserts, deletes and
    // duplicates, 5 length fields, 1 a close and 1 a stall.
    const unsigned pick = static_cast<unsigned>(next() % 20);
    auto randomBytes = [this](size_t n) {
        std::vector<uint8_t> out(n);
        for (auto& b : out) b = static_cast<uint8_t>(next());
        return out;
    };
    auto size = [this](uint32_t small, uint32_t large) {
        // Mostly small, now and then large.
        const uint32_t limit = (next() & 7) == 0 ? large : small;
        // The result is 1 to limit, so no mutation is empty; the large limit applies to one draw
        // in eight.
        return 1 + static_cast<uint32_t>(next() % limit);
    };
    if (pick < 4) {
        m.kind = Kind::BitFlip;
        m.bytes = {static_cast<uint8_t>(1u << (next() % 8))};
    } else if (pick < 7) {
        m.kind = Kind::Overwrite;
        m.bytes = randomBytes(size(8, 64));
    } else if (pick < 9) {
        m.kind = Kind::Insert;
        m.bytes = randomBytes(size(64, 4096));
    } else if (pick < 11) {
        m.kind = Kind::Delete;
        m.count = size(64, 4096);
    } else if (pick < 13) {
        m.kind = Kind::Duplicate;
        m.count = size(256, kHistory);
    } else if (pick < 18) {
        m.kind = Kind::LengthField;
        static const uint32_t kValues[] = {0,           1,           0xFFFFFFFFu, 0x7FFFFFFFu,
                                           0x80000000u, 0x00100000u, 0x40000000u, 0xFFFFu};
        const uint32_t value = kValues[next() % (sizeof(kValues) / sizeof(kValues[0]))];
        const bool narrow = (next() & 3) == 0;
        const bool bigEndian = next() & 1;
        std::vector<uint32_t> ahead;
        for (uint32_t o : m_options.lengthOffsets) {
            // Offsets before the last mutation have already passed and could no longer be changed.
            if (o >= m_offset) ahead.push_back(o);
        }
        if (!ahead.empty() && (next() & 1)) {
            // May lie before the offset drawn above, but not before m_offset, so the order still
            // holds.
            offset = ahead[next() % ahead.size()];
        } else {
            // Rounds up, which keeps the order too: 13 becomes 16 and 12 stays 12.
            offset = (offset + 3) & ~uint64_t(3);
        }
        const size_t width = narrow ? 2 : 4;
        // Capped, not cut: 0x80000000 becomes 0xFFFF in two bytes, where its low half would be 0.
        const uint32_t field = narrow ? std::min<uint32_t>(value, 0xFFFFu) : value;
        for (size_t i = 0; i < width; ++i) {
            // For the value 1 in four bytes, big-endian shifts of 24, 16, 8, 0 give 00 00 00 01,
            // little-endian ones give 01 00 00 00.
            const size_t shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            m.bytes.push_back(static_cast<uint8_t>(field >> shift));
        }
    } else if (pick == 18) {
        m.kind = Kind::Truncate;
        m_ended = true;
    } else {
        m.kind = Kind::Stall;
        m_ended = true;
    }
    m.offset = offset;
    // The next distance counts from here, the place finally chosen, not from the one first drawn.
    m_offset = offset;
    m_next = std::move(m);
    m_have = true;
}

// ---- mutator ---------------------------------------------------------------------------

StreamMutator::StreamMutator(const Options& options, uint64_t streamKey) : m_plan(options, streamKey) {}

// Works byte by byte: first every mutation due at this offset is applied, then the byte itself is
// dropped, changed or copied. A mutation takes effect when the byte at its offset arrives, so one
// that lies just past the end of a piece waits for the next call. The verdict is kept, and later
// calls add nothing to out.
StreamMutator::Verdict StreamMutator::feed(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    // Sets the change for the k-th byte from here, replacing one still pending. Callers count k up
    // from 0, so the index is at most one past the end. If an overwrite of 8 bytes starts at 100
    // and a flip falls on 103, that byte is the input byte flipped, not the overwritten one.
    auto change = [this](size_t k, Change c) {
        const size_t at = m_changeAt + k;
        if (at < m_changes.size()) {
            m_changes[at] = c;
        } else {
            m_changes.push_back(c);
        }
    };
    for (size_t i = 0; i < size && m_verdict == Verdict::Continue; ++i) {
        const Mutation* m;
        while (m_verdict == Verdict::Continue && (m = m_plan.peek()) != nullptr && m->offset <= m_offset) {
            // Counts on past the limit so that log() can tell that entries were left out.
            if (m_logged++ < kLoggedMutations) {
                m_log += std::string(m_log.empty() ? "" : " ") + KindName(m->kind) + "@" + std::to_string(m_offset);
            }
            switch (m->kind) {
                case Kind::BitFlip:
                    change(0, {false, m->bytes[0]});
                    break;
                case Kind::Overwrite:
                case Kind::LengthField:
                    for (size_t k = 0; k < m->bytes.size(); ++k) change(k, {true, m->bytes[k]});
                    break;
                case Kind::Insert:
                    out.insert(out.end(), m->bytes.begin(), m->bytes.end());
                    break;
                case Kind::Delete:
                    // Adds up, so a second delete that starts inside the first makes the gap
                    // longer.
                    m_deleting += m->count;
                    break;
                case Kind::Duplicate: {
                    // Near the start of a stream there may be fewer bytes than asked for, at
                    // offset 0 none.
                    const size_t n = std::min<size_t>(m->count, m_history.size());
                    out.insert(out.end(), m_history.end() - static_cast<long>(n), m_history.end());
                    break;
                }
                case Kind::Truncate:
                    m_verdict = Verdict::Close;
                    break;
                case Kind::Stall:
                    m_verdict = Verdict::Stall;
                    break;
            }
            m_plan.pop();
        }
        if (m_verdict != Verdict::Continue) break;
        const uint8_t b = data[i];
        // A deleted byte uses up no pending change; the changes wait for the first byte that is
        // kept.
        if (m_deleting > 0) {
            --m_deleting;
        } else if (m_changeAt < m_changes.size()) {
            const Change c = m_changes[m_changeAt++];
            out.push_back(c.set ? c.value : static_cast<uint8_t>(b ^ c.value));
            if (m_changeAt == m_changes.size()) {
                m_changes.clear();
                m_changeAt = 0;
            }
        } else {
            out.push_back(b);
        }
        // The byte as it came in, even if it was changed or deleted, so duplicates repeat original
        // data.
        m_history.push_back(b);
        // Trimming at twice the size moves 4096 bytes once per 4096 input bytes rather than
        // shifting the buffer for each one.
        if (m_history.size() >= 2 * kHistory) {
            m_history.erase(m_history.begin(), m_history.end() - kHistory);
        }
        ++m_offset;
    }
    return m_verdict;
}

std::string StreamMutator::log() const { return m_logged > kLoggedMutations ? m_log + " ..." : m_log; }

// ---- relay -----------------------------------------------------------------------------

struct HostileProxy::Link {
    // Both descriptors stay open until stop() has joined the thread, so their numbers cannot be
    // reused under it. dvr is -1 until relay() has connected.
    int client = -1;
    int dvr = -1;
    size_t listener = 0;
    uint32_t ordinal = 0;
    std::thread thread;
    std::mutex mutex;                     // guards the mutators against log()
    std::unique_ptr<StreamMutator> down;  // DVR to client
    std::unique_ptr<StreamMutator> up;    // client to DVR
};

HostileProxy::HostileProxy(Options options, size_t listeners, bool consecutive) : m_options(std::move(options)) {
    m_listen = simulators::listenOnLoopbackPorts(listeners, consecutive, simulators::listenOnLoopback);
    if (m_listen.empty() || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        // The destructor does not run when the constructor throws, so the listeners are closed
        // here.
        for (int fd : m_listen) ::close(fd);
        throw std::runtime_error("HostileProxy: cannot listen");
    }
    for (int fd : m_listen) m_ports.push_back(simulators::boundPort(fd));
    m_accepted.assign(listeners, 0);
}

HostileProxy::~HostileProxy() {
    // The threads must be gone before the descriptors they poll are closed. Listeners and pipe
    // stay open after stop() and go here, also when start() was not called.
    stop();
    for (int fd : m_listen) ::close(fd);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void HostileProxy::start(std::vector<uint16_t> targets) {
    if (m_started || targets.size() != m_listen.size())
        throw std::logic_error("HostileProxy: start once, a target a port");
    // Set before the thread exists; the threads read it without a lock.
    m_targets = std::move(targets);
    m_started = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

void HostileProxy::stop() {
    // A second call returns at once, so the destructor may follow an explicit stop().
    if (!m_started || m_stop.exchange(true)) return;
    const char byte = 1;
    (void)!::write(m_wake[1], &byte, 1);  // never read: wakes every poll for good
    // Joined first, so that no link can be added while the links are collected below.
    m_acceptThread.join();
    std::vector<Link*> links;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The pipe wakes a relay in poll(); the shutdown also frees one blocked in send().
        for (auto& link : m_links) {
            ::shutdown(link->client, SHUT_RDWR);
            if (link->dvr >= 0) ::shutdown(link->dvr, SHUT_RDWR);
            links.push_back(link.get());
        }
    }
    // Joined without m_mutex, because a relay may still need it to store its DVR socket.
    for (Link* link : links) {
        link->thread.join();
        ::close(link->client);
        if (link->dvr >= 0) ::close(link->dvr);
    }
}

// Ended connections count too, since links stay in the list.
size_t HostileProxy::connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_links.size();
}

std::string HostileProxy::log() const {
    std::ostringstream out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& link : m_links) {
        // Taken after m_mutex. relay() holds the two at separate times, so this order cannot
        // deadlock.
        std::lock_guard<std::mutex> linkLock(link->mutex);
        const std::string down = link->down ? link->down->log() : "";
        const std::string up = link->up ? link->up->log() : "";
        out << "  port " << link->listener << " connection " << link->ordinal << ": to client ["
            << (down.empty() ? "as is" : down) << "]";
        if (link->up) out << " to DVR [" << (up.empty() ? "as is" : up) << "]";
        out << "\n";
    }
    return out.str();
}

void HostileProxy::acceptLoop() {
    std::vector<pollfd> fds;
    for (int fd : m_listen) fds.push_back({fd, POLLIN, 0});
    // The pipe comes last, so fds[i] matches m_listen[i] for all listeners.
    fds.push_back({m_wake[0], POLLIN, 0});
    while (!m_stop.load()) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds.back().revents != 0) return;
        for (size_t i = 0; i < m_listen.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const int client = ::accept4(m_listen[i], nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            auto link = std::make_unique<Link>();
            link->client = client;
            link->listener = i;
            // Counted after a successful accept, so a failed one does not shift the plans of later
            // connections.
            link->ordinal = m_accepted[i]++;
            if (m_options.mutateDvrToClient) {
                link->down = std::make_unique<StreamMutator>(m_options, StreamKey(i, link->ordinal, true));
            }
            if (m_options.mutateClientToDvr) {
                link->up = std::make_unique<StreamMutator>(m_options, StreamKey(i, link->ordinal, false));
            }
            Link* raw = link.get();
            // Held until the link is in the list: a new relay that wants to store its DVR socket
            // waits here.
            std::lock_guard<std::mutex> lock(m_mutex);
            raw->thread = std::thread([this, raw] { relay(raw); });
            m_links.push_back(std::move(link));
        }
    }
}

bool HostileProxy::dripAll(int fd, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            // The pause between bytes; a stop ends it (and the relay).
            pollfd wake{m_wake[0], POLLIN, 0};
            // The poll serves as a sleep: 0 means the time ran out and the next byte may go. Five
            // bytes at 10 ms take about 40 ms, during which this relay passes on nothing else.
            if (::poll(&wake, 1, static_cast<int>(m_options.drip.count())) != 0 || m_stop.load()) return false;
        }
        if (!SendAll(fd, &bytes[i], 1)) return false;
    }
    return true;
}

void HostileProxy::relay(Link* link) {
    const int dvr = ConnectTo(m_targets[link->listener]);
    {
        // stop() sets m_stop before it takes this lock. Either it finds dvr stored and shuts it
        // down, or this thread sees m_stop and does so itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        link->dvr = dvr;
        if (m_stop.load() && dvr >= 0) ::shutdown(dvr, SHUT_RDWR);
    }
    if (dvr < 0) {
        ::shutdown(link->client, SHUT_RDWR);
        return;
    }
    // Index 0 client, 1 DVR, 2 the stop pipe. A stalled direction is still
    // read (so closes are seen) but nothing more of it is passed on.
    pollfd fds[3] = {{link->client, POLLIN, 0}, {dvr, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    bool stalled[2] = {false, false};
    std::vector<uint8_t> in(64 * 1024);
    std::vector<uint8_t> out;
    bool open = true;
    while (open && !m_stop.load()) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents != 0) break;
        for (int side = 0; side < 2 && open; ++side) {
            if (fds[side].fd < 0 || fds[side].revents == 0) continue;
            const ssize_t n = ::recv(fds[side].fd, in.data(), in.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            const int to = side == 0 ? dvr : link->client;
            StreamMutator* mutator = side == 0 ? link->up.get() : link->down.get();
            if (n <= 0) {
                // A stalled DVR side stays silent towards the client until the
                // client gives up; any other end closes both.
                if (side == 1 && stalled[1]) {
                    // poll() skips negative descriptors; the ended socket would otherwise report
                    // ready at once each time and spin the loop.
                    fds[1].fd = -1;
                    continue;
                }
                open = false;
                break;
            }
            // Dropped bytes do not reach the mutator. In contrast to a stall, a silent DVR's close
            // has already ended the relay above.
            if (stalled[side] || (side == 1 && m_silent.load())) continue;
            out.clear();
            StreamMutator::Verdict verdict = StreamMutator::Verdict::Continue;
            if (mutator) {
                std::lock_guard<std::mutex> lock(link->mutex);
                verdict = mutator->feed(in.data(), static_cast<size_t>(n), out);
            } else {
                out.assign(in.begin(), in.begin() + n);
            }
            const bool drip = side == 1 && m_options.drip.count() > 0;
            // What came before a close or stall is still sent, then the verdict is acted on.
            if (!out.empty() && !(drip ? dripAll(to, out) : SendAll(to, out.data(), out.size()))) {
                open = false;
            } else if (verdict == StreamMutator::Verdict::Close) {
                open = false;
            } else if (verdict == StreamMutator::Verdict::Stall) {
                stalled[side] = true;
            }
        }
    }
    // Both ends see the close; the descriptors are closed by stop().
    ::shutdown(link->client, SHUT_RDWR);
    ::shutdown(dvr, SHUT_RDWR);
}

}  // namespace hostile
