// Runs the client core end to end against the simulated VeltroH DVR on
// 127.0.0.1: connect, live pictures per channel, the recording calendar of a
// month and a day, a few seconds of playback, then disconnect.
//   dvr_core_demo [--seconds N]   (N: seconds of live pictures, 1-60, default 5)
// The DVR's user, password and credential key are made up at random for the
// run and handed to both sides in-process.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Deadline.h"
#include "basekit/thread/Mutex.h"
#include "simulators/VideoEncoder.h"
#include "simulators/veltroh/VeltroHPeer.h"

namespace {

// Limit of each wait for an answer from the client. The failure messages spell out "10 s", so they
// have to change along with it.
constexpr auto kWait = std::chrono::seconds(10);

// What is kept per channel: the size of the latest picture and how many have arrived.
struct Picture {
    int width = 0;
    int height = 0;
    uint64_t count = 0;
};

struct Stamp {
    _DVR_SYSTEMTIME time{};
    // Tells a time that was taken from the all-zero start value.
    bool set = false;
};

// What the client's callback has delivered; filled on the client's threads.
class Collector {
public:
    // The context must be the Collector given to OpenApi_SetCallback, as it is cast back without a
    // check.
    static void Callback(_APICallbackItem* item, void* context) { static_cast<Collector*>(context)->take(item); }

    // Waits until pred holds (called under the lock) or the time-out passes.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        // One deadline covers the whole loop, so broadcasts that leave pred false do not start the
        // time anew.
        const Deadline deadline(static_cast<uint32_t>(timeout.count()));
        LocalMutex lock(m_mutex);
        while (!pred()) {
            if (!deadline.Wait(m_mutex, m_changed)) return false;
        }
        return true;
    }
    bool waitForEvent(int code) {
        // Searches all events since the start, as the list is never cleared; an event that came
        // before the call therefore satisfies it at once.
        return waitFor([&] { return std::count(events.begin(), events.end(), code) > 0; }, kWait);
    }
    // Drops only the pictures and their time stamps. Events, site descriptions and calendar
    // records stay, since other steps look back at them.
    void resetPictures() {
        LocalMutex lock(m_mutex);
        live.clear();
        recorded.clear();
        first = {};
        last = {};
    }
    Mutex& mutex() { return m_mutex; }

    // Guarded by mutex().
    std::vector<int> events;
    // The live and the search session both append here, which is why showCalendar() waits for the
    // list to grow and not just to be non-empty.
    std::vector<_CallbackItem_SiteInfo> sites;
    std::vector<_CallbackItem_SearchStateDay> dayRecords;
    std::vector<_CallbackItem_SearchStateMin> minuteRecords;
    std::vector<int> pauseReasons;
    std::map<int, Picture> live;
    std::map<int, Picture> recorded;
    Stamp first, last;

private:
    // Items are stored by value, so nothing here points into the client's memory after the
    // callback returns. The type in _resType decides which struct the item is cast to.
    void take(_APICallbackItem* item) {
        LocalMutex lock(m_mutex);
        switch (item->_resType) {
            case API_CALLBACK_NETWORK_EVENT:
                events.push_back(static_cast<_CallbackItem_NetworkEvent*>(item)->nEventCode);
                break;
            case API_CALLBACK_SITE_INFO:
                sites.push_back(*static_cast<_CallbackItem_SiteInfo*>(item));
                break;
            case API_CALLBACK_SEARCH_STATE_DAY:
                dayRecords.push_back(*static_cast<_CallbackItem_SearchStateDay*>(item));
                break;
            case API_CALLBACK_SEARCH_STATE_MIN:
                minuteRecords.push_back(*static_cast<_CallbackItem_SearchStateMin*>(item));
                break;
            case API_CALLBACK_SEARCH_PAUSE_REASON:
                pauseReasons.push_back(static_cast<_CallbackItem_SearchPauseReason*>(item)->nReason);
                break;
            case API_CALLBACK_VIDEO_FRAME: {
                const auto* frame = static_cast<_CallbackItem_VideoFrame*>(item);
                const bool isRecorded = frame->stTime.wYear != 0;  // live pictures carry no time
                Picture& p = (isRecorded ? recorded : live)[frame->nChannel];
                p.width = frame->nWidth;
                p.height = frame->nHeight;
                ++p.count;
                if (isRecorded) {
                    // The first stamp is kept until the next resetPictures(), while the last one
                    // is overwritten by each recorded picture.
                    if (!first.set) first = {frame->stTime, true};
                    last = {frame->stTime, true};
                }
                break;
            }
            default:
                break;  // relay lists and the like are not shown here
        }
        // Sent for ignored items too; waiters test their condition again, so a needless wake-up
        // changes nothing.
        m_changed.broadcast();
    }

