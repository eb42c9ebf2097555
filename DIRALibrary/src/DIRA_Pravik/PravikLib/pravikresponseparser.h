#pragma once

// Cuts the bytes of one Pravik connection into its units: IMSP text answers
// and the stream, record-status and event frames, however the stream is split
// into reads. A unit above its bound (PravikBufferBounds) is skipped as it
// arrives and never held; the first such drop after a unit that fitted is
// traced.

#include <cstdint>
#include <memory>
#include <string>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/imspcommand.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/PravikLimits.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikframes.h"
#include "basekit/util/HeldBytes.h"

namespace Pravik {

class IPravikResponseparserListener {
public:
    virtual void onRecvImspResponse(IMSPResponse* response) = 0;
    virtual void onRecvStreamFrame(LPPravikStreamFrame frame) = 0;
    virtual void onRecvRecordStatus(LPPravikRecordStatusInfo frame) = 0;
    virtual void onRecvEventFrame(const uint8_t* frame) = 0;
    // A stream frame of the channel was above its bound and is skipped.
    virtual void onStreamFrameDropped(uint8_t /*channel*/) {}

protected:
    ~IPravikResponseparserListener() = default;
};

class PravikResponseParser {
public:
    enum enResType { ResImsp = 0, ResStream = 1, ResRecordStatus = 2, ResEvent = 3 };
    enum enParseState {
        SeekMagic = 0,
        ImspHeader = 1,
        ImspContent = 2,
        StreamFrame = 3,
        RecordStatusFrame = 4,
        SkipUnit = 5  // the rest of a dropped unit
    };

    // parse() returns this when the peer announced a length that cannot be
    // right (negative, or above kMaxSkipBytes): the connection must close.
    static constexpr int kParseError = -1;
    // A header line is at most this many bytes, its CR LF included.
    static constexpr int kLineLimit = 1023;
    // Fewer bytes than this are not searched for a magic yet.
    static constexpr int kMinSeekLength = 10;

    PravikResponseParser();
    virtual ~PravikResponseParser();

    PravikResponseParser(const PravikResponseParser&) = delete;
    PravikResponseParser& operator=(const PravikResponseParser&) = delete;

    // Starts afresh with the bounds given; held, when given, counts what the
    // parser's buffers hold (and must outlive the parser or the next init).
    void init(IPravikResponseparserListener* listener, HeldBytes* held = nullptr,
              const PravikBufferBounds& bounds = PravikBuffers::Current());
    // Gives the buffers back: the connection has ended.
    void close();

    // Delivers every complete unit of the input and returns how many bytes at
    // its end were not consumed (the caller presents them again, followed by
    // the next bytes), or kParseError.
    int parse(const uint8_t* data, int length);

    enParseState state() const { return m_state; }

    // The index of the first magic, its kind in type; -1 when there is none.
    static int findMagic(const uint8_t* data, int length, enResType& type);
    // Cuts one line (see the .cpp); returns the bytes consumed. terminated
    // tells whether a CR LF ended it.
    static int extractSingleLine(const uint8_t* data, int length, std::string& line, bool* terminated = nullptr);
    static unsigned parseHex(const char* text);

private:
    // What one reader did: bytes consumed, and whether it waits for more
    // input (the rest of the input is then left unconsumed).
    struct Step {
        int consumed = 0;
        bool waits = false;
        bool failed = false;
    };

    Step seekMagic(const uint8_t* data, int length);
    Step parseImspHeader(const uint8_t* data, int length);
    Step parseImspContent(const uint8_t* data, int length);
    // A stream frame, or a record-status frame, collected and handed on
    // whole; one above its bound is skipped as it arrives.
    Step parseStreamFrame(const uint8_t* data, int length);
    Step parseRecordStatus(const uint8_t* data, int length);
    // What collecting a frame has come to.
    enum class FrameCut { Failed, Dropped, Partial, Whole };
    // Collects the frame whose header is headerSize bytes with its payload's
    // length at lengthOffset; step receives the bytes consumed and a failure.
    FrameCut collectFrame(const uint8_t* data, int length, int headerSize, int lengthOffset, Step& step);
    Step parseEventFrame(const uint8_t* data, int length);
    Step skipUnit(int length);
    // Room for a unit of total bytes within limit; false (the drop traced)
    // when it is above the limit or the counter has no room for it.
    bool makeRoom(int64_t total, uint64_t limit, const char* what);
    // The unit of total bytes is dropped: its bytes are skipped from here.
    void startSkip(int64_t total);
    // Collects up to total bytes of the unit in the unit buffer; true when
    // it is complete.
    bool collect(const uint8_t* data, int length, int64_t total, int& consumed);
    void finishUnit();
    void releaseContent();
    void headerLine(const std::string& line);
    // False (traced) when the ContentLength read so far is one no answer can
    // have: negative, or above kMaxSkipBytes.
    bool contentLengthPossible() const;

    IPravikResponseparserListener* m_listener;
    HeldBytes* m_held = nullptr;
    PravikBufferBounds m_bounds;
    // The unit being collected: m_collected bytes in a block of m_capacity
    // (the largest unit so far, reused).
    std::unique_ptr<uint8_t[]> m_unit;
    int64_t m_capacity = 0;
    int64_t m_collected = 0;
    // What the response's content grew by for the answer being delivered.
    int64_t m_contentCounted = 0;
    int64_t m_skipLeft = 0;
    // A drop was traced and no unit has fitted since (without a counter).
    bool m_dropping = false;
    enParseState m_state;
    IMSPResponse m_response;
};

}  // namespace Pravik
