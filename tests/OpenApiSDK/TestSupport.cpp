/*
 * Makes small media of one colour for the tests, records what the client reports through its
 * callback, and judges whether those reports came in a permitted order. Each report is copied in
 * full on the thread that delivers it and then added to a shared list, which the queries, the
 * waits and the order check read. Opens are noted beside it with the number of records taken so
 * far, so that both lists can later be merged into one sequence. A last group of functions reads
 * the process's thread names to tell whether client threads are still running.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <pthread.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

#include "simulators/VideoEncoder.h"
#include "tests/support/Eventually.h"

namespace testutil {

// Compresses one row of the colour again and again with libjpeg. Width and height must be above
// zero: libjpeg's standard error handler ends the whole process on an error instead of returning.
std::vector<uint8_t> MakeJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // With a null buffer libjpeg allocates one itself and may replace it as the picture grows, so
    // the pointer and size are to be used only after the compression is finished.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults are chosen from the input colour space, which therefore has to be set first;
    // the quality then overrides part of them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[size_t(x) * 3] = r;
        row[size_t(x) * 3 + 1] = g;
        row[size_t(x) * 3 + 2] = b;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Writes out what is still buffered and sets the final size, so it must come before the copy.
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not release the memory destination's buffer; it came from
    // malloc and is freed here.
    free(out);
    return bytes;
}

namespace {

// Frames of one colour through an FFmpeg encoder, one packet per frame.
std::vector<std::vector<uint8_t>> Encode(const char* encoder, int width, int height, int frames, int gop, uint8_t r,
                                         uint8_t g, uint8_t b) {
    peer::VideoEncoder coder({.encoder = encoder, .width = width, .height = height, .gop = gop});
    std::vector<std::vector<uint8_t>> packets;
    // An encoder that could not be set up gives an empty list rather than a failure, so a caller
    // has to look at the result.
    if (!coder.ok()) {
        return packets;
    }
    const peer::Yuv colour = peer::YuvOfRgb(r, g, b);
    for (int i = 0; i < frames; ++i) {
        // One call may hand back no packet or several, since an encoder can hold frames back.
        for (auto& packet : coder.encode([&](peer::YuvPicture& p) { p.fill(0, 0, width, height, colour); })) {
            packets.push_back(std::move(packet));
        }
    }
    // Fetches the packets still held back; without this the last frames could be missing.
    for (auto& packet : coder.finish()) {
        packets.push_back(std::move(packet));
    }
    return packets;
}

}  // namespace

std::vector<std::vector<uint8_t>> MakeH264(int width, int height, int frames, int gop, uint8_t r, uint8_t g,
                                           uint8_t b) {
    return Encode("libx264", width, height, frames, gop, r, g, b);
}

std::vector<std::vector<uint8_t>> MakeMpeg4(int width, int height, int frames, int gop, uint8_t r, uint8_t g,
                                            uint8_t b) {
    return Encode("mpeg4", width, height, frames, gop, r, g, b);
}

namespace {

// The callback hands over only a pointer to the common header, so the type has to tell how many
// bytes may be copied. A new record type needs a case here, or only its header is captured.
size_t RecordSize(int32_t type) {
    switch (type) {
        case API_CALLBACK_SITE_INFO:
            return sizeof(_CallbackItem_SiteInfo);
        case API_CALLBACK_VIDEO_FRAME:
            return sizeof(_CallbackItem_VideoFrame);
        case API_CALLBACK_AUDIO_FRAME:
            return sizeof(_CallbackItem_AudioFrame);
        case API_CALLBACK_RELAY_LIST:
            return sizeof(_CallbackItem_RelayList);
        case API_CALLBACK_RELAY_STATUS:
            return sizeof(_CallbackItem_RelayStatus);
        case API_CALLBACK_SEARCH_STATE_MIN:
            return sizeof(_CallbackItem_SearchStateMin);
        case API_CALLBACK_SEARCH_STATE_DAY:
            return sizeof(_CallbackItem_SearchStateDay);
        case API_CALLBACK_SEARCH_PAUSE_REASON:
            return sizeof(_CallbackItem_SearchPauseReason);
        case API_CALLBACK_SEARCH_EXIST_EVENT_DATES:
            return sizeof(_CallbackItem_SearchExistEventDates);
        case API_CALLBACK_SEARCH_EVENT_LIST:
            return sizeof(_CallbackItem_SearchEventList);
        case API_CALLBACK_SETUP_OSD_IMAGE:
            return sizeof(_CallbackItem_SetupOSDImage);
        case API_CALLBACK_SETUP_OSD_SIZE_INFO:
            return sizeof(_CallbackItem_SetupOSDSizeInfo);
        case API_CALLBACK_NETWORK_EVENT:
            return sizeof(_CallbackItem_NetworkEvent);
        // For an unknown type only the header can be relied on to be there.
        default:
            return sizeof(_APICallbackItem);
    }
}

// Copies a block without releasing it, which is left to the caller. A null pointer is kept apart
// from an empty block: both leave no bytes, but only the first sets blockWasNull.
template <typename T>
void TakeBlock(Captured& captured, T* block, size_t bytes) {
    captured.blockWasNull = block == nullptr;
    if (block != nullptr) {
        const auto* begin = reinterpret_cast<const uint8_t*>(block);
        captured.block.assign(begin, begin + bytes);
    }
}

// The type is captured by value, so the predicate stays valid after this function has returned.
auto OfType(int32_t type) {
    return [type](const Captured& c) { return c.type == type; };
}

}  // namespace

// The context must be the recorder itself, and it has to outlive the last callback.
void CallbackRecorder::Callback(_APICallbackItem* item, void* context) {
    static_cast<CallbackRecorder*>(context)->capture(item);
}

// Takes the raw record first and the block it points to second, then releases the block. The
// pointers inside the raw copy are therefore not to be followed afterwards; the contents are in
// the captured block.
void CallbackRecorder::capture(_APICallbackItem* item) {
    Captured captured;
    captured.type = item->_resType;
    captured.dataSize = item->_nDataSize;
    const auto* bytes = reinterpret_cast<const uint8_t*>(item);
    captured.raw.assign(bytes, bytes + RecordSize(item->_resType));
    char name[32] = {0};
    // Asks for the current thread's name, which is the thread delivering the report. Linux keeps
    // at most 15 characters of it, so the buffer is large enough.
    pthread_getname_np(pthread_self(), name, sizeof(name));
    captured.threadName = name;
    // Heap blocks belong to the receiver: copied, then released as the
    // windows do.
    switch (item->_resType) {
        // The picture is copied and not deleted here, unlike the blocks of the cases below. A size
        // of zero or less copies no bytes.
        case API_CALLBACK_VIDEO_FRAME: {
            auto* record = static_cast<_CallbackItem_VideoFrame*>(item);
            TakeBlock(captured, record->pImage, record->nImageSize > 0 ? size_t(record->nImageSize) : 0);
            break;
        }
        case API_CALLBACK_AUDIO_FRAME: {
            auto* record = static_cast<_CallbackItem_AudioFrame*>(item);
            TakeBlock(captured, record->pPCM, size_t(record->nPCMSize));
            delete[] record->pPCM;
            break;
        }
        case API_CALLBACK_SEARCH_EXIST_EVENT_DATES: {
            auto* record = static_cast<_CallbackItem_SearchExistEventDates*>(item);
            // The record counts elements while the copy needs bytes, hence the multiplication; the
            // event list does the same.
            TakeBlock(captured, record->pDates, size_t(record->nDateCount) * sizeof(_DVR_SYSTEMTIME));
            delete[] record->pDates;
            break;
        }
        case API_CALLBACK_SEARCH_EVENT_LIST: {
            auto* record = static_cast<_CallbackItem_SearchEventList*>(item);
            TakeBlock(captured, record->pEvents, size_t(record->nEventCount) * sizeof(_DVR_EVENT_LIST_ELEMENT));
            delete[] record->pEvents;
            break;
        }
        case API_CALLBACK_SETUP_OSD_IMAGE: {
            auto* record = static_cast<_CallbackItem_SetupOSDImage*>(item);
            TakeBlock(captured, record->pImage, size_t(record->nImageSize));
            delete[] record->pImage;
            break;
        }
        default:
            break;
    }
    // Added last, so that whoever waits on the list finds the capture complete with its block.
    _records.add(std::move(captured));
}

std::vector<Captured> CallbackRecorder::all() { return _records.all(); }

std::vector<Captured> CallbackRecorder::ofType(int32_t type) { return _records.matching(OfType(type)); }

size_t CallbackRecorder::count(int32_t type) { return _records.count(OfType(type)); }

// The codes keep the order in which the records were taken.
std::vector<int32_t> CallbackRecorder::events() {
    std::vector<int32_t> codes;
    for (const Captured& c : ofType(API_CALLBACK_NETWORK_EVENT)) {
        codes.push_back(c.as<_CallbackItem_NetworkEvent>().nEventCode);
    }
    return codes;
}

// Walks the main connection's reports through a small state machine and returns an empty string
// when they fit. Each connection is either connected and then disconnected, or failed at once;
// other event codes are skipped. For one connection, "connected, disconnected" passes, while
// "disconnected" alone is out of order.
std::string MainReportsOutOfOrder(const std::vector<int32_t>& events, size_t connections) {
    enum { Connecting, Connected, Ended } state = Connecting;
    size_t ended = 0;
    std::string problem;
    for (int32_t code : events) {
        if (code != API_EVENT_MAIN_CONNECTED && code != API_EVENT_MAIN_CONNECT_FAILED &&
            code != API_EVENT_MAIN_DISCONNECTED) {
            continue;
        }
        // Starts over only while more connections are expected. With two expected, "failed,
        // connected, disconnected" passes; with one, the "connected" finds the state still at
        // Ended and is flagged.
        if (state == Ended && code != API_EVENT_MAIN_DISCONNECTED && ended < connections) {
            state = Connecting;  // the next connection's first report
        }
        if (state == Connecting && code == API_EVENT_MAIN_CONNECTED) {
            state = Connected;
        } else if (state == Connecting && code == API_EVENT_MAIN_CONNECT_FAILED) {
            state = Ended;
            ++ended;
        } else if (state == Connected && code == API_EVENT_MAIN_DISCONNECTED) {
            state = Ended;
            ++ended;
        } else {
            problem = "report " + std::to_string(code) + " out of order";
            break;
        }
    }
    // Catches a sequence that is in order but stops early: a lone "connected" for one connection
    // gives "0 of 1 connections ended".
    if (problem.empty() && ended != connections) {
        problem = std::to_string(ended) + " of " + std::to_string(connections) + " connections ended";
    }
    if (problem.empty()) {
        return problem;
    }
    problem += "; events:";
    for (int32_t code : events) {
        problem += ' ';
        problem += std::to_string(code);
    }
    return problem;
}

namespace {

const char* NameOf(Session session) {
    switch (session) {
        case Session::Live:
            return "live";
        case Session::Search:
            return "search";
        case Session::Setup:
            return "setup";
    }
    return "?";
}

// A step of the order check: a connection report, or an open asked for.
struct Step {
    // Exactly one of the two pointers is set. Both point into the caller's vectors, which must
    // stay unchanged while the steps are used.
    const Captured* record = nullptr;
    const OpenNote* open = nullptr;
};

// Merges both lists into one sequence. A note's position is the number of records taken before it,
// so with position 1 and records A and B the order is A, open, B. The notes must be sorted by
// position.
std::vector<Step> StepsOf(const std::vector<Captured>& records, const std::vector<OpenNote>& opens) {
    std::vector<Step> steps;
    size_t next = 0;
    // Runs one past the last record, so that opens noted after it are still included.
    for (size_t i = 0; i <= records.size(); ++i) {
        while (next < opens.size() && opens[next].position <= i) {
            steps.push_back({nullptr, &opens[next++]});
        }
        // Frames, lists and other data records play no part in the order and are dropped.
        if (i < records.size() &&
            (records[i].type == API_CALLBACK_NETWORK_EVENT || records[i].type == API_CALLBACK_SITE_INFO)) {
            steps.push_back({&records[i], nullptr});
        }
    }
    return steps;
}

std::string Describe(const std::vector<Step>& steps) {
    std::string text;
    for (const Step& step : steps) {
        if (step.open != nullptr) {
            text += std::string(" open-") + NameOf(step.open->session);
        } else if (step.record->type == API_CALLBACK_SITE_INFO) {
            text += " site";
        } else {
            text += " " + std::to_string(step.record->as<_CallbackItem_NetworkEvent>().nEventCode);
        }
    }
    return text;
}

}  // namespace

// Replays the merged steps against the state of the main connection, the sessions that are up and
// the opens still waiting for an answer. It stops at the first problem and returns it with the
// whole sequence, or an empty string if there is none.
std::string ReportsOutOfOrder(const std::vector<Captured>& records, const std::vector<OpenNote>& opens,
                              size_t connections) {
    const std::vector<Step> steps = StepsOf(records, opens);
    enum { Connecting, Connected, Ended } main = Connecting;
    size_t ended = 0;
    // Per session: reported up and not yet ended.
    bool up[3] = {false, false, false};
    // Opens asked for and not yet answered, oldest first: a site description
    // answers the oldest live or search open.
    std::vector<Session> asked;
    // Removes the oldest waiting open of one of the given sessions and tells which it was. With
    // setup and then live waiting, a site description takes live and leaves setup waiting. Without
    // a match nothing is changed.
    auto answer = [&asked](std::initializer_list<Session> sessions, Session* which) {
        for (auto it = asked.begin(); it != asked.end(); ++it) {
            if (std::find(sessions.begin(), sessions.end(), *it) != sessions.end()) {
                *which = *it;
                asked.erase(it);
                return true;
            }
        }
        return false;
    };
    std::string problem;
    for (const Step& step : steps) {
        if (step.open != nullptr) {
            asked.push_back(step.open->session);
            continue;
        }
        Session session = Session::Live;
        if (step.record->type == API_CALLBACK_SITE_INFO) {
            // The main connection is checked first, so a description that comes too early uses up
            // no open.
            if (main != Connected) {
                problem = "a site description while the site is not up";
            } else if (!answer({Session::Live, Session::Search}, &session)) {
                problem = "a site description nobody asked for";
            } else {
                up[int(session)] = true;
            }
            if (!problem.empty()) break;
            continue;
        }
        const int32_t code = step.record->as<_CallbackItem_NetworkEvent>().nEventCode;
        switch (code) {
            case API_EVENT_MAIN_CONNECTED:
            case API_EVENT_MAIN_CONNECT_FAILED:
            case API_EVENT_MAIN_DISCONNECTED:
                // The sessions are reset here and not at the disconnect, so a session's end may
                // still be reported after the main connection's end, up to the next connection's
                // first report.
                if (main == Ended && code != API_EVENT_MAIN_DISCONNECTED && ended < connections) {
                    // The next connection's first report: its sessions start afresh.
                    main = Connecting;
                    std::fill(std::begin(up), std::end(up), false);
                    asked.clear();
                }
                if (main == Connecting && code == API_EVENT_MAIN_CONNECTED) {
                    main = Connected;
                } else if ((main == Connecting && code == API_EVENT_MAIN_CONNECT_FAILED) ||
                           (main == Connected && code == API_EVENT_MAIN_DISCONNECTED)) {
                    main = Ended;
                    ++ended;
                } else {
                    problem = "main report " + std::to_string(code) + " out of order";
                }
                break;
            case API_EVENT_LIVE_CONNECT_FAILED:
            case API_EVENT_SEARCH_CONNECT_FAILED:
            case API_EVENT_SETUP_CONNECT_FAILED:
                session = code == API_EVENT_LIVE_CONNECT_FAILED     ? Session::Live
                          : code == API_EVENT_SEARCH_CONNECT_FAILED ? Session::Search
                                                                    : Session::Setup;
                // A failure answers an open just as a success does, so each one needs an open of
                // its own.
                if (!answer({session}, &session)) {
                    problem = std::string("a ") + NameOf(session) + " connect failure nobody asked for";
                }
                up[int(session)] = false;
                break;
            case API_EVENT_SETUP_CONNECTED:
                if (main != Connected) {
                    problem = "setup connected while the site is not up";
                } else if (!answer({Session::Setup}, &session)) {
                    problem = "setup connected without being asked for";
                }
                up[int(Session::Setup)] = true;
                break;
            case API_EVENT_LIVE_DISCONNECTED:
            case API_EVENT_SEARCH_DISCONNECTED:
            case API_EVENT_SETUP_CLOSED:
            case API_EVENT_SETUP_CLOSED_BY_DVR:
                session = code == API_EVENT_LIVE_DISCONNECTED     ? Session::Live
                          : code == API_EVENT_SEARCH_DISCONNECTED ? Session::Search
                                                                  : Session::Setup;
                // The flag is cleared below, so a second end of the same session is flagged too
                // unless it came up again in between.
                if (!up[int(session)]) {
                    problem = std::string("the ") + NameOf(session) + " session ended (" + std::to_string(code) +
                              ") without being up";
                }
                up[int(session)] = false;
                break;
            default:
                // Any network event not handled above counts as a problem, so a new code has to be
                // added to this switch; MainReportsOutOfOrder skips such codes instead.
                problem = "report " + std::to_string(code) + " is never sent";
                break;
        }
        if (!problem.empty()) break;
    }
    if (problem.empty() && ended != connections) {
        problem = std::to_string(ended) + " of " + std::to_string(connections) + " connections ended";
    }
    if (problem.empty()) {
        return problem;
    }
    return problem + "; reports:" + Describe(steps);
}

// Call this before asking for the open: if the answer were recorded first, the check would take it
// for one nobody asked for.
void CallbackRecorder::noteOpen(Session session) { _opens.add({_records.size(), session}); }

std::string CallbackRecorder::reportsOutOfOrder(size_t connections) {
    // The notes first: each one's place is then among the records taken.
    const std::vector<OpenNote> opens = _opens.all();
    const std::vector<Captured> records = _records.all();
    return ReportsOutOfOrder(records, opens, connections);
}

bool CallbackRecorder::hasEvent(int32_t code) {
    for (int32_t c : events()) {
        if (c == code) {
            return true;
        }
    }
    return false;
}

// Both lists go together, because the notes' positions count the records and mean nothing without
// them.
void CallbackRecorder::clear() {
    _records.clear();
    _opens.clear();
}

bool CallbackRecorder::waitFor(const std::function<bool(const std::vector<Captured>&)>& predicate,
                               std::chrono::milliseconds timeout) {
    return _records.waitFor(predicate, timeout);
}

bool CallbackRecorder::waitForType(int32_t type, size_t n, std::chrono::milliseconds timeout) {
    return _records.waitForCount(n, OfType(type), timeout);
}

bool CallbackRecorder::waitForEvent(int32_t code, std::chrono::milliseconds timeout) {
    return _records.waitForCount(
        1,
        [code](const Captured& c) {
            return c.type == API_CALLBACK_NETWORK_EVENT && c.as<_CallbackItem_NetworkEvent>().nEventCode == code;
        },
        timeout);
}

void CallbackRecorder::setHook(std::function<void(const Captured&)> hook) { _records.setHook(std::move(hook)); }

// Counts the process's threads by name. Linux lists each thread as a directory under
// /proc/self/task, with its name in the file comm.
std::map<std::string, int> ThreadNames() {
    std::map<std::string, int> names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        // Skips the entries "." and "..", which are not threads.
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // A thread can end between the listing and the reading; its file then gives no line and it
        // is not counted.
        if (std::getline(comm, name)) {
            ++names[name];
        }
    }
    closedir(dir);
    return names;
}

// The first three names are exactly 15 characters long, the most that Linux keeps, so a longer
// name in the client appears cut like this. The last test matches only names that begin with
// "decoder ", which is why "audio decoder" is named separately.
bool IsClientThreadName(const std::string& name) {
    return name == "LiveClientCmdCo" || name == "SearchClientCmd" || name == "SetupClientCmdC" ||
           name == "audio decoder" || name.rfind("decoder ", 0) == 0;
}

// Adds up threads, not names: two threads called "decoder 1" count as two.
int ClientThreadCount() {
    int count = 0;
    for (const auto& [name, n] : ThreadNames()) {
        if (IsClientThreadName(name)) {
            count += n;
        }
    }
    return count;
}

bool WaitNoClientThreads(std::chrono::milliseconds timeout) {
    // A joined thread may linger in the task list for a moment while the
    // kernel reaps it; nothing signals that, so it is polled.
    return test_support::Eventually([] { return ClientThreadCount() == 0; }, timeout);
}

}  // namespace testutil