    Mutex m_mutex;
    Condition m_changed{&m_mutex};
};

// A short H.264 clip of moving grey bars; empty when no encoder is available.
std::vector<std::vector<uint8_t>> makeClip(int width, int height, int frames) {
    std::vector<std::vector<uint8_t>> packets;
    peer::VideoEncoder encoder({.width = width, .height = height, .gop = 10});
    if (!encoder.ok()) return packets;
    for (int i = 0; i < frames; ++i) {
        auto coded = encoder.encode([&](peer::YuvPicture& picture) {
            for (int x = 0; x < width; x += 2) {  // a bar's edge is never odd
                // Bars are 8 pixels wide and move 4 to the left per frame: in frame 0 the bright
                // bar starts at x = 8, in frame 1 at x = 4. After four frames the picture repeats.
                const uint8_t luma = ((x + 4 * i) / 8) % 2 ? 200 : 60;
                // Both chroma values at 128 are neutral, which makes the bars grey.
                picture.fill(x, 0, 2, height, {luma, 128, 128});
            }
        });
        for (auto& packet : coded) packets.push_back(std::move(packet));
    }
    // The encoder may still hold back frames after the last encode() call; finish() hands out the
    // packets left over, which belong at the end of the clip.
    for (auto& packet : encoder.finish()) packets.push_back(std::move(packet));
    return packets;
}

