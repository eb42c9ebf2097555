// The planner and the verdict on each answer, without sockets, against a
// model DVR that draws from a seed what a DVR is free to choose (the order of
// a second's frames across channels, what a seek answers with (backward,
// when honest: the first or the last frame of its second, which the play
// reads on forward), how a backward request carrying a frame's own header is
// read) and, unless it is
// honest, mixes in the quirks of unusual DVRs: the frame asked from, an older
// frame of the channel (either in runs of up to three answers), stamps a
// second off, runs of frames stamped far off, frames at a slot's edge stamped
// across it, answers that come after the play they answer was replaced;
// holes in the recording either way. The recording crosses a slot's edge,
// where the DVR answers with a move-on; at times it holds 16 channels sent
// channel by channel.
// Whatever the draw: no picture is shown twice in a play; each channel's
// pictures follow the recording's order (a play's run-up up to where it goes
// on, and a frame a quirky answer brought, excepted); every frame from where
// a play goes on is paced unless its stamp is off, and only the run-up comes
// at once; each channel shows every recorded second but the second a quirky
// answer brought on that channel; and each quirky answer or frame stamped off
// costs a bounded number of requests more than the same draws against the
// DVR with its quirks off. Against the honest model every frame is shown once, paced, in the
// recording's order of its channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexSearch.h"
#include "simulators/WireBytes.h"

using namespace Harbex;

namespace play_model {
namespace {

// 2024-03-01 10:00:00 UTC: a ten-minute boundary, which the recordings cross.
constexpr uint32_t kBoundary = 1709287200;
// The DVR's slot of a second: it answers a request for the frame after the
// last one of a slot with a move-on.
uint32_t SlotOf(uint32_t second) { return second / 600; }

// What a DVR is free to choose.
enum class Order { ByChannel, InTurn, Mixed };
struct Choices {
    Order order = Order::ByChannel;
    bool seekToKey = false;           // a time (forward) answered with the key frame at or before its frame
    bool playSeeksKey = false;        // a forward play's request answered with the key frame at or before its frame
    bool backwardFromIt = false;      // a backward request with a frame's header answered with it, then the one before
    bool backwardSeeksFirst = false;  // a backward time answered with the first frame of its second, not the last
    double slow = 0;                  // share of answers that come once the frames held are due
};

struct Quirks {
    double askedFrame = 0;  // share of frame requests answered with the frame asked from
    double olderFrame = 0;  // share answered with the channel's frame 1-2 s behind
    unsigned runOf = 1;     // a quirky answer comes in runs of up to this many
    double late = 0;        // share of requests whose answer comes after a pause and a new play
    bool skewed = false;    // one channel's frame of each second stamped a second off
    int64_t farBy = 0;      // a run of frames of one channel stamped this far off their second (0: none)
    unsigned farRun = 1;
    unsigned edgeRun = 0;  // frames of one channel at the slot's edge stamped across it (0: none)
};

// What the DVR answers a request with.
struct Reply {
    enum Kind { Frame, MoveOn, End } kind = End;
    size_t frame = 0;
};

struct Frame {
    unsigned channel;
    uint32_t second;  // its true second
    unsigned place;
    uint32_t stamp;
    uint32_t reference;
    bool key;
};

// A DVR's recording of some channels, answered frame by frame in its order
// (second, then the drawn order of the second's frames), either way.
class ModelDvr {
public:
    ModelDvr(std::mt19937& random, uint32_t from, unsigned channels, unsigned seconds, const Choices& choices,
             const Quirks& quirks, unsigned holeFrom, unsigned holeSeconds)
        : m_random(random), m_choices(choices), m_quirks(quirks) {
        std::vector<unsigned> perSecond(channels);
        for (unsigned& n : perSecond) n = std::uniform_int_distribution<unsigned>(1, 6)(random);
        const unsigned keyEvery = 1 + random() % 4;
        const unsigned skewChannel = random() % channels;
        const int skew = random() % 2 == 0 ? 1 : -1;
        const unsigned skewPlace = random() % 6;
        const unsigned farSecond = 2 + random() % (seconds - 4);
        const unsigned farChannel = random() % channels;
        const unsigned edgeChannel = random() % channels;
        for (uint32_t second = 0; second < seconds; ++second) {
            if (holeSeconds != 0 && second >= holeFrom && second < holeFrom + holeSeconds) continue;
            std::vector<Frame> frames;
            const uint32_t at = from + second;
            for (unsigned channel = 0; channel < channels; ++channel) {
                const unsigned n = perSecond[channel];
                for (unsigned place = 0; place < n; ++place) {
                    uint32_t stamp = at;
                    if (quirks.skewed && channel == skewChannel && place == skewPlace && second > 0) stamp += skew;
                    const unsigned farPlace = n / 2;
                    if (quirks.farBy != 0 && second == farSecond && channel == farChannel && place >= farPlace &&
                        place < farPlace + quirks.farRun) {
                        stamp = static_cast<uint32_t>(stamp + quirks.farBy);
                    }
                    // The last frames of a slot stamped with the next slot's
                    // first second, the first frames of a slot with the last
                    // second of the one before: fewer than half the second's.
                    const unsigned edgeRun = std::min(quirks.edgeRun, (n - 1) / 2);
                    if (channel == edgeChannel && SlotOf(at + 1) != SlotOf(at) && place + edgeRun >= n) {
                        stamp = at + 1;
                    }
                    if (channel == edgeChannel && SlotOf(at - 1) != SlotOf(at) && place < edgeRun) {
                        stamp = at - 1;
                    }
                    frames.push_back({channel, at, place, stamp, 0, place == 0 && second % keyEvery == 0});
                }
            }
            Arrange(frames);
            for (Frame& f : frames) {
                // A frame stamped off may cost its own second.
                if (f.stamp != f.second) m_quirky[f.channel].insert(f.second);
                f.reference = 1000u + static_cast<uint32_t>(m_frames.size());
                m_frames.push_back(f);
            }
        }
    }

