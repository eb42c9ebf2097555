// The planner and the verdict on each answer, without sockets, against a
// model DVR that mixes honest answers with the quirks of unusual ones at
// random: the frame asked from, an older frame of the channel, stamps a
// second off or an hour off, holes in the recording, answers that come after
// the play they answer was replaced. Whatever the mix, no picture is shown
// twice in a play, none against the play's direction, each channel shows
// most of its recorded seconds, and each picture costs a bounded number of
// requests; against the honest model every frame is shown once, in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexSearch.h"
#include "simulators/WireBytes.h"

using namespace Harbex;

namespace play_model {
namespace {

constexpr uint32_t kFrom = 1709287200;  // 2024-03-01 10:00:00 UTC

struct Quirks {
    double askedFrame = 0;  // share of frame requests answered with the frame asked from
    double olderFrame = 0;  // share answered with the channel's frame 1-2 s behind
    double late = 0;        // share of requests whose answer comes after a new play
    bool skewed = false;    // one channel's frame of each second stamped a second off
    bool farStamp = false;  // one frame stamped an hour ahead
    unsigned holeFrom = 0;  // a hole in every channel from that second (0: none)
    unsigned holeSeconds = 0;
};

struct Frame {
    unsigned channel;
    uint32_t second;  // its true second
    unsigned place;
    uint32_t stamp;
    uint32_t reference;
};

// A DVR's recording of some channels, answered frame by frame in its order
// (second, channel, place), either way.
class ModelDvr {
public:
    ModelDvr(std::mt19937& random, unsigned channels, unsigned seconds, const Quirks& quirks)
        : m_random(random), m_quirks(quirks) {
        std::vector<unsigned> perSecond(channels);
        for (unsigned& n : perSecond) n = std::uniform_int_distribution<unsigned>(1, 6)(random);
        const unsigned skewChannel = random() % channels;
        const int skew = random() % 2 == 0 ? 1 : -1;
        const unsigned skewPlace = random() % 6;
        const unsigned farSecond = 2 + random() % (seconds - 4);
        for (uint32_t second = 0; second < seconds; ++second) {
            if (quirks.holeFrom != 0 && second >= quirks.holeFrom && second < quirks.holeFrom + quirks.holeSeconds) {
                continue;
            }
            for (unsigned channel = 0; channel < channels; ++channel) {
                for (unsigned place = 0; place < perSecond[channel]; ++place) {
                    uint32_t stamp = kFrom + second;
                    if (quirks.skewed && channel == skewChannel && place == skewPlace && second > 0) stamp += skew;
                    if (quirks.farStamp && second == farSecond && place == perSecond[channel] / 2 && channel == 0) {
                        stamp += 3600;
                    }
                    m_frames.push_back(
                        {channel, kFrom + second, place, stamp, 1000u + static_cast<uint32_t>(m_frames.size())});
                }
            }
        }
    }

    const std::vector<Frame>& frames() const { return m_frames; }