std::string randomHex(std::random_device& rd, size_t bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes; ++i) {
        // Each byte becomes two digits, high half first: 0xA7 gives "a7", and 8 bytes give 16
        // characters.
        const unsigned b = rd() & 0xFF;
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

std::string timeText(const _DVR_SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// Recorded minutes of one channel as "hh:mm-hh:mm" ranges.
std::string minuteRanges(const uint8_t* minutes) {
    // The caller must pass a pointer to this many bytes, one per minute, where any value but 0
    // means recorded.
    constexpr int kMinutes = static_cast<int>(DIRA_MINUTES_PER_DAY);
    std::string text;
    // The loop has no step of its own: m moves on by one over an empty minute and by a whole run
    // over recorded ones.
    for (int m = 0; m < kMinutes;) {
        if (minutes[m] == 0) {
            ++m;
            continue;
        }
        const int begin = m;
        while (m < kMinutes && minutes[m] != 0) ++m;
        char range[32];
        // m is now one past the run, so the end shown is the last recorded minute: minutes 600 to
        // 659 print as "10:00-10:59". Every range after the first gets a leading blank.
        std::snprintf(range, sizeof(range), "%s%02d:%02d-%02d:%02d", text.empty() ? "" : " ", begin / 60, begin % 60,
                      (m - 1) / 60, (m - 1) % 60);
        text += range;
    }
    return text;
}

// Returns false in every case, so a step can report and give up in a single return statement.
bool failed(const char* what) {
    std::printf("FAILED: %s\n", what);
    return false;
}

// Stops the client and the DVR however the run ends.
struct Teardown {
    peer::VeltroHPeer* dvr = nullptr;
    bool clientUp = false;
    ~Teardown() {
        // The client goes first, while the DVR and the Collector that its callback uses still
        // exist.
        if (clientUp) OpenApi_Destroy();
        if (dvr != nullptr) dvr->stop();
        VrH::ClearCredentialKeyOverride();
    }
};

// The day the DVR holds recordings of, and the live channels shown.
constexpr uint8_t kDay = 14;
constexpr int kYear = 2015, kMonth = 3;
// showLive() builds its channel mask from this list, but its "live: channels 0, 1, 3" line is
// fixed text and has to be kept in step.
constexpr int kLiveChannels[] = {0, 1, 3};

using Clips = std::array<std::vector<std::vector<uint8_t>>, 4>;

// Clips per channel, of different sizes so the lines can be told apart.
bool makeClips(Clips& clips) {
    // The widths are even because makeClip() paints columns two pixels wide.
    const std::array<std::pair<int, int>, 4> sizes = {{{176, 144}, {160, 96}, {128, 96}, {96, 64}}};
    for (size_t c = 0; c < clips.size(); ++c) {
        clips[c] = makeClip(sizes[c].first, sizes[c].second, 20);
        // A single empty clip ends the run, since the frame function in dvrConfig() takes an index
        // modulo the clip's size and needs at least one packet.
        if (clips[c].empty()) return failed("no H.264 encoder (libx264) in libavcodec to make the DVR's video");
    }
    return true;
}

// A model-6 DVR of four channels that sends the clips live and holds
// recordings on kDay: 10:00-11:00 on channels 0 and 1, 14:00-14:30 on 0.
peer::VeltroHPeerConfig dvrConfig(const std::string& user, const std::string& password, const VrH::CredentialKey& key,
                                  const Clips& clips) {
    peer::VeltroHPeerConfig config;
    config.dialect = peer::VeltroHDialect::Model6;
    config.user = user;
    config.password = password;
    // The client's side gets the same key through SetCredentialKeyOverride() in run().
    std::copy(key.begin(), key.end(), config.credentialKey.begin());
    config.channels = {{"Door", true}, {"Yard", false}, {"Hall", false}, {"Gate", false}};
    // The key is year, month and 00, here 20150300, and day d is bit d - 1. Days 12 and 14 set
    // bits 11 and 13, which makes 0x2800; only day 14 also gets minute tables below.
    config.monthDayMasks[kYear * 10000 + kMonth * 100] = (1u << (12 - 1)) | (1u << (kDay - 1));
    for (uint8_t channel : {0, 1}) {
        peer::VeltroHDayTable table;
        table.channel = channel;
        // Minutes count from midnight and the end is exclusive: 10:00-11:00 fills 600 to 659.
        std::fill(table.minutes.begin() + 10 * 60, table.minutes.begin() + 11 * 60, 1);
        if (channel == 0) std::fill(table.minutes.begin() + 14 * 60, table.minutes.begin() + 14 * 60 + 30, 1);
        // Here the key includes the day, 20150314, and each of the two channels adds a table of
        // its own under it.
        config.dayTables[kYear * 10000 + kMonth * 100 + kDay].push_back(table);
    }
    config.streaming.live = peer::VeltroHLiveVideo::H264;
    // 40 ms per frame is 25 pictures a second, so 1500 frames span 60 s.
    config.streaming.frameInterval = std::chrono::milliseconds(40);
    config.streaming.framesPerFile = 1500;
    config.streaming.files = 2;
    // The clips are captured by reference and not copied, so they must outlive the config and the
    // DVR built from it; run() declares them first for that reason.
    config.streaming.frame = [&clips](uint8_t channel, uint32_t index, bool) {
        const auto& clip = clips[channel % clips.size()];
        // Wraps around so that a short clip plays endlessly: with 20 packets, index 23 gives
        // packet 3.
        return clip[index % clip.size()];
    };
    return config;
}

bool connectClient(Collector& seen, Teardown& teardown, const peer::VeltroHPeer& dvr, const std::string& user,
                   const std::string& password) {
    OpenApi_Create();
    // Set right after creation, so that Teardown destroys the client even if connecting fails.
    teardown.clientUp = true;
    std::printf("client %s\n", OpenApi_GetVersion());
    // Registered before connecting, so that the connected event waited for below cannot slip by.
    OpenApi_SetCallback(&Collector::Callback, &seen);
    OpenApi_Connect(DIRA_MODEL_VELTROH_ENC, "127.0.0.1", dvr.port(), user.c_str(), password.c_str());
    if (!seen.waitForEvent(API_EVENT_MAIN_CONNECTED)) return failed("no connected event within 10 s");
    std::printf("connected\n");
    return true;
}

// The live session: the site description, then liveSeconds of pictures.
bool showLive(Collector& seen, int liveSeconds) {
    OpenApi_OpenLive(1);
    if (!seen.waitFor([&] { return !seen.sites.empty(); }, kWait)) {
        return failed("no live site description within 10 s");
    }
    {
        LocalMutex lock(seen.mutex());
        const auto& site = seen.sites.back();
        std::printf("site: %d channels, %d relays, search %s, PTZ %s\n", site.dwChannelCount, site.dwRelayCount,
                    site.bSearchAuth ? "yes" : "no", site.bPTZAuth ? "yes" : "no");
        // Lists no more than 128 channels, whatever count the site reports.
        for (int c = 0; c < std::min(site.dwChannelCount, 128); ++c) {
            // The precision stops printing at the end of the name field, even if the name fills it
            // without a terminating zero.
            std::printf("  channel %d: %.*s%s\n", c, static_cast<int>(sizeof(site.Channels[c].szName)),
                        site.Channels[c].szName, site.Channels[c].bPTZ ? " (PTZ)" : "");
        }
    }
    unsigned mask = 0;
    // Channels 0, 1 and 3 give binary 1011, or 0xB.
    for (int c : kLiveChannels) mask |= 1u << c;
    OpenApi_SetChannelMask(0, mask, 1);
    std::printf("live: channels 0, 1, 3 for %d s\n", liveSeconds);
    // A condition that never holds turns the wait into a pause, during which the callback goes on
    // collecting pictures.
    seen.waitFor([] { return false; }, std::chrono::seconds(liveSeconds));
    // On a loaded machine the first picture may come later than that: it is
    // waited for, within the limit.
    seen.waitFor([&] { return !seen.live.empty(); }, kWait);
    OpenApi_CloseLive();
    // Locked only after the call into the client, whose callback needs the same mutex.
    LocalMutex lock(seen.mutex());
    for (int c : kLiveChannels) {
        // A channel that delivered nothing shows as 0x0 with 0 pictures; the step fails only if
        // all of them stayed empty.
        const Picture p = seen.live.count(c) ? seen.live.at(c) : Picture{};
        std::printf("  channel %d: %dx%d, %llu pictures\n", c, p.width, p.height,
                    static_cast<unsigned long long>(p.count));
    }
    return seen.live.empty() ? failed("no live pictures") : true;
}

// The search session's calendar: the record days of the month, then the
// recorded minutes of kDay.
bool showCalendar(Collector& seen) {
    const size_t sitesBefore = seen.sites.size();
    OpenApi_OpenSearch();
    if (!seen.waitFor([&] { return seen.sites.size() > sitesBefore; }, kWait)) {
        return failed("no search site description within 10 s");
    }
    OpenApi_RequestRecordDay(kYear, kMonth);
    if (!seen.waitFor([&] { return !seen.dayRecords.empty(); }, kWait)) return failed("no record days within 10 s");
    {
        LocalMutex lock(seen.mutex());
        const auto& days = seen.dayRecords.back();
        std::string list;
        for (int d = 1; d <= 31; ++d) {
            // Same layout as the mask in dvrConfig(): 0x2800 lists days 12 and 14.
            if ((days.dwDayMask & (1u << (d - 1))) == 0) continue;
            list += ' ';
            list += std::to_string(d);
        }
        std::printf("record days of %04u-%02u:%s\n", days.wYear, days.byMonth, list.empty() ? " none" : list.c_str());
    }
    OpenApi_RequestRecordMinute(kYear, kMonth, kDay);
    if (!seen.waitFor([&] { return !seen.minuteRecords.empty(); }, kWait)) {
        return failed("no record minutes within 10 s");
    }
    LocalMutex lock(seen.mutex());
    const auto& day = seen.minuteRecords.back();
    std::printf("recorded minutes of %04u-%02u-%02u:\n", day.wYear, day.byMonth, day.byDay);
    for (int c = 0; c < _CallbackItem_SearchStateMin::kChannels; ++c) {
        // byMinutes holds the channels one after another, a full day each, so channel 1 starts
        // DIRA_MINUTES_PER_DAY bytes in. Channels without recordings give an empty text and are
        // left out.
        const std::string ranges = minuteRanges(day.byMinutes + static_cast<size_t>(c) * DIRA_MINUTES_PER_DAY);
        if (!ranges.empty()) std::printf("  channel %d: %s\n", c, ranges.c_str());
    }
    return true;
}

// Three seconds of channel 0 played from 10:20:30 of kDay.
bool showPlayback(Collector& seen) {
    // Clears the live pictures and any older stamps, so the count and times below come from the
    // playback alone.
    seen.resetPictures();
    OpenApi_SetSearchMask(0, 0x1);
    // The target lies inside the 10:00-11:00 recording that dvrConfig() gives channel 0.
    OpenApi_SearchJump(kYear, kMonth, kDay, 10, 20, 30);
    // The arrival of a pause reason is what this step takes as the answer to the jump.
    if (!seen.waitFor([&] { return !seen.pauseReasons.empty(); }, kWait)) {
        return failed("jump not confirmed within 10 s");
    }
    OpenApi_PlayCommand(1, nullptr);
    seen.waitFor([] { return false; }, std::chrono::seconds(3));
    seen.waitFor([&] { return !seen.recorded.empty(); }, kWait);
    OpenApi_PlayCommand(0, nullptr);
    LocalMutex lock(seen.mutex());
    uint64_t total = 0;
    for (const auto& [channel, p] : seen.recorded) total += p.count;
    std::printf("playback 3 s from 10:20:30: %llu pictures\n", static_cast<unsigned long long>(total));
    if (total == 0) return failed("no recorded pictures");
    // Both stamps are set here: take() fills them under the same lock that counts a recorded
    // picture, and total is above 0.
    std::printf("  first %s, last %s\n", timeText(seen.first.time).c_str(), timeText(seen.last.time).c_str());
    return true;
}

bool disconnectClient(Collector& seen, Teardown& teardown, peer::VeltroHPeer& dvr) {
    OpenApi_Disconnect();
    if (!seen.waitForEvent(API_EVENT_MAIN_DISCONNECTED)) return failed("no disconnected event within 10 s");
    std::printf("disconnected\n");
    OpenApi_Destroy();
    // Keeps Teardown from destroying the client a second time.
    teardown.clientUp = false;
    dvr.stop();
    // Faults are only printed; they do not change the result of the run.
    const auto faults = dvr.faults();
    std::printf("DVR stopped, %zu faults\n", faults.size());
    for (const auto& text : faults) std::printf("  fault: %s\n", text.c_str());
    return true;
}

int run(int liveSeconds) {
    Clips clips;
    if (!makeClips(clips)) return 1;

    std::random_device rd;
    VrH::CredentialKey key{};
    for (auto& b : key) b = static_cast<uint8_t>(rd() & 0xFF);
    const std::string user = "demo";
    const std::string password = randomHex(rd, 8);
    const peer::VeltroHPeerConfig config = dvrConfig(user, password, key, clips);
    // Installed before the client exists. If it is refused, nothing has been started yet and a
    // plain return is enough.
    if (!VrH::SetCredentialKeyOverride(key.data(), key.size())) {
        failed("credential key not accepted");
        return 1;
    }

    peer::VeltroHPeer dvr(config);
    Collector seen;     // outlives the client, whose threads call into it
    Teardown teardown;  // runs before dvr and seen go
    teardown.dvr = &dvr;
    dvr.start();
    std::printf("simulated DVR on 127.0.0.1:%u, user %s\n", dvr.port(), user.c_str());

    // The order matters and the first failure skips the rest: playback uses the search session
    // that showCalendar() opened, and Teardown cleans up whatever is still running.
    const bool ok = connectClient(seen, teardown, dvr, user, password) && showLive(seen, liveSeconds) &&
                    showCalendar(seen) && showPlayback(seen) && disconnectClient(seen, teardown, dvr);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A trailing "--seconds" without a value falls through to the usage message.
        if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            // Refuses text without digits and text with a tail such as "5x". A number too large
            // for long comes back as the largest long and fails the range test.
            if (end == argv[i] || *end != '\0' || value < 1 || value > 60) {
                std::fprintf(stderr, "--seconds takes 1 to 60\n");
                return 2;
            }
            seconds = static_cast<int>(value);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
            return 2;
        }
    }
    // The core's own console lines (protocol chatter) stay out of the report.
    setConsoleSink(&discardConsoleLine);
    return run(seconds);
}