    const std::vector<Frame>& frames() const { return m_frames; }
    // The true seconds, by channel, whose frames came as quirky answers or in
    // place of one: what a quirk may cost.
    const std::map<unsigned, std::set<uint32_t>>& quirkySeconds() const { return m_quirky; }
    // The frames that came as quirky answers, and how many such answers came.
    const std::set<size_t>& quirkyFrames() const { return m_quirkyFrames; }
    size_t quirkyAnswers() const { return m_quirkyAnswers; }

    // The answer to the request of a frame's own header (counted from 0) is
    // the frame asked from (behind 0) or the channel's frame that many
    // seconds behind it at its place, whatever is drawn.
    void Script(size_t ask, uint32_t behind) { m_scripted[ask] = behind; }

    // The answer to a request: a frame, a move-on at the end of a slot, or the end.
    Reply Answer(const SearchInfo& info) {
        const std::optional<size_t> frame = AnswerFrame(info);
        if (!frame) return {};
        if (m_moveOn) return {Reply::MoveOn, 0};
        return {Reply::Frame, *frame};
    }

private:
    std::optional<size_t> AnswerFrame(const SearchInfo& info) {
        m_moveOn = false;
        const bool backward = info.direction == kBackward;
        const uint32_t word = static_cast<uint32_t>(wire::getLE<uint16_t>(info.record.data() + 28)) << 16 |
                              wire::getLE<uint16_t>(info.record.data() + 30);
        const auto asked = [&](size_t i) { return (word >> m_frames[i].channel & 1u) != 0; };
        const uint32_t reference = RecordReference(info.record);
        const auto own = std::find_if(m_frames.begin(), m_frames.end(), [&](const Frame& f) {
            return reference != 0 && f.reference == reference && f.channel == RecordChannel(info.record) &&
                   f.stamp == RecordTime(info.record);
        });
        if (own != m_frames.end()) {
            const size_t at = static_cast<size_t>(own - m_frames.begin());
            const std::optional<size_t> next = Next(at, backward, asked);
            const bool again = m_lastAsked == info.record;
            m_lastAsked = info.record;
            if (m_choices.playSeeksKey && !backward && info.record[1] == 0xFF) return KeyAtOrBefore(at);
            if (m_choices.backwardFromIt && backward && !again) return at;
            // The frame after the last one of a slot: the DVR moves on.
            if (next && SlotOf(m_frames[*next].second) != SlotOf(own->second)) {
                m_quirkRun = 0;
                m_moveOn = true;
                return next;
            }
            const auto scripted = m_scripted.find(m_frameAsks++);
            if (scripted != m_scripted.end()) {
                if (scripted->second == 0) return Quirky(at);
                const uint32_t second = backward ? own->second + scripted->second : own->second - scripted->second;
                for (size_t i = 0; i < m_frames.size(); ++i) {
                    if (m_frames[i].channel == own->channel && m_frames[i].second == second &&
                        m_frames[i].place == own->place) {
                        return Quirky(i);
                    }
                }
            }
            std::uniform_real_distribution<double> share(0, 1);
            // A quirk drawn goes on for a run of answers; a run is three
            // quirky answers in a row at most.
            if (m_inARow >= 3) {
                m_inARow = 0;
                m_quirkRun = 0;
                return next;
            }
            const bool inRun = m_quirkRun > 0;
            if (inRun) --m_quirkRun;
            const bool askedQuirk = inRun ? m_runKind == 0 : share(m_random) < m_quirks.askedFrame;
            const bool olderQuirk = inRun ? m_runKind == 1 : share(m_random) < m_quirks.olderFrame;
            if (!inRun && (askedQuirk || olderQuirk)) {
                m_quirkRun = static_cast<unsigned>(m_random() % m_quirks.runOf);
                m_runKind = askedQuirk ? 0 : 1;
            }
            if (askedQuirk) return Quirky(at);
            if (olderQuirk) {
                const uint32_t behind = 1 + m_random() % 2;
                const uint32_t second = backward ? own->second + behind : own->second - behind;
                for (size_t i = 0; i < m_frames.size(); ++i) {
                    if (m_frames[i].channel == own->channel && m_frames[i].second == second &&
                        m_frames[i].place == own->place) {
                        return Quirky(i);
                    }
                }
            }
            m_inARow = 0;
            return next;
        }
        m_lastAsked.reset();
        // A time: the first frame from it on in the play's direction.
        const uint32_t time = RecordTime(info.record);
        for (size_t k = 0; k < m_frames.size(); ++k) {
            const size_t i = backward ? m_frames.size() - 1 - k : k;
            if (asked(i) && (backward ? m_frames[i].second <= time : m_frames[i].second >= time)) {
                if (backward && m_choices.backwardSeeksFirst) return FirstOfSecond(i, asked);
                return m_choices.seekToKey && !backward ? KeyAtOrBefore(i) : i;
            }
        }
        return std::nullopt;
    }

    void Arrange(std::vector<Frame>& frames) {
        switch (m_choices.order) {
            case Order::ByChannel:
                return;
            case Order::InTurn:
                std::stable_sort(frames.begin(), frames.end(),
                                 [](const Frame& a, const Frame& b) { return a.place < b.place; });
                return;
            case Order::Mixed: {
                // Each channel's frames keep their order; which channel comes next is drawn.
                std::vector<unsigned> channels;
                for (const Frame& f : frames) channels.push_back(f.channel);
                std::shuffle(channels.begin(), channels.end(), m_random);
                std::map<unsigned, size_t> taken;
                std::vector<Frame> out;
                for (const unsigned channel : channels) {
                    size_t seen = 0;
                    for (const Frame& f : frames) {
                        if (f.channel == channel && seen++ == taken[channel]) {
                            out.push_back(f);
                            break;
                        }
                    }
                    ++taken[channel];
                }
                frames = out;
                return;
            }
        }
    }

    std::optional<size_t> Next(size_t at, bool backward, const std::function<bool(size_t)>& asked) const {
        for (size_t step = 1; step <= m_frames.size(); ++step) {
            if (backward ? at < step : at + step >= m_frames.size()) return std::nullopt;
            const size_t i = backward ? at - step : at + step;
            if (asked(i)) return i;
        }
        return std::nullopt;
    }

