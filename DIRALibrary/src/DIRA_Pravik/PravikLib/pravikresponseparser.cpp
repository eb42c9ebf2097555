/*
 * Runs a state machine over each read: parse() hands the unused bytes to the reader for m_state
 * until they run out, a reader waits or one fails. seekMagic() finds where a unit starts and picks
 * the reader; text answers pass through header and content, frames with a length field through
 * collectFrame(), and event frames are finished on the spot. A unit that fits gathers in m_unit,
 * goes to the listener and is wiped by finishUnit(); one that does not is counted off by
 * skipUnit(). State survives between reads, so init() comes first and bytes reported as unconsumed
 * must lead the next input.
 */
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikresponseparser.h"

#include <algorithm>
#include <cstring>

#include "basekit/ByteOrder.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

namespace Pravik {

namespace {

constexpr int kMagicSize = 4;
// Bytes kept when no magic is found: a magic split across two reads has at
// most three of its bytes in the first.
constexpr int kMagicTail = kMagicSize - 1;

const char kContentPrefix[] = "Content: ";
// sizeof counts the terminating zero as well; without it the prefix is 9 bytes, blank included.
constexpr int kContentPrefixSize = sizeof(kContentPrefix) - 1;

// Tested in this order; the first name that the line begins with, followed
// by a colon, is taken.
const char* const kHeaderNames[] = {"MessageID", "Command", "ContentEncoding", "Content", "ContentLength"};

struct Magic {
    // Must be kMagicSize characters long: findMagic compares exactly that many and no terminator.
    const char* text;
    PravikResponseParser::enResType type;
};
const Magic kMagics[] = {{"IMSP", PravikResponseParser::ResImsp},
                         {"PVSI", PravikResponseParser::ResStream},
                         {"PVRS", PravikResponseParser::ResRecordStatus},
                         {"PVEA", PravikResponseParser::ResEvent}};

bool beginsWith(const uint8_t* data, int length, const char* prefix, int prefixLength) {
    return length >= prefixLength && std::memcmp(data, prefix, static_cast<size_t>(prefixLength)) == 0;
}

}  // namespace

PravikResponseParser::PravikResponseParser() : m_listener(nullptr), m_state(SeekMagic) {}

PravikResponseParser::~PravikResponseParser() { close(); }

void PravikResponseParser::init(IPravikResponseparserListener* listener, HeldBytes* held,
                                const PravikBufferBounds& bounds) {
    // What an earlier connection held goes back to its own counter.
    close();
    m_listener = listener;
    m_held = held;
    m_bounds = bounds;
    // close() leaves this flag alone, so it is cleared here to let a new connection trace its
    // first drop.
    m_dropping = false;
}

// Repeated calls are harmless: once the block is freed and the counts are zero, nothing is given
// back to the counter twice. Listener, counter and bounds stay set.
void PravikResponseParser::close() {
    if (m_unit) {
        // Bytes past m_collected are zero already: make_unique clears a new block and finishUnit
        // wipes each unit it ends.
        std::memset(m_unit.get(), 0, static_cast<size_t>(m_collected));
        m_unit.reset();
        if (m_held != nullptr) {
            m_held->remove(static_cast<uint64_t>(m_capacity));
        }
    }
    m_capacity = 0;
    m_collected = 0;
    m_skipLeft = 0;
    m_response.reset();
    releaseContent();
    m_state = SeekMagic;
}

int PravikResponseParser::parse(const uint8_t* data, int length) {
    if (data == nullptr || length <= 0) {
        return 0;
    }
    // Each unit is handed on in a loop, not by recursion, so that a read full
    // of small units does not deepen the stack.
    int offset = 0;
    // A reader that consumes nothing and does not wait must have changed m_state, or this loop
    // would never end. A dropped frame does so: it consumes 0 bytes but moves to SkipUnit, which
    // then takes at least one.
    while (offset < length) {
        const uint8_t* p = data + offset;
        const int rest = length - offset;
        Step step;
        switch (m_state) {
            case SeekMagic:
                step = seekMagic(p, rest);
                break;
            case ImspHeader:
                step = parseImspHeader(p, rest);
                break;
            case ImspContent:
                step = parseImspContent(p, rest);
                break;
            case StreamFrame:
                step = parseStreamFrame(p, rest);
                break;
            case RecordStatusFrame:
                step = parseRecordStatus(p, rest);
                break;
            case SkipUnit:
                step = skipUnit(rest);
                break;
        }
        // The state is left as it was at the failure; only close() or init() makes the parser
        // ready for a new stream.
        if (step.failed) {
            return kParseError;
        }
        offset += step.consumed;
        // Units before the waiting bytes are already delivered: with 100 bytes given and 80 used,
        // 20 is returned and the caller keeps those.
        if (step.waits) {
            return length - offset;
        }
    }
    return 0;
}

PravikResponseParser::Step PravikResponseParser::seekMagic(const uint8_t* data, int length) {
    Step step;
    if (length < kMinSeekLength) {
        step.waits = true;
        return step;
    }
    enResType type = ResImsp;
    const int index = findMagic(data, length, type);
    if (index < 0) {
        // With 12 bytes and no magic, 9 are consumed and the last 3 come back, so "PVS" at the end
        // can still be completed by an "I" in the next read.
        step.consumed = length - kMagicTail;
        step.waits = true;
        return step;
    }
    // Junk before the magic is dropped; only the unit waits for more bytes.
    step.consumed = index;
    const int rest = length - index;
    switch (type) {
        case ResImsp:
            m_state = ImspHeader;
            break;
        case ResStream:
            // The state changes only when the whole header is in the input, because collectFrame
            // reads the length from there on its first call. Until then m_state stays SeekMagic
            // and the next call finds the same magic again at index 0.
            if (rest < kStreamHeaderSize) {
                step.waits = true;
            } else {
                m_state = StreamFrame;
            }
            break;
        case ResRecordStatus:
            if (rest < kRecordHeaderSize) {
                step.waits = true;
            } else {
                m_state = RecordStatusFrame;
            }
            break;
        case ResEvent:
            // An event frame has a fixed size and no state of its own: it stays in the caller's
            // input until it is whole, then is handled within this step.
            if (rest < kEventFrameSize) {
                step.waits = true;
            } else {
                Step event = parseEventFrame(data + index, rest);
                step.consumed += event.consumed;
            }
            break;
    }
    return step;
}

// Takes the header line by line, beginning with the line that holds the magic itself. Lines
// already taken live on in m_response, so a header may be spread over many reads; only a line cut
// by the read is presented again.
PravikResponseParser::Step PravikResponseParser::parseImspHeader(const uint8_t* data, int length) {
    Step step;
    int offset = 0;
    std::string line;
    while (offset < length) {
        const uint8_t* p = data + offset;
        const int rest = length - offset;
        bool terminated = false;
        const int used = extractSingleLine(p, rest, line, &terminated);
        // Without a CR LF, used is the smaller of rest and kLineLimit. Below the limit the line
        // may still grow; at 1023 bytes it is taken as a line as it stands.
        if (!terminated && used < kLineLimit) {
            // A line cut by the read: the content line may start at once
            // (its end is only the end of the answer); any other line waits
            // whole for the next read.
            if (beginsWith(p, rest, kContentPrefix, kContentPrefixSize)) {
                offset += kContentPrefixSize;
                m_state = ImspContent;
                // The length is judged now, not when the content's first
                // byte comes: a DVR may send nothing more.
                step.failed = !contentLengthPossible();
            } else {
                step.waits = true;
            }
            step.consumed = offset;
            return step;
        }
        if (line.empty()) {
            // The empty line ends the header and is consumed with it, so that
            // its CR LF is never taken as content.
            offset += used;
            m_state = ImspContent;
            break;
        }
        // Each line is tried until one gives a nonzero code; later lines then leave it alone.
        if (m_response.resultCode() == 0) {
            m_response.resultCode() = imspDecimal(line.c_str());
        }
        // Tested before headerLine, which would store the text as a header value. Only the 9
        // prefix bytes are consumed, not the whole line, since the rest is content and may hold
        // line ends of its own. ContentLength must therefore come earlier.
        if (line.compare(0, kContentPrefixSize, kContentPrefix) == 0) {
            // The content begins right after the blank.
            offset += kContentPrefixSize;
            m_state = ImspContent;
            break;
        }
        headerLine(line);
        if (!contentLengthPossible()) {
            // No answer is that long: the connection ends at once.
            step.failed = true;
            return step;
        }
        offset += used;
    }
    if (m_state == ImspContent) {
        // An answer without content is complete here, even when no byte
        // follows its header.
        const Step content = parseImspContent(data + offset, length - offset);
        step.consumed = offset + content.consumed;
        step.failed = content.failed;
        return step;
    }
    step.consumed = offset;
    return step;
}

// The colon test keeps "Content" from matching a "ContentLength:" line. For "MessageID: 1A" n is 9
// and the value starts at 11; for a bare "MessageID:" the min gives 10, the line's end, so the
// value is empty where substr would otherwise throw. Lines with other names are ignored.
void PravikResponseParser::headerLine(const std::string& line) {
    for (const char* name : kHeaderNames) {
        const size_t n = std::strlen(name);
        if (line.size() > n && line.compare(0, n, name) == 0 && line[n] == ':') {
            // The value follows the colon and one more character (the blank).
            const std::string value = line.substr(std::min(line.size(), n + 2));
            m_response.setHeader(name, value.c_str());
            if (std::strcmp(name, "MessageID") == 0) {
                m_response.setCommand(static_cast<enCommand>(parseHex(value.c_str())));
            }
            return;
        }
    }
}

// This limit ends the connection, while the bounds in m_bounds only cause a skip: a length between
// the two is counted off and parsing goes on.
bool PravikResponseParser::contentLengthPossible() const {
    const int64_t total = m_response.contentLength();
    if (total >= 0 && static_cast<uint64_t>(total) <= kMaxSkipBytes) {
        return true;
    }
    debugTrace("PravikResponseParser: content length %lld refused", static_cast<long long>(total));
    return false;
}

PravikResponseParser::Step PravikResponseParser::parseImspContent(const uint8_t* data, int length) {
    Step step;
    if (!contentLengthPossible()) {
        step.failed = true;
        return step;
    }
    const int64_t total = m_response.contentLength();
    // Room is asked for once, before the first byte. An answer of length 0 needs no buffer and
    // passes straight through collect, which finds it complete.
    if (m_collected == 0 && total > 0 && !makeRoom(total, m_bounds.answerBytes, "answer")) {
        startSkip(total);
        return step;
    }
    if (!collect(data, length, total, step.consumed)) {
        return step;
    }
    if (total > 0) {
        // The reader's copy of the text is held while the answer is handed on.
        const int before = m_response.content().capacity();
        m_response.setContent(m_unit.get(), static_cast<int>(total));
        const int grown = m_response.content().capacity() - before;
        // Only the growth is counted, and remembered in m_contentCounted so that releaseContent
        // can take it off again.
        if (grown > 0 && m_held != nullptr) {
            m_held->add(static_cast<uint64_t>(grown));
            m_contentCounted += grown;
        }
    }
    // The response is reset by finishUnit right after the call, so the listener must take what it
    // needs before returning.
    if (m_listener != nullptr) {
        m_listener->onRecvImspResponse(&m_response);
    }
    finishUnit();
    return step;
}

PravikResponseParser::Step PravikResponseParser::parseStreamFrame(const uint8_t* data, int length) {
    Step step;
    switch (collectFrame(data, length, kStreamHeaderSize, kStreamLengthOffset, step)) {
        case FrameCut::Dropped:
            // Nothing of it was collected: its header is the input's.
            if (m_listener != nullptr) {
                m_listener->onStreamFrameDropped(data[kStreamChannelOffset]);
            }
            break;
        case FrameCut::Whole:
            // The frame points into m_unit, which is wiped as soon as the listener returns; the
            // pointer must not be kept.
            if (m_listener != nullptr) {
                m_listener->onRecvStreamFrame(reinterpret_cast<LPPravikStreamFrame>(m_unit.get()));
            }
            finishUnit();
            break;
        case FrameCut::Failed:
        case FrameCut::Partial:
            break;
    }
    return step;
}

PravikResponseParser::Step PravikResponseParser::parseRecordStatus(const uint8_t* data, int length) {
    Step step;
    if (collectFrame(data, length, kRecordHeaderSize, kRecordLengthOffset, step) == FrameCut::Whole) {
        if (m_listener != nullptr) {
            m_listener->onRecvRecordStatus(reinterpret_cast<LPPravikRecordStatusInfo>(m_unit.get()));
        }
        finishUnit();
    }
    return step;
}

// Works out the full size again on each call. The first collect copies at least the header, as
// seekMagic has made sure it is in the input and total is never below headerSize, so later calls
// can read the length from m_unit.
PravikResponseParser::FrameCut PravikResponseParser::collectFrame(const uint8_t* data, int length, int headerSize,
                                                                  int lengthOffset, Step& step) {
    // The first call of a frame has its whole header in data; later calls
    // find it in the unit buffer.
    const uint8_t* header = m_collected > 0 ? m_unit.get() : data;
    const int32_t announced = ByteOrder::readLE<int32_t>(header + lengthOffset);
    // Added in 64 bits, so that a length near the int32_t maximum cannot overflow when the header
    // size is added.
    const int64_t total = static_cast<int64_t>(headerSize) + announced;
    if (announced < 0 || static_cast<uint64_t>(total) > kMaxSkipBytes) {
        debugTrace("PravikResponseParser: frame length %d refused", static_cast<int>(announced));
        step.failed = true;
        return FrameCut::Failed;
    }
    if (m_collected == 0 && !makeRoom(total, m_bounds.frameBytes, "frame")) {
        startSkip(total);
        return FrameCut::Dropped;
    }
    return collect(data, length, total, step.consumed) ? FrameCut::Whole : FrameCut::Partial;
}

PravikResponseParser::Step PravikResponseParser::parseEventFrame(const uint8_t* data, int length) {
    Step step;
    if (m_collected == 0 && !makeRoom(kEventFrameSize, m_bounds.frameBytes, "event")) {
        // Skipped at once: an event frame is always whole here.
        step.consumed = kEventFrameSize;
        return step;
    }
    if (collect(data, length, kEventFrameSize, step.consumed)) {
        if (m_listener != nullptr) {
            m_listener->onRecvEventFrame(m_unit.get());
        }
        finishUnit();
    }
    return step;
}

// Needs only the count, not the bytes: with 5000 left and a read of 1460, 3540 remain for later
// reads.
PravikResponseParser::Step PravikResponseParser::skipUnit(int length) {
    Step step;
    step.consumed = static_cast<int>(std::min<int64_t>(m_skipLeft, length));
    m_skipLeft -= step.consumed;
    if (m_skipLeft == 0) {
        // finishUnit is not used here, since it would end the run of drops; only a unit that
        // fitted may do that.
        m_response.reset();
        m_state = SeekMagic;
    }
    return step;
}

// The counter is asked only for the difference: growing from 1000 to 1500 bytes adds 500, which
// keeps the counted amount equal to m_capacity, the amount close() gives back.
bool PravikResponseParser::makeRoom(int64_t total, uint64_t limit, const char* what) {
    const bool fits = static_cast<uint64_t>(total) <= limit;
    if (fits && total <= m_capacity) {
        return true;
    }
    // Answers and frames share one block but have separate limits, so m_capacity can exceed a
    // total that is over its limit. The difference then wraps, but fits is false and it is not
    // used.
    const uint64_t more = static_cast<uint64_t>(total - m_capacity);
    if (fits && (m_held == nullptr || m_held->tryAdd(more))) {
        // Grown once to the unit's size: the largest unit so far is kept for the next.
        auto unit = std::make_unique<uint8_t[]>(static_cast<size_t>(total));
        if (m_collected > 0) {
            std::memcpy(unit.get(), m_unit.get(), static_cast<size_t>(m_collected));
        }
        m_unit = std::move(unit);
        m_capacity = total;
        return true;
    }
    // With a counter, the counter decides whether this drop opens a new run; without one,
    // m_dropping does.
    const bool first = m_held != nullptr ? m_held->startDropping() : !m_dropping;
    m_dropping = true;
    if (first) {
        debugTrace("PravikResponseParser: %s of %lld bytes beyond the bound of %llu dropped (later drops untraced)",
                   what, static_cast<long long>(total), static_cast<unsigned long long>(limit));
    }
    return false;
}

void PravikResponseParser::startSkip(int64_t total) {
    m_skipLeft = total;
    m_state = total > 0 ? SkipUnit : SeekMagic;
    if (total == 0) {
        m_response.reset();
    }
}

// Never takes bytes beyond the unit: with total 100, 60 collected and 50 given, it takes 40 and
// leaves 10 for the next unit. makeRoom must have provided total bytes before.
bool PravikResponseParser::collect(const uint8_t* data, int length, int64_t total, int& consumed) {
    const int64_t needed = total - m_collected;
    const int take = static_cast<int>(std::min<int64_t>(needed, length));
    if (take > 0) {
        std::memcpy(m_unit.get() + m_collected, data, static_cast<size_t>(take));
        m_collected += take;
        consumed = take;
    } else {
        consumed = 0;
    }
    return m_collected == total;
}

// The wipe needs m_collected, so it comes before the count is cleared. The block itself is kept
// for the next unit and stays counted.
void PravikResponseParser::finishUnit() {
    if (m_collected > 0) {
        std::memset(m_unit.get(), 0, static_cast<size_t>(m_collected));
    }
    m_collected = 0;
    m_response.reset();
    releaseContent();
    if (m_held != nullptr) {
        m_held->stopDropping();
    }
    m_dropping = false;
    m_state = SeekMagic;
}

void PravikResponseParser::releaseContent() {
    const int released = m_response.shrinkContent();
    if (m_held != nullptr && m_contentCounted > 0) {
        // The min keeps the counter from being given back more than was added for this answer,
        // should the content have had capacity before it.
        m_held->remove(static_cast<uint64_t>(std::min<int64_t>(released, m_contentCounted)));
    }
    // Cleared so that a close() after finishUnit does not take the same bytes off again.
    m_contentCounted = 0;
}

int PravikResponseParser::findMagic(const uint8_t* data, int length, enResType& type) {
    BK_ASSERT_TEXT(length > 0, "length > 0");
    // The earliest position wins, whichever kind it is. Input shorter than a magic gives -1, and
    // type is then left unchanged.
    for (int i = 0; i + kMagicSize <= length; ++i) {
        for (const Magic& magic : kMagics) {
            if (std::memcmp(data + i, magic.text, kMagicSize) == 0) {
                type = magic.type;
                return i;
            }
        }
    }
    return -1;
}

int PravikResponseParser::extractSingleLine(const uint8_t* data, int length, std::string& line, bool* terminated) {
    BK_ASSERT_TEXT(length > 0, "length > 0");
    const int limit = std::min(length, kLineLimit);
    bool sawCr = false;
    int consumed = limit;
    int textLength = limit;
    bool ended = false;
    // For "OK" with CR LF the LF is at index 3, so the text is 2 bytes and 4 are consumed. An LF
    // with no CR earlier in the line is ordinary text, which also keeps i - 1 from going below
    // zero.
    for (int i = 0; i < limit; ++i) {
        if (data[i] == '\r') {
            sawCr = true;
        } else if (data[i] == '\n' && sawCr) {
            // Everything before the LF except the byte just before it.
            textLength = i - 1;
            consumed = i + 1;
            ended = true;
            break;
        }
    }
    const char* text = reinterpret_cast<const char*>(data);
    // The text stops at a zero byte, but the bytes consumed still cover the whole line.
    line.assign(text, strnlen(text, static_cast<size_t>(textLength)));
    if (terminated != nullptr) {
        *terminated = ended;
    }
    return consumed;
}

// Reads to the end of the text without rejecting anything: a character that is no hex digit counts
// as 0. "1A" gives 26, and so does "0x1A", as its first two characters add nothing. A value too
// large for unsigned wraps, keeping the lowest digits.
unsigned PravikResponseParser::parseHex(const char* text) {
    unsigned value = 0;
    if (text == nullptr) {
        return 0;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned digit = 0;
        if (*p >= '0' && *p <= '9') {
            digit = static_cast<unsigned>(*p - '0');
        } else if (*p >= 'A' && *p <= 'F') {
            digit = static_cast<unsigned>(*p - 'A' + 10);
        } else if (*p >= 'a' && *p <= 'f') {
            digit = static_cast<unsigned>(*p - 'a' + 10);
        }
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace Pravik
