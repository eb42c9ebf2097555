#pragma once

// A TCP relay for tests that stands between a client and a simulated DVR and
// garbles what passes: bit flips, overwritten, inserted, deleted and
// duplicated bytes, length-like fields set to 0, 1, all ones or huge values,
// an early close or a DVR that goes silent. What happens to a stream is a
// function of the seed, the connection's place (listener and order of
// arrival there) and the byte offset only, never of how TCP splits the reads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

struct Options {
    uint64_t seed = 1;
    bool mutateDvrToClient = true;
    bool mutateClientToDvr = false;
    // The first mutation of a stream lies within about this many bytes; each
    // later gap is `growth` times longer (up to maxGap), so the first messages
    // are hit hardest and longer sessions still see an occasional fault.
    uint32_t firstGap = 256;
    uint32_t growth = 4;
    uint32_t maxGap = 1u << 20;
    // Share (out of 256) of streams left as they are, so later connections
    // of a session open while others are garbled.
    uint32_t cleanShare = 0;
    // Stream offsets where a length field is likely (the first message's
    // header); length mutations pick one of these while it is still ahead,
    // else any 4-byte-aligned offset.
    std::vector<uint32_t> lengthOffsets = {0, 2, 4, 6, 8, 12, 16, 20, 24};
    // Above 0: what the DVR sends reaches the client a byte at a time, this
    // far apart (a DVR that drips its answers).
    std::chrono::milliseconds drip{0};
};

// A connection to 127.0.0.1 (-1 when it fails); listeners are the simulated
// DVRs' (simulators/LoopbackListener.h).
int ConnectTo(uint16_t port);

enum class Kind { BitFlip, Overwrite, Insert, Delete, Duplicate, LengthField, Truncate, Stall };
const char* KindName(Kind kind);

struct Mutation {
    uint64_t offset = 0;  // in the stream as it arrives
    Kind kind = Kind::BitFlip;
    std::vector<uint8_t> bytes;  // overwrite, insert, length field (wire order); one xor mask for a flip
    uint32_t count = 0;          // delete, duplicate
};

// The mutations of one stream, drawn as needed in offset order.
class MutationPlan {
public:
    MutationPlan(const Options& options, uint64_t streamKey);
    const Mutation* peek();
    void pop();

private:
    void draw();
    uint64_t next();

    Options m_options;
    uint64_t m_state;
    uint64_t m_offset = 0;  // where the last drawn mutation lies
    uint64_t m_gap;
    bool m_clean = false;
    bool m_ended = false;  // after a truncation or a stall nothing more is drawn
    bool m_have = false;
    Mutation m_next;
};

// Applies a plan to a stream fed in pieces of any size.
class StreamMutator {
public:
    enum class Verdict { Continue, Close, Stall };
    StreamMutator(const Options& options, uint64_t streamKey);
    // Appends the garbled form of the stream's next bytes to out; once Close
    // or Stall came back, the rest of the stream is dropped.
    Verdict feed(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
    // What was applied so far, for failure messages.
    std::string log() const;

private:
    MutationPlan m_plan;
    uint64_t m_offset = 0;
    Verdict m_verdict = Verdict::Continue;
    size_t m_deleting = 0;
    struct Change {
        bool set;
        uint8_t value;
    };
    std::vector<Change> m_changes;  // for the next input bytes, in order
    size_t m_changeAt = 0;
    std::vector<uint8_t> m_history;  // the last input bytes, for duplicates
    std::string m_log;
    size_t m_logged = 0;
};

class HostileProxy {
public:
    // Binds `listeners` ports on 127.0.0.1, consecutive ones when asked (a
    // DVR family that finds its other ports by counting up).
    explicit HostileProxy(Options options, size_t listeners = 1, bool consecutive = false);
    ~HostileProxy();
    HostileProxy(const HostileProxy&) = delete;
    HostileProxy& operator=(const HostileProxy&) = delete;

    const std::vector<uint16_t>& ports() const { return m_ports; }
    uint16_t port() const { return m_ports.at(0); }
    // Relays listener i to 127.0.0.1:targets[i].
    void start(std::vector<uint16_t> targets);
    // Closes every socket and joins every thread.
    void stop();
    // From now on nothing the DVR sends is passed on, on any connection; the
    // connections stay open (a DVR gone silent).
    void goSilent() { m_silent = true; }

    // The key of a stream's plan: the listener, the connection's place in
    // the order of arrival there, and the direction.
    static uint64_t StreamKey(size_t listener, uint32_t ordinal, bool toClient) {
        return (uint64_t(listener) << 40) | (uint64_t(ordinal) << 8) | (toClient ? 1u : 2u);
    }

    size_t connections() const;
    // One line per stream that was touched.
    std::string log() const;

private:
    struct Link;
    void acceptLoop();
    void relay(Link* link);
    // Sends the bytes one at a time, the drip interval apart; false on an
    // error or a stop.
    bool dripAll(int fd, const std::vector<uint8_t>& bytes);

    Options m_options;
    std::vector<int> m_listen;
    std::vector<uint16_t> m_ports;
    std::vector<uint16_t> m_targets;
    std::vector<uint32_t> m_accepted;  // per listener
    int m_wake[2] = {-1, -1};
    std::thread m_acceptThread;
    bool m_started = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Link>> m_links;
};

}  // namespace hostile