    // The first frame asked for of the second frame i is in, in the DVR's order.
    size_t FirstOfSecond(size_t i, const std::function<bool(size_t)>& asked) const {
        size_t first = i;
        for (size_t k = i; k-- > 0 && m_frames[k].second == m_frames[i].second;) {
            if (asked(k)) first = k;
        }
        return first;
    }

    // A seek stays within the slot: each slot's recording starts afresh.
    size_t KeyAtOrBefore(size_t i) const {
        for (size_t k = i + 1; k-- > 0 && SlotOf(m_frames[k].second) == SlotOf(m_frames[i].second);) {
            if (m_frames[k].channel == m_frames[i].channel && m_frames[k].key) return k;
        }
        return i;
    }

    // A quirky answer in place of the right one: it may cost its own frame,
    // the second of its channel it brings, and no other.
    size_t Quirky(size_t answer) {
        ++m_inARow;
        m_quirkyFrames.insert(answer);
        ++m_quirkyAnswers;
        m_quirky[m_frames[answer].channel].insert(m_frames[answer].second);
        return answer;
    }

    std::mt19937& m_random;
    const Choices m_choices;
    const Quirks m_quirks;
    std::vector<Frame> m_frames;
    std::map<unsigned, std::set<uint32_t>> m_quirky;
    std::set<size_t> m_quirkyFrames;
    size_t m_quirkyAnswers = 0;
    std::optional<SearchRecord> m_lastAsked;
    bool m_moveOn = false;
    unsigned m_quirkRun = 0;  // answers left in the run of quirky ones
    unsigned m_inARow = 0;    // quirky answers in a row
    int m_runKind = 0;        // 0: the frame asked from, 1: an older frame
    std::map<size_t, uint32_t> m_scripted;
    size_t m_frameAsks = 0;
};

SearchRecord HeaderOf(const Frame& f) {
    SearchRecord header{};
    header[0] = static_cast<uint8_t>(f.channel);
    wire::putLE<uint32_t>(header.data() + 4, f.reference);
    wire::putLE<uint32_t>(header.data() + 12, f.stamp);
    wire::putLE<uint32_t>(header.data() + 16, f.key ? kKeyMarkerKeyFrame : 1);
    return header;
}

struct Shown {
    size_t frame;
    bool paced;
};

struct Played {
    std::vector<std::vector<Shown>> plays;  // the frames shown in each play, in order
    size_t requests = 0;
    size_t resumes = 0;       // plays replaced while an answer was on its way
    size_t heldAtResume = 0;  // frames the plays replaced held, read again
    // The frames stamped off the DVR answered with, each play apart: (play, frame).
    std::set<std::pair<size_t, size_t>> offMet;
    bool ended = false;
};

// A play of the first `channels` channels from a time, as the client begins one.
void BeginPlay(SearchPlanner& planner, unsigned channels, uint32_t time, int direction) {
    planner.SetTimeZone({});
    const uint32_t masks[] = {channels >= 32 ? ~0u : (1u << channels) - 1};
    planner.SetChannels(*SelectChannelGroup(ChannelSelection::FromWords(masks, 1)));
    planner.RequestMinutes({2024, 3, 1}, kBoundary - 10 * 3600);
    planner.SetTime(time);
    planner.Play(direction, true, direction == kForward);
}

// The planner's next command but the minute table's read, which the model
// answers at once.
SearchCommandData NextCommand(SearchPlanner& planner) {
    SearchCommandData command = planner.Next();
    while (command.command == SearchCommand::MinuteRead) {
        planner.MinuteTableArrived();
        command = planner.Next();
    }
    return command;
}

// What the search thread does with a step of the walk through the second a
// backward time was answered in: false while the walk goes on; else the
// answer to take (none: a move-on or the end) and the request it answers.
bool WalkCarriedOut(const SearchPlanner::WalkStep& step, std::optional<size_t>& answer, std::optional<size_t>& kept,
                    std::optional<SearchCommandData>& request) {
    using Kind = SearchPlanner::WalkStep::Kind;
    switch (step.kind) {
        case Kind::Take:
            return true;
        case Kind::Keep:
            kept = answer;
            return false;
        case Kind::Pass:
            return false;
        case Kind::TakeKept:
            answer = kept;
            request = step.asked;
            return true;
        case Kind::TakeAsAsked:
            request = step.asked;
            return true;
    }
    return true;
}

// Plays the recording through, as the search thread does with the planner's
// commands and verdicts, the model DVR answering.
// The play starts startAfter seconds into the recording.
Played PlayThrough(ModelDvr& dvr, std::mt19937& random, unsigned channels, int direction, double late, double slow,
                   uint32_t startAfter = 0) {
    SearchPlanner planner;
    BeginPlay(
        planner, channels,
        direction == kForward ? dvr.frames().front().second + startAfter : dvr.frames().back().second - startAfter,
        direction);
    Played run;
    run.plays.emplace_back();
    struct HeldRun {
        std::vector<size_t> frames;  // in the DVR's order
        uint64_t play = 0;
    };
    std::map<unsigned, HeldRun> held;  // by channel
    std::optional<SearchCommandData> request;
    std::optional<size_t> kept;      // a backward time's answer, while its second is walked
    std::optional<int64_t> shownTo;  // the furthest stamp shown paced in the play, along it
    const auto show = [&](size_t frame, bool paced) {
        run.plays.back().push_back({frame, paced});
        const int64_t along = Along(dvr.frames()[frame].stamp, direction);
        if (paced && (!shownTo || along > *shownTo) && along <= Along(dvr.frames()[frame].second, direction) + 1) {
            shownTo = along;
        }
    };
    // The channel's frames held are settled: shown paced, at their own
    // stamps (moving the position when confirmed) or in their place.
    // at: the stamp each is shown at, as the planner settled them.
    // taken: the planner settled them itself; else they came due.
    const auto showHeld = [&](unsigned channel, uint64_t play, bool confirmed, const std::vector<uint32_t>& at,
                              bool taken) {
        const auto h = held.find(channel);
        if (h == held.end()) return;
        for (size_t i = 0; i < h->second.frames.size(); ++i) {
            const size_t frame = h->second.frames[i];
            const SearchRecord header = HeaderOf(dvr.frames()[frame]);
            const bool moves = taken && SettledAtOwnStamp(confirmed, at, i, header);
            if (h->second.play == play && (taken || planner.HeldShown(header, play))) {
                if (planner.PictureShown(header, play, moves)) show(frame, true);
            }
        }
        held.erase(h);
    };
    for (int turn = 0; turn < 400000 && !planner.Pending().empty(); ++turn) {
        const SearchCommandData command = NextCommand(planner);
        if (command.command == SearchCommand::Request) {
            request = command;
            ++run.requests;
            if (std::uniform_real_distribution<double>(0, 1)(random) < late) {
                // The answer comes after the user paused and played on.
                planner.Pause();
                planner.Play(direction, true, direction == kForward);
                ++run.resumes;
                for (const auto& [channel, h] : held) run.heldAtResume += h.frames.size();
                run.plays.emplace_back();
            }
            continue;
        }
        if (command.command != SearchCommand::Read || !request) continue;
        // The frames held for an earlier play go unshown.
        std::erase_if(held, [&](const auto& h) { return !planner.Current(h.second.play); });
        if (std::uniform_real_distribution<double>(0, 1)(random) < slow) {
            // The answer comes late: the frames held whose second the play
            // has reached came due meanwhile, and were shown where their
            // stamps place them, moving no position.
            std::vector<std::pair<unsigned, uint64_t>> due;
            for (const auto& [channel, h] : held) {
                if (shownTo && Along(dvr.frames()[h.frames.front()].stamp, direction) <= *shownTo + 1) {
                    due.push_back({channel, h.play});
                }
            }
            for (const auto& [channel, play] : due) showHeld(channel, play, true, {}, false);
        }
        SearchInfo sent = request->info;
        sent.direction = SentDirection(*request);
        const Reply reply = dvr.Answer(sent);
        if (reply.kind == Reply::Frame && dvr.frames()[reply.frame].stamp != dvr.frames()[reply.frame].second) {
            run.offMet.insert({run.plays.size(), reply.frame});
        }
        // The second a backward time was answered in is read on forward
        // first, as the search thread does: what the walk takes, and for
        // which request.
        std::optional<size_t> answer = reply.kind == Reply::Frame ? std::optional<size_t>(reply.frame) : std::nullopt;
        const std::optional<SearchPlanner::WalkStep> step = answer ? std::optional(planner.WalkSecond(
                                                                         HeaderOf(dvr.frames()[*answer]), *request))
                                                                   : planner.WalkCut(*request);
        if (step) {
            if (!WalkCarriedOut(*step, answer, kept, request)) continue;
        } else if (reply.kind == Reply::MoveOn) {
            planner.requestNextSegment(request->play);
            continue;
        }
        if (!answer) {
            if (planner.Ended(request->play)) {
                // The planner settled the frames held as the last of their channels.
                run.ended = true;
                std::vector<std::pair<int64_t, unsigned>> order;
                for (const auto& [channel, h] : held) {
                    order.push_back({Along(dvr.frames()[h.frames.front()].stamp, direction), channel});
                }
                std::sort(order.begin(), order.end());
                for (const auto& [stamp, channel] : order) showHeld(channel, request->play, true, {}, true);
                planner.Stopped(request->play);
            }
            continue;
        }
        const SearchRecord header = HeaderOf(dvr.frames()[*answer]);
        // The model carries out the planner's one decision as the search
        // thread does.
        const SearchPlanner::AnswerPlan plan = planner.TakeAnswer(header, *request);
        if (plan.stale) {
            continue;
        }
        if (plan.heldConfirmed) {
            showHeld(RecordChannel(header), request->play, *plan.heldConfirmed, plan.heldAt, true);
        }
        switch (plan.judgement) {
            case Judgement::Drop:
                break;
            case Judgement::Hold:
                if (held[RecordChannel(header)].play != request->play)
                    held[RecordChannel(header)] = {{}, request->play};
                held[RecordChannel(header)].frames.push_back(*answer);
                break;
            case Judgement::Show:
            case Judgement::ShowUnpaced:
            case Judgement::ShowInPlace: {
                // In its place: paced where its channel stands.
                const bool paced = plan.judgement != Judgement::ShowUnpaced;
                for (const unsigned channel : plan.behind) showHeld(channel, request->play, true, {}, true);
                if (planner.PictureShown(header, request->play, plan.judgement == Judgement::Show)) {
                    show(*answer, paced);
                }
                break;
            }
        }
    }
    return run;
}

// One draw of a DVR and a play, its faults (none: the invariants hold).
std::string PlaysAsItShould(unsigned seed) {
    std::mt19937 random(seed);
    const bool honest = seed % 5 == 0;
    Choices choices;
    choices.order = static_cast<Order>(random() % 3);
    choices.seekToKey = random() % 2 == 0;
    choices.playSeeksKey = random() % 2 == 0;
    choices.backwardFromIt = random() % 2 == 0;
    // Drawn apart, leaving the draws after it as they were. Honest DVRs
    // only: among quirky answers, reading the second on may still cost a
    // channel that second.
    choices.backwardSeeksFirst = honest && (seed * 2654435761u >> 16) % 2 == 0;
    if (random() % 3 == 0) choices.slow = std::uniform_real_distribution<double>(0, 0.3)(random);
    Quirks quirks;
    if (!honest) {
        std::uniform_real_distribution<double> share(0, 0.34);
        // Up to one answer in three of either kind, as the unusual DVRs
        // measured send them.
        const double wrong = share(random);
        const double asked = std::uniform_real_distribution<double>(0, 1)(random);
        // Drawn in runs of up to three: the share of quirky answers stays
        // the one drawn.
        quirks.runOf = 1 + random() % 3;
        const double runs = (1.0 + quirks.runOf) / 2;
        if (random() % 4 != 0) quirks.askedFrame = wrong * asked / runs;
        if (random() % 4 != 0) quirks.olderFrame = wrong * (1 - asked) / runs;
        // A play replaced while an answer is on its way: the user pauses and
        // plays on now and then, not at every other picture.
        if (random() % 3 == 0) quirks.late = share(random) / 32;
        quirks.skewed = random() % 2 == 0;
        const int64_t far[] = {0, 3600, -300, 100, 30, -30};
        quirks.farBy = far[random() % 6];
        quirks.farRun = 1 + random() % 3;
        quirks.edgeRun = random() % 4;
    }
    unsigned holeFrom = 0, holeSeconds = 0;
    if (random() % 3 == 0) {
        holeFrom = 3 + random() % 8;
        holeSeconds = 1 + random() % 5;
    }
    // Now and then 16 channels, a second's frames sent channel by channel.
    const bool many = random() % 8 == 0;
    const unsigned channels = many ? 16 : 1 + random() % 8;
    if (many) choices.order = Order::ByChannel;
    const unsigned seconds = 16 + random() % 8;
    const int direction = random() % 2 == 0 ? kForward : kBackward;
    // The recording crosses a slot's edge.
    const uint32_t from = kBoundary - (2 + random() % (seconds - 4));
    // The same draws against the DVR with its quirks off: what each quirky
    // answer's cost is measured against.
    std::mt19937 honestRandom = random;
    ModelDvr dvr(random, from, channels, seconds, choices, quirks, holeFrom, holeSeconds);
    const Played run = PlayThrough(dvr, random, channels, direction, quirks.late, choices.slow);
    ModelDvr honestDvr(honestRandom, from, channels, seconds, choices, Quirks{}, holeFrom, holeSeconds);
    const Played honestRun = PlayThrough(honestDvr, honestRandom, channels, direction, 0, choices.slow);

    std::ostringstream faults;
    const auto along = [&](const Frame& f) { return direction == kForward ? int64_t{f.second} : -int64_t{f.second}; };
    if (!run.ended) faults << "the play did not run to the end of the recording; ";
    std::map<unsigned, std::set<uint32_t>> seen;  // seconds shown, by channel
    std::set<size_t> shownEarlier;
    std::map<unsigned, int64_t> startOf;  // where each channel's play goes on from, along the play
    // The frames stamped off, by channel, by their index in the DVR's order.
    std::map<unsigned, std::set<int64_t>> offStamps;
    for (size_t i = 0; i < dvr.frames().size(); ++i) {
        if (dvr.frames()[i].stamp != dvr.frames()[i].second) offStamps[dvr.frames()[i].channel].insert(int64_t(i));
    }
    for (const std::vector<Shown>& play : run.plays) {
        std::set<size_t> once;
        std::map<unsigned, size_t> lastOf;
        std::set<unsigned> reached;
        for (const Shown& s : play) {
            const Frame& f = dvr.frames()[s.frame];
            if (!once.insert(s.frame).second) faults << "frame " << s.frame << " shown twice in a play; ";
            // A frame stamped off, or beside one of its channel's that is:
            // only the frames after it tell which of the two is off.
            const std::set<int64_t>& off = offStamps[f.channel];
            const auto near = off.lower_bound(static_cast<int64_t>(s.frame) - int64_t{3 * channels});
            const bool offStamp = near != off.end() && *near <= static_cast<int64_t>(s.frame) + int64_t{3 * channels};
            const bool runUp = !reached.count(f.channel) &&
                               (shownEarlier.count(s.frame) != 0 ||
                                (startOf.count(f.channel) != 0 && along(f) < startOf[f.channel]));
            if (!s.paced && !offStamp && !runUp) faults << "frame " << s.frame << " not paced; ";
            if (s.paced) reached.insert(f.channel);
            // A frame a quirky answer brought a second or two off its
            // channel's place looks like one stamped off, and is shown in
            // the place its stamp gives it: it costs its own place alone.
            if (dvr.quirkyFrames().count(s.frame) == 0) {
                const auto last = lastOf.find(f.channel);
                if (last != lastOf.end() && !runUp &&
                    (direction == kForward ? s.frame < last->second : s.frame > last->second)) {
                    faults << "frame " << s.frame << " after " << last->second << " against the recording's order; ";
                }
                lastOf[f.channel] = s.frame;
            }
            seen[f.channel].insert(f.second);
        }
        for (const Shown& s : play) {
            shownEarlier.insert(s.frame);
            const Frame& f = dvr.frames()[s.frame];
            if (s.paced && (!startOf.count(f.channel) || along(f) > startOf[f.channel])) startOf[f.channel] = along(f);
        }
    }
    std::map<unsigned, std::set<uint32_t>> recorded;
    for (const Frame& f : dvr.frames()) recorded[f.channel].insert(f.second);
    for (const auto& [channel, all] : recorded) {
        std::vector<uint32_t> missing;
        for (const uint32_t second : all) {
            const auto quirky = dvr.quirkySeconds().find(channel);
            if (!seen[channel].count(second) &&
                (quirky == dvr.quirkySeconds().end() || !quirky->second.count(second))) {
                missing.push_back(second - from);
            }
        }
        if (!missing.empty()) {
            faults << "channel " << channel << " lost " << missing.size() << " of " << all.size() << " seconds (";
            for (const uint32_t m : missing) faults << m << ' ';
            faults << "); ";
        }
    }
    // Against the same draws with the DVR's quirks off: each quirky answer
    // costs one request more; each frame stamped off (a new frame stamped
    // behind looks like an older one) is asked again until the DVR has sent
    // it kSameAnswersAtMost times at most, in each play that meets it; a play
    // replaced while an answer was on its way goes back over its run-up from
    // the key frame before the picture shown (keys lie up to four seconds
    // apart here: the four seconds of most frames), every channel's, and
    // reads the frames it held again, each frame at what a frame costs the
    // honest run (two requests with a DVR that answers with the frame asked
    // from first), and there the quirky answers cost three requests each at
    // most (an older key frame may start a run-up a second early, which it
    // walks through again).
    const size_t offStamped = run.offMet.size();
    std::map<uint32_t, size_t> bySecond;
    for (const Frame& f : dvr.frames()) ++bySecond[f.second];
    size_t runUp = 0;  // the most frames four seconds in a row hold
    for (const auto& [second, count] : bySecond) {
        size_t four = 0;
        for (uint32_t s = second; s < second + 4; ++s) four += bySecond.count(s) ? bySecond.at(s) : 0;
        runUp = std::max(runUp, four);
    }
    const size_t perQuirk = run.resumes == 0 ? 1 : 3;
    const size_t runUps = ((run.resumes * runUp + run.heldAtResume) * honestRun.requests + dvr.frames().size() - 1) /
                          dvr.frames().size();
    const size_t bound = honestRun.requests + perQuirk * dvr.quirkyAnswers() + kSameAnswersAtMost * offStamped + runUps;
    if (run.requests > bound) {
        faults << run.requests << " requests, " << honestRun.requests << " in the honest run, for "
               << dvr.quirkyAnswers() << " quirky answers, " << offStamped << " frames stamped off and " << run.resumes
               << " plays replaced; ";
    }
    if (honest) {
        if (run.plays.size() != 1) faults << "an honest play was replaced; ";
        for (unsigned channel = 0; channel < channels; ++channel) {
            std::vector<size_t> expected, got;
            for (size_t i = 0; i < dvr.frames().size(); ++i) {
                if (dvr.frames()[i].channel == channel) expected.push_back(i);
            }
            if (direction == kBackward) std::reverse(expected.begin(), expected.end());
            for (const Shown& s : run.plays[0]) {
                if (dvr.frames()[s.frame].channel == channel) got.push_back(s.frame);
            }
            if (got != expected) faults << "channel " << channel << " did not show every frame once, in order; ";
        }
    }
    if (faults.str().empty()) return {};
    std::ostringstream out;
    out << "seed " << seed << (honest ? ", honest" : "") << ", direction " << direction << ", " << channels
        << " channels, order " << static_cast<int>(choices.order) << (choices.seekToKey ? ", seeks to keys" : "")
        << (choices.playSeeksKey ? ", plays seek" : "") << (choices.backwardFromIt ? ", backward from it" : "")
        << ", slow " << choices.slow << ", asked " << quirks.askedFrame << ", older " << quirks.olderFrame
        << " in runs of " << quirks.runOf << ", late " << quirks.late << (quirks.skewed ? ", skewed" : "") << ", far "
        << quirks.farBy << " x" << quirks.farRun << ", slot edge " << quirks.edgeRun << ", boundary at "
        << kBoundary - from << " s, hole " << holeSeconds << ": " << faults.str();
    return out.str();
}

TEST(PlayModel, EveryDrawOfADvrKeepsEachPlayMovingOnAtItsPace) {
#if defined(__SANITIZE_THREAD__)
    // One thread: the thread sanitizer adds nothing to it but time.
    constexpr unsigned kSeeds = 400;
#else
    constexpr unsigned kSeeds = 2000;
#endif
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        const std::string faults = PlaysAsItShould(seed);
        ASSERT_TRUE(faults.empty()) << faults;
    }
}

// Each quirky answer (the frame asked from, or the channel's frame a second
// or two behind at its place, alone or a few in a row) costs the play one
// request more than the honest DVR's play and no picture but the quirky
// answer's: each channel shows the same frames, once each.
TEST(PlayModel, AQuirkyAnswerCostsOneRequestMore) {
    struct Case {
        const char* name;
        int direction;
        unsigned channels;
        uint32_t behind;   // 0: the frame asked from
        unsigned run = 1;  // quirky answers in a row
    };
    const Case cases[] = {
        {"the frame asked from", kForward, 1, 0},
        {"backward, the frame asked from", kBackward, 1, 0},
        {"the frame asked from, three channels", kForward, 3, 0},
        {"a frame a second behind", kForward, 1, 1},
        {"backward, a frame a second behind", kBackward, 1, 1},
        {"a frame a second behind, three channels", kForward, 3, 1},
        {"backward, a frame a second behind, three channels", kBackward, 3, 1},
        {"a frame two seconds behind", kForward, 2, 2},
        {"backward, a frame two seconds behind", kBackward, 2, 2},
        {"the frame asked from, three in a row", kForward, 2, 0, 3},
        {"backward, a frame a second behind, two in a row", kBackward, 2, 1, 2},
        {"a frame a second behind, three in a row", kForward, 3, 1, 3},
    };
    for (const Case& c : cases) {
        for (const size_t ask : {size_t{2}, size_t{7}, size_t{40}}) {
            for (const bool seeksFirst : {false, true}) {
                if (seeksFirst && c.direction == kForward) continue;
                SCOPED_TRACE(std::string(c.name) + ", answering request " + std::to_string(ask) +
                             (seeksFirst ? ", the time answered with its second's first frame" : ""));
                struct Run {
                    size_t requests = 0;
                    std::vector<std::vector<size_t>> shown;  // by channel
                    std::set<size_t> quirky;
                };
                const auto run = [&](bool quirky) {
                    std::mt19937 random(ask * 31 + c.channels);
                    Choices choices;
                    choices.order = Order::InTurn;
                    choices.backwardSeeksFirst = seeksFirst;
                    ModelDvr dvr(random, kBoundary - 300, c.channels, 12, choices, Quirks{}, 0, 0);
                    for (unsigned i = 0; quirky && i < c.run; ++i) dvr.Script(ask + i, c.behind);
                    const Played played = PlayThrough(dvr, random, c.channels, c.direction, 0, 0, 3);
                    EXPECT_TRUE(played.ended);
                    Run out{played.requests, std::vector<std::vector<size_t>>(c.channels), dvr.quirkyFrames()};
                    for (const Shown& s : played.plays.front())
                        out.shown[dvr.frames()[s.frame].channel].push_back(s.frame);
                    return out;
                };
                const Run honest = run(false);
                const Run quirky = run(true);
                ASSERT_FALSE(quirky.quirky.empty());
                EXPECT_LE(quirky.requests, honest.requests + c.run);
                const auto notQuirky = [&](std::vector<size_t> frames) {
                    std::erase_if(frames, [&](size_t frame) { return quirky.quirky.count(frame) != 0; });
                    return frames;
                };
                for (unsigned channel = 0; channel < c.channels; ++channel) {
                    EXPECT_EQ(notQuirky(quirky.shown[channel]), notQuirky(honest.shown[channel]))
                        << "channel " << channel;
                }
            }
        }
    }
}

// A backward time answered with the first frame of its second: the play
// reads the second on forward and takes its last frame, whatever stamped off
// or quirky answers come among the walk's; each costs at most a few requests.
// The DVR's frames are given by their stamps (seconds from the second asked
// for), in its order; a walk's request is answered with the frame after the
// one it names unless the case says otherwise.
TEST(PlayModel, ABackwardTimesSecondIsReadOnToItsLastFrame) {
    struct Case {
        const char* name;
        std::vector<int> stamps;
        size_t last;                       // the second's last frame in the DVR's order
        std::map<size_t, size_t> answers;  // the walk's request (from 0) answered with this frame
        size_t requests;                   // the walk's requests at most
        size_t older = 0;                  // the first frames, of the second before
    };
    const Case cases[] = {
        {"honest", {0, 0, 0, 1, 1, 1, 1}, 2, {}, 7},
        {"a frame stamped far ahead, then two of the next second, before the second ends",
         {0, 0, 3600, 1, 1, 0, 0, 1, 1, 1, 1},
         6,
         {},
         13},
        {"the last frame asked for again answered with the one asked from", {0, 0, 0, 0, 1, 1, 1, 1}, 3, {{7, 2}}, 9},
        {"a frame stamped a second early, the DVR insisting, the frame asked from among its sends",
         {0, 0, -1, 0, 1, 1, 1, 1},
         3,
         {{1, 2}, {2, 2}, {3, 1}, {4, 2}},
         12},
        {"a frame stamped a second early, the DVR insisting, an older frame among its sends",
         {-1, 0, 0, -1, 0, 1, 1, 1, 1},
         4,
         {{2, 3}, {3, 3}, {4, 0}, {5, 3}, {6, 3}},
         14},
        {"a frame stamped far ahead, then one of the second", {0, 0, 100, 0, 0, 1, 1, 1, 1}, 4, {}, 10},
        {"three frames stamped far ahead, then the rest of the second",
         {0, 0, 3600, 3600, 3600, 0, 0, 1, 1, 1, 1},
         6,
         {},
         13},
        {"an older frame stamped into the second, sent twice after one stamped a second ahead",
         {0, -1, 0, 1, 0, 0, 1, 1, 1, 1},
         5,
         {{1, 0}, {2, 0}},
         12,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t second = kBoundary - 100;
        std::vector<Frame> frames;
        for (size_t i = 0; i < c.stamps.size(); ++i) {
            const uint32_t truly = i < c.older ? second - 1 : second + (i > c.last ? 1u : 0u);
            frames.push_back({0, truly, static_cast<unsigned>(i), static_cast<uint32_t>(int64_t{second} + c.stamps[i]),
                              1000u + static_cast<uint32_t>(i), false});
        }
        // The time's answer is the second's first frame that is truly of it.
        const size_t first = c.older + (c.stamps[c.older] < 0 ? 1 : 0);
        SearchPlanner planner;
        BeginPlay(planner, 1, second, kBackward);
        std::optional<SearchCommandData> request;
        std::optional<size_t> kept, taken;
        size_t asks = 0;
        for (int turn = 0; turn < 1000 && !taken && !planner.Pending().empty(); ++turn) {
            const SearchCommandData command = NextCommand(planner);
            if (command.command == SearchCommand::Request) {
                request = command;
                continue;
            }
            if (command.command != SearchCommand::Read || !request) continue;
            std::optional<size_t> answer;
            if (request->walk == SecondWalk::None) {
                answer.emplace(first);
            } else {
                ASSERT_EQ(SentDirection(*request), kForward);
                const size_t from = RecordReference(request->info.record) - 1000u;
                const auto scripted = c.answers.find(asks++);
                if (scripted != c.answers.end()) {
                    answer.emplace(scripted->second);
                } else if (from + 1 < frames.size()) {
                    answer.emplace(from + 1);
                }
            }
            const std::optional<SearchPlanner::WalkStep> step = answer ? std::optional(planner.WalkSecond(
                                                                             HeaderOf(frames[*answer]), *request))
                                                                       : planner.WalkCut(*request);
            ASSERT_TRUE(step);
            if (WalkCarriedOut(*step, answer, kept, request)) taken = answer;
        }
        EXPECT_EQ(taken, std::optional(c.last)) << "the second's last frame taken for the time";
        EXPECT_LE(asks, c.requests);
    }
}

// A frame stamped far behind is the DVR's next and is asked past once the
// DVR has sent it a run of times; a quirky answer to one of those requests
// (the frame asked from, or an older frame the play has shown) costs its own
// request and does not start the run afresh.
TEST(PlayModel, AQuirkyAnswerAmongTheRequestsAskedAgainCostsOneRequest) {
    struct Case {
        const char* name;
        int direction;
        unsigned channels;
        uint32_t behind;  // the quirky answer: 0 the frame asked from, else an older frame
    };
    const Case cases[] = {
        {"the frame asked from", kForward, 1, 0},
        {"backward, the frame asked from", kBackward, 1, 0},
        {"an older frame, three channels", kForward, 3, 1},
        {"backward, an older frame, two channels", kBackward, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto requests = [&](bool quirky) {
            std::mt19937 random(7 + c.channels);
            Choices choices;
            choices.order = Order::InTurn;
            Quirks quirks;
            quirks.farBy = c.direction == kForward ? -30 : 30;
            ModelDvr dvr(random, kBoundary - 300, c.channels, 12, choices, quirks, 0, 0);
            // The DVR's order counted from the play's first frame: the frame
            // stamped off answers the request before its place, and the
            // request asked again is the next.
            const auto off = std::find_if(dvr.frames().begin(), dvr.frames().end(),
                                          [](const Frame& f) { return f.stamp != f.second; });
            EXPECT_NE(off, dvr.frames().end());
            const size_t at = static_cast<size_t>(off - dvr.frames().begin());
            if (quirky) dvr.Script(c.direction == kForward ? at : dvr.frames().size() - 1 - at, c.behind);
            const Played played = PlayThrough(dvr, random, c.channels, c.direction, 0, 0);
            EXPECT_TRUE(played.ended);
            if (quirky) {
                EXPECT_EQ(dvr.quirkyAnswers(), 1u);
            }
            return played.requests;
        };
        EXPECT_LE(requests(true), requests(false) + 1);
    }
}

// A fifth of the answers quirky (the frame asked from, an older frame, or
// both, alone or in runs) on four channels: each channel shows at least
// three quarters of the seconds it shows against the same draws with the
// DVR's quirks off, whatever a second's frames are drawn to be.
TEST(PlayModel, AFifthOfAnswersQuirkyLeavesEachChannelThreeQuartersOfItsSeconds) {
    struct Case {
        const char* name;
        int direction;
        double asked;
        double older;
        unsigned runOf;
    };
    const Case cases[] = {
        {"the frame asked from", kForward, 0.2, 0, 1},
        {"older frames", kForward, 0, 0.2, 1},
        {"both, in runs of up to three", kForward, 0.05, 0.05, 3},
        {"backward, the frame asked from", kBackward, 0.2, 0, 1},
        {"backward, older frames", kBackward, 0, 0.2, 1},
        {"backward, both, in runs of up to three", kBackward, 0.05, 0.05, 3},
    };
    constexpr unsigned kChannels = 4;
    for (const Case& c : cases) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            const auto secondsShown = [&](bool quirky) {
                std::mt19937 random(seed);
                Choices choices;
                choices.order = Order::Mixed;
                Quirks quirks;
                if (quirky) {
                    quirks.askedFrame = c.asked;
                    quirks.olderFrame = c.older;
                    quirks.runOf = c.runOf;
                }
                ModelDvr dvr(random, kBoundary - 6, kChannels, 16, choices, quirks, 0, 0);
                const Played played = PlayThrough(dvr, random, kChannels, c.direction, 0, 0);
                EXPECT_TRUE(played.ended);
                std::vector<std::set<uint32_t>> seconds(kChannels);
                for (const std::vector<Shown>& play : played.plays) {
                    for (const Shown& s : play)
                        seconds[dvr.frames()[s.frame].channel].insert(dvr.frames()[s.frame].second);
                }
                return seconds;
            };
            const std::vector<std::set<uint32_t>> honest = secondsShown(false);
            const std::vector<std::set<uint32_t>> quirky = secondsShown(true);
            for (unsigned channel = 0; channel < kChannels; ++channel) {
                EXPECT_GE(4 * quirky[channel].size(), 3 * honest[channel].size()) << "channel " << channel;
            }
        }
    }
}

// Draws beyond the ones above that each showed a fault once: a move-on
// after a play went back before a slot's edge skipped the slot (the frame
// asked from stamped across the edge), a frame asked from an hour off took
// the move-on an hour back, a frame held and shown once due moved its
// channel's pictures to its stamp a second off, a play that went back before
// the edge an earlier play's move-on had asked for, from a frame stamped an
// hour off, moved on past the next slot; an older frame that came now and
// then among the answers the DVR kept sending took the play back over
// seconds it had shown, until it stepped past a channel's second by time; a
// play that went back over the edge its own move-on had asked for moved on
// past the next slot; a frame stamped a second early never reached the
// answers it takes to be shown in its place, as older frames an earlier play
// showed broke its run, and plays replaced on 16 channels never got past
// their run-ups; a frame an earlier play showed, stamped across a slot's
// edge, answering a request past its channel's run-up, took the play back
// into the slot it had left and its move-on past the rest of the recording;
// a play replaced after its move-on, asking from a frame held stamped 100 s
// on, moved on past the next slot.
// And a draw whose replaced play meets a frame stamped off again, which
// rightly costs its requests again. And draws where a frame its channel held,
// sent again among the answers to a frame stamped far off, was walked on
// from: the play went back over the seconds it had shown, each asked again,
// or a quirky one broke that frame's run and cost requests beyond its own;
// in one the play lost its first seconds. And draws where an older frame
// shown in a replaced play's run-up took the DVR's order back over the edge
// its move-on had asked for, and the next move-on skipped the slot after it.
TEST(PlayModel, DrawsThatOnceShowedAFault) {
#if defined(__SANITIZE_THREAD__)
    // One thread, and the heaviest draws: the address sanitizer's run has them.
    GTEST_SKIP() << "the planner runs on one thread here";
#endif
    for (const unsigned seed :
         {2032u, 2281u, 3673u, 3683u, 3723u, 3766u, 3981u, 5562u, 3419u, 5721u, 5759u, 8936u, 9086u, 9552u, 13986u,
          21551u, 33519u, 24511u, 25642u, 28086u, 29139u, 46739u, 90502u, 114299u,
          // An older key frame taken as a channel's run-up start.
          38988u, 113144u, 189633u, 205029u, 211917u, 228499u,
          // A run-up priced at an average second's frames.
          131598u, 158708u, 206763u,
          // A run-up started at a key frame older than the channel's last.
          116714u,
          // A frame asked past, sent again, breaking the run of a frame new
          // to the play.
          176143u,
          // A shown frame sent among the sends of a frame new to the play,
          // walked on from; only a frame new to the play outweighs it.
          71287u, 277461u, 317673u, 411722u,
          // A frame an earlier play showed, stamped far beyond where the
          // play goes on, walked on from during the run-up.
          184396u,
          // A frame the play went on after, sent again in answer to a frame
          // stamped far off, walked on from: the play went back over seconds
          // it had shown.
          363141u}) {
        const std::string faults = PlaysAsItShould(seed);
        EXPECT_TRUE(faults.empty()) << faults;
    }
}

}  // namespace
}  // namespace play_model
