#pragma once

// Every DVR family's simulated DVR as the contract suites and the hostile
// DVR test start it: at its worst (it answers at once, sends as fast as the
// client reads and splits its writes at arbitrary bytes), showing the
// family's live pictures, and holding a recording when one is asked for. The
// suites run through the client function set; this file knows how each
// simulated DVR is set up and read. There is one adapter for every family of
// the family list (DIRALibrary/src/DIRAFamilies/FamilyList.h), which gives
// its name and model.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace familydvr {

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
};

enum class Codec { Jpeg, H264, Mpeg4, Cubic };

// One live channel of the DVR: what it sends and how the picture looks.
struct LiveChannel {
    unsigned channel = 0;
    Codec codec = Codec::Jpeg;
    int width = 0, height = 0;
    Colour colour;
};

// A channel recorded without a break from `from` up to `to` (seconds of the
// DVR's own clock, its calendar time read as UTC), perSecond frames in every
// second. With secondsApart above 1 the DVR keeps key frames only, as many a
// CCTV recorder does: perSecond of them in every secondsApart-th second from
// `from` (a divisor of an hour keeps them on whole hours and minutes).
struct Recording {
    int64_t from = 0, to = 0;
    unsigned perSecond = 0, channel = 0;
    unsigned secondsApart = 1;
    // The channels channel .. channel + channels - 1 hold the same recording.
    unsigned channels = 1;
    // Above 0: the first frame of every keyEvery-th second from `from` is a
    // key frame and the frames up to the next one depend on it, as a
    // recorder's groups of pictures do (0: every frame is a key frame). A
    // DVR's seek lands on a key frame where its protocol lets it.
    unsigned keyEvery = 0;
    // What the protocol leaves the DVR free to choose (the order of a
    // second's frames across channels, the frame a seek answers with, the
    // timing of its answers) is drawn from this seed.
    uint32_t seed = 0;
    // Whether the DVR paces its own sending at the play's speed (at twice
    // it) or sends as fast as it is read is drawn from the seed too, where
    // the family's DVR can pace. Off: as fast as it is read, for the rows
    // whose plays would cost a paced DVR much time.
    bool mayPace = false;
};

// A seed for a simulated DVR's free choices: the test run's random seed
// (--gtest_random_seed, which a shuffled run prints), the test's name and a
// count of the seeds the test has drawn, so that a failing test replays alone
// with the run's seed.
uint32_t DrawSeed();

// What a test asks of the DVR.
struct DvrSetup {
    std::optional<Recording> recording{};
    // The DVR refuses the login (the client is given a wrong password).
    bool refuseLogin = false;
    // The DVR accepts connections and never answers.
    bool silent = false;
    // The DVR ignores pause and flow control: once live pictures or a play
    // are asked for, it sends frames on floodChannels channels as fast as
    // the client reads, whatever the client asks afterwards.
    bool flood = false;
    unsigned floodChannels = 4;
    // The ports the client reaches the DVR on, in the order of ports(), when
    // a relay stands in front of it (empty: the DVR's own). A DVR that tells
    // the client its other ports tells these.
    std::vector<uint16_t> reachedAt{};
};

// A running simulated DVR of some family.
class SimulatedDvr {
public:
    virtual ~SimulatedDvr() = default;
    virtual uint16_t port() const = 0;
    // Every port the DVR listens on, port() first (FamilyDvr::ports of them).
    virtual std::vector<uint16_t> ports() const = 0;
    // What the client did that the DVR refused.
    virtual std::vector<std::string> faults() const = 0;
    // Waits until every connection the client opened is closed.
    virtual bool waitForClosed(std::chrono::milliseconds timeout) const = 0;
    // The PTZ and preset requests the DVR took, in arrival order, each in a
    // short form of its fields.
    virtual std::vector<std::string> ptzRequests() const = 0;
    // The speed each play request the DVR took carried, in arrival order, as
    // the protocol's number; none where the requests carry no speed.
    virtual std::vector<int64_t> playSpeeds() const = 0;
    // The DVR goes away: every connection is closed and no new one is taken.
    virtual void stop() = 0;
};

// What a suite needs to know of a family's DVR.
struct FamilyDvr {
    const char* name;
    int model;
    // How many ports the DVR listens on, and whether the client finds the
    // others by counting up from the first (a relay must listen alike).
    size_t ports = 1;
    bool consecutivePorts = false;
    // The channels the DVR shows live.
    std::vector<LiveChannel> live;
    std::function<std::unique_ptr<SimulatedDvr>(const DvrSetup&)> start;
    // Process-wide settings a family's client needs while it runs, and their
    // undoing (the time limits' too).
    std::function<void()> setUp;
    std::function<void()> tearDown;
    // Shortens the family's time limits, so that a silent DVR is given up soon.
    std::function<void()> shortenLimits;
    // Sets every time limit of the family, its keep-alive's too, to about
    // limitMs or a share of it, in proportion to the protocol's: whatever the
    // DVR does, each wait ends within limitMs.
    std::function<void(uint32_t limitMs)> limitTo;
    // Lowers the bounds of the family's buffers to a few MiB (true), so that
    // a flood fills them soon, or puts the family's own back (false).
    std::function<void(bool)> smallBuffers;
};

inline void PrintTo(const FamilyDvr& family, std::ostream* out) { *out << family.name; }

FamilyDvr Harbex();
FamilyDvr VeltroH();
FamilyDvr VeltroT();
FamilyDvr Pravik();
FamilyDvr Legacy();
// The family of that name in the family list; none when it has no adapter
// here (yet).
std::optional<FamilyDvr> Named(const std::string& name);
// The back-ends of the family list that none of these families (by name) is
// served by, comma-separated; empty when each has one. A contract suite's
// table checks with it that a new back-end has its row.
std::string BackEndsMissingFrom(const std::vector<std::string>& families);

}  // namespace familydvr
