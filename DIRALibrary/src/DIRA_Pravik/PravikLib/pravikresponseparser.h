#pragma once

// Cuts the bytes of one Pravik connection into its units: IMSP text answers
// and the stream, record-status and event frames, however the stream is split
// into reads.

#include <cstdint>
#include <string>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/imspcommand.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikframes.h"

namespace Pravik {

class IPravikResponseparserListener {
public:
    virtual void onRecvImspResponse(IMSPResponse* response) = 0;
    virtual void onRecvStreamFrame(LPPravikStreamFrame frame) = 0;
    virtual void onRecvRecordStatus(LPPravikRecordStatusInfo frame) = 0;
    virtual void onRecvEventFrame(const uint8_t* frame) = 0;

protected:
    ~IPravikResponseparserListener() = default;
};

class PravikResponseParser {
public:
    enum enResType { ResImsp = 0, ResStream = 1, ResRecordStatus = 2, ResEvent = 3 };
    enum enParseState { SeekMagic = 0, ImspHeader = 1, ImspContent = 2, StreamFrame = 3, RecordStatusFrame = 4 };

    // parse() returns this when the peer announced a length that cannot be
    // right (negative, or above kMaxUnitLength): the connection must close.
    static constexpr int kParseError = -1;
    // The largest unit (frame with its header, or answer content) accepted.
    static constexpr int64_t kMaxUnitLength = 2 * 1024 * 1024;
    // A header line is at most this many bytes, its CR LF included.
    static constexpr int kLineLimit = 1023;
    // Fewer bytes than this are not searched for a magic yet.
    static constexpr int kMinSeekLength = 10;

    PravikResponseParser();
    virtual ~PravikResponseParser();

    PravikResponseParser(const PravikResponseParser&) = delete;
    PravikResponseParser& operator=(const PravikResponseParser&) = delete;

    void init(IPravikResponseparserListener* listener);
    void close() {}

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
    Step parseFrame(const uint8_t* data, int length, int headerSize, int lengthOffset);
    Step parseEventFrame(const uint8_t* data, int length);
    // Collects up to total bytes of the unit in the frame buffer; true when
    // it is complete.
    bool collect(const uint8_t* data, int length, int64_t total, int& consumed);
    void finishUnit();
    void headerLine(const std::string& line);

    IPravikResponseparserListener* m_listener;
    AutoIncreasingBuffer m_frame;
    enParseState m_state;
    IMSPResponse m_response;
};

}  // namespace Pravik