    // The answer to a request: a frame (its index), or none for the end.
    std::optional<size_t> Answer(const SearchInfo& info) {
        const bool backward = info.direction == kBackward;
        const uint32_t word = static_cast<uint32_t>(wire::getLE<uint16_t>(info.record.data() + 28)) << 16 |
                              wire::getLE<uint16_t>(info.record.data() + 30);
        const auto asked = [&](size_t i) { return (word >> m_frames[i].channel & 1u) != 0; };
        const uint32_t reference = RecordReference(info.record);
        const auto own = std::find_if(m_frames.begin(), m_frames.end(), [&](const Frame& f) {
            return f.reference == reference && f.channel == RecordChannel(info.record);
        });
        if (reference != 0 && own != m_frames.end()) {
            const size_t at = static_cast<size_t>(own - m_frames.begin());
            std::uniform_real_distribution<double> share(0, 1);
            if (share(m_random) < m_quirks.askedFrame) return at;
            if (share(m_random) < m_quirks.olderFrame) {
                const uint32_t behind = 1 + m_random() % 2;
                const uint32_t second = backward ? own->second + behind : own->second - behind;
                // (Never one stamped off its second: sent again after a step
                // past it, it could not be told from a frame of the stamp.)
                for (size_t i = 0; i < m_frames.size(); ++i) {
                    if (m_frames[i].channel == own->channel && m_frames[i].second == second &&
                        m_frames[i].place == own->place && m_frames[i].stamp == second) {
                        return i;
                    }
                }
            }
            for (size_t step = 1; step <= m_frames.size(); ++step) {
                if (backward ? at < step : at + step >= m_frames.size()) return std::nullopt;
                const size_t i = backward ? at - step : at + step;
                if (asked(i)) return i;
            }
            return std::nullopt;
        }
        // A time: the first frame from it on in the play's direction.
        const uint32_t time = RecordTime(info.record);
        for (size_t k = 0; k < m_frames.size(); ++k) {
            const size_t i = backward ? m_frames.size() - 1 - k : k;
            if (asked(i) && (backward ? m_frames[i].second <= time : m_frames[i].second >= time)) return i;
        }
        return std::nullopt;
    }

private:
    std::mt19937& m_random;
    const Quirks m_quirks;
    std::vector<Frame> m_frames;
};

SearchRecord HeaderOf(const Frame& f) {
    SearchRecord header{};
    header[0] = static_cast<uint8_t>(f.channel);
    wire::putLE<uint32_t>(header.data() + 4, f.reference);
    wire::putLE<uint32_t>(header.data() + 12, f.stamp);
    wire::putLE<uint32_t>(header.data() + 16, kKeyMarkerKeyFrame);
    return header;
}

struct Played {
    std::vector<std::vector<size_t>> plays;  // the frames shown in each play, in order
    size_t requests = 0;
    bool ended = false;
};

// Plays the recording through, as the search thread does with the planner's
// commands and verdicts, the model DVR answering.
Played PlayThrough(ModelDvr& dvr, std::mt19937& random, unsigned channels, int direction, double late) {
    SearchPlanner planner;
    planner.SetTimeZone({});
    const uint32_t masks[] = {(1u << channels) - 1};
    planner.SetChannels(*SelectChannelGroup(ChannelSelection::FromWords(masks, 1)));
    const uint32_t last = dvr.frames().back().second;
    planner.SetTime(direction == kForward ? kFrom : last);
    planner.Play(direction, true, direction == kForward);
    Played run;
    run.plays.emplace_back();
    std::optional<size_t> held;
    std::optional<SearchCommandData> request;
    const auto show = [&](size_t frame) { run.plays.back().push_back(frame); };
    for (int turn = 0; turn < 200000 && !planner.Pending().empty(); ++turn) {
        const SearchCommandData command = planner.Next();
        if (command.command == SearchCommand::Request) {
            request = command;
            ++run.requests;
            if (std::uniform_real_distribution<double>(0, 1)(random) < late) {
                // The answer comes after the user paused and played on.
                planner.Pause();
                planner.Play(direction, true, direction == kForward);
                run.plays.emplace_back();
            }
            continue;
        }
        if (command.command != SearchCommand::Read || !request) continue;
        if (held && !planner.Current(request->play)) held.reset();
        const std::optional<size_t> answer = dvr.Answer(request->info);
        if (!answer) {
            if (held && planner.HeldShown(HeaderOf(dvr.frames()[*held]), request->play, false)) show(*held);
            held.reset();
            run.ended = planner.Ended(request->play) || run.ended;
            continue;
        }
        const SearchRecord header = HeaderOf(dvr.frames()[*answer]);
        if (!planner.Current(request->play)) {
            planner.KeepPlaying();
            continue;
        }
        const SearchPlanner::AnswerPlan plan = planner.PlanAnswer(header, *request);
        if (plan.heldConfirmed && held) {
            if (planner.HeldShown(HeaderOf(dvr.frames()[*held]), request->play, *plan.heldConfirmed)) show(*held);
            held.reset();
        }
        switch (plan.judgement) {
            case Judgement::Drop:
                planner.AnswerBehind(request->play, header);
                break;
            case Judgement::Hold:
                held = *answer;
                planner.FrameHeld(header, request->play);
                break;
            case Judgement::Show:
            case Judgement::ShowUnpaced:
                if (planner.FrameDelivered(header, request->play)) show(*answer);
                break;
        }
    }
    return run;
}

TEST(PlayModel, EveryMixOfQuirksKeepsEachPlayMovingOn) {
    // Seeds 1 to kSeeds, and further ones that once turned a play around:
    // older frames behind a step's time, a first frame stamped an hour
    // behind, a new play's first frame stamped early, a channel's first
    // frame shown in its place.
    constexpr unsigned kSeeds = 600;
    std::vector<unsigned> seeds(kSeeds);
    std::iota(seeds.begin(), seeds.end(), 1u);
    seeds.insert(seeds.end(), {731, 1248, 3134, 3261, 4568, 5646, 6132, 8304, 8598, 11019});
    for (const unsigned seed : seeds) {
        std::mt19937 random(seed);
        const bool honest = seed % 5 == 0;
        Quirks quirks;
        if (!honest) {
            std::uniform_real_distribution<double> share(0, 0.34);
            // Up to one answer in three of either kind, as the unusual DVRs
            // measured send them.
            const double wrong = share(random);
            const double asked = std::uniform_real_distribution<double>(0, 1)(random);
            if (random() % 4 != 0) quirks.askedFrame = wrong * asked;
            if (random() % 4 != 0) quirks.olderFrame = wrong * (1 - asked);
            if (random() % 3 == 0) quirks.late = share(random) / 8;
            quirks.skewed = random() % 2 == 0;
            quirks.farStamp = random() % 2 == 0;
            if (random() % 2 == 0) {
                quirks.holeFrom = 3 + random() % 8;
                quirks.holeSeconds = 1 + random() % 5;
            }
        }
        const unsigned channels = 1 + random() % 3;
        const unsigned seconds = 16 + random() % 8;
        const int direction = random() % 2 == 0 ? kForward : kBackward;
        ModelDvr dvr(random, channels, seconds, quirks);
        const Played run = PlayThrough(dvr, random, channels, direction, quirks.late);
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << (honest ? ", honest" : "") << ", direction " << direction << ", " << channels
                     << " channels, asked " << quirks.askedFrame << ", older " << quirks.olderFrame << ", late "
                     << quirks.late << (quirks.skewed ? ", skewed" : "") << (quirks.farStamp ? ", far" : "")
                     << ", hole " << quirks.holeSeconds);
        EXPECT_TRUE(run.ended) << "the play ran to the end of the recording";
        size_t pictures = 0;
        std::map<unsigned, std::set<uint32_t>> seen;  // seconds shown, by channel
        for (const std::vector<size_t>& play : run.plays) {
            std::set<size_t> once;
            std::map<unsigned, size_t> lastOf;
            for (const size_t frame : play) {
                const Frame& f = dvr.frames()[frame];
                EXPECT_TRUE(once.insert(frame).second) << "frame " << frame << " shown twice in a play";
                const auto last = lastOf.find(f.channel);
                if (last != lastOf.end()) {
                    EXPECT_TRUE(direction == kForward ? frame > last->second : frame < last->second)
                        << "frame " << frame << " after " << last->second << " against the play's direction";
                }
                lastOf[f.channel] = frame;
                seen[f.channel].insert(f.second);
            }
            pictures += play.size();
        }
        std::map<unsigned, std::set<uint32_t>> recorded;
        for (const Frame& f : dvr.frames()) recorded[f.channel].insert(f.second);
        for (const auto& [channel, all] : recorded) {
            EXPECT_GE(seen[channel].size() * 4, all.size() * 3)
                << "channel " << channel << ": " << seen[channel].size() << " of " << all.size() << " seconds";
        }
        EXPECT_LE(run.requests, 4 * pictures + 8) << run.requests << " requests for " << pictures << " pictures";
        if (honest) {
            ASSERT_EQ(run.plays.size(), 1u);
            std::vector<size_t> expected(dvr.frames().size());
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = direction == kForward ? i : expected.size() - 1 - i;
            EXPECT_EQ(run.plays[0], expected) << "every frame once, in the DVR's order";
        }
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace play_model
