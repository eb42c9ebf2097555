#pragma once

// Helpers of the client API tests: small JPEG pictures made with libjpeg, a
// recorder of callback records, and a census of the process's threads.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OpenApiSDK/APIObject/APICallbackItem.h"
#include "tests/support/Recorder.h"

namespace testutil {

// A baseline JPEG of one colour.
std::vector<uint8_t> MakeJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b);

// An H.264 stream (Annex B, one packet per frame, key frames every gop
// frames, each starting with its parameter sets) of one colour.
std::vector<std::vector<uint8_t>> MakeH264(int width, int height, int frames, int gop, uint8_t r, uint8_t g, uint8_t b);
// An MPEG-4 part 2 stream of one colour, one packet per frame.
std::vector<std::vector<uint8_t>> MakeMpeg4(int width, int height, int frames, int gop, uint8_t r, uint8_t g,
                                            uint8_t b);

// A session the client asks to open.
enum class Session { Live, Search, Setup };

// An open asked for, noted where it stands among the records (before the
// call: its answer may come on the calling thread), so that the order check
// can tell which session a site description answers.
struct OpenNote {
    size_t position = 0;  // records before it
    Session session = Session::Live;
};

// One record as the callback saw it: its bytes, the block it pointed to
// (pictures, PCM, dates, events, setup images) and the delivering thread.
struct Captured {
    int32_t type = -1;
    int32_t dataSize = 0;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> block;
    std::string threadName;
    bool blockWasNull = true;

    template <typename T>
    T as() const {
        T value;
        std::memcpy(static_cast<void*>(&value), raw.data(), sizeof(T));
        return value;
    }
};

class CallbackRecorder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWait{10000};

    // The function to register; the context is the recorder.
    static void Callback(_APICallbackItem* item, void* context);

    std::vector<Captured> all();
    std::vector<Captured> ofType(int32_t type);
    size_t count(int32_t type);
    // Network event codes in arrival order.
    std::vector<int32_t> events();
    bool hasEvent(int32_t code);
    void clear();

    bool waitFor(const std::function<bool(const std::vector<Captured>&)>& predicate,
                 std::chrono::milliseconds timeout = kWait);
    bool waitForType(int32_t type, size_t n = 1, std::chrono::milliseconds timeout = kWait);
    bool waitForEvent(int32_t code, std::chrono::milliseconds timeout = kWait);

    // Runs on the delivering thread after each capture, with no lock held.
    void setHook(std::function<void(const Captured&)> hook);

    // Call just before asking the client to open a session.
    void noteOpen(Session session);
    // ReportsOutOfOrder over everything recorded and noted so far.
    std::string reportsOutOfOrder(size_t connections);

private:
    void capture(_APICallbackItem* item);

    test_support::Recorder<Captured> _records;
    test_support::Recorder<OpenNote> _opens;
};

// Checks the main-session reports among network event codes, for a client
// that asked for `connections` connections one after the other: each ends in
// one final report, a failed connect or a disconnection after "connected".
// Empty when they do; else what is wrong and the codes.
std::string MainReportsOutOfOrder(const std::vector<int32_t>& events, size_t connections);

// Checks every connection's reports among the records, for a client that
// asked for `connections` main connections one after the other and noted each
// session open it asked for: the main connection and each session connection
// end in at most one final report (a connect failure, or a disconnection
// after "connected"; the main connection in exactly one), a session reports
// an end only after it was reported up, and nothing is reported connected
// after the site's end (main disconnected or failed). Empty when they do; else
// what is wrong and the reports in order.
std::string ReportsOutOfOrder(const std::vector<Captured>& records, const std::vector<OpenNote>& opens,
                              size_t connections);

// Names (as the system keeps them, at most 15 characters) of the process's
// threads, with how many carry each.
std::map<std::string, int> ThreadNames();
// Threads of the client layer: the three consumers, the decoders and the
// audio decoder.
bool IsClientThreadName(const std::string& name);
int ClientThreadCount();
// Waits until no client-layer thread is left; false on time-out.
bool WaitNoClientThreads(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace testutil
