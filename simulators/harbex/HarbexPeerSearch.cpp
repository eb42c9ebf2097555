// The simulated Harbex DVR's search connection: admitted by its session id,
// then search records answered with the recorded frame they name (from the
// frames it holds, or from a continuous recording), key frames, minute and
// day tables, at the DVR's own pace when it has one; each request answered
// before the next is taken.

#include "simulators/WireBytes.h"
#include "simulators/harbex/HarbexPeer.h"
#include "simulators/harbex/HarbexPeerConnection.h"
#include "simulators/harbex/HarbexPeerWire.h"

#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <random>
#include <cmath>
#include <tuple>

namespace peer {

using namespace hxpeer;

namespace {

// The continuous recordings of the channels a search record names, and where
// their frames lie.
class ContinuousFrames {
public:
    struct Entry {
        uint32_t utc;
        unsigned channel;
        unsigned place;
    };

    ContinuousFrames(const HarbexPeerConfig& config, unsigned group, uint32_t word, bool backward)
        : m_config(config), m_backward(backward) {
        for (const auto& [channel, recording] : config.continuous) {
            if (channel / 32 != group || ((word >> (channel % 32)) & 1u) == 0 || channel >= config.channelCount ||
                recording.from >= recording.to || recording.perSecond == 0) {
                continue;
            }
            m_channels.emplace_back(channel, &recording);
        }
    }

    static int64_t apart(const HarbexContinuousRecording& recording) {
        return static_cast<int64_t>(std::max(recording.secondsApart, 1u));
    }

    // A frame's reference numbers it in its recording, so that a request
    // carrying the header of another frame with a new time (as after a
    // move-on answer) is not taken for the header of the frame at that time.
    uint32_t ref(unsigned channel, uint32_t t, unsigned place) const {
        const HarbexContinuousRecording& recording = m_config.continuous.at(channel);
        const int64_t number = (t - recording.from) / apart(recording) * recording.perSecond + place;
        return HarbexPeer::reference(channel, static_cast<size_t>(number % 0xFFFF));
    }

    // The frames of one second in the order of the other recordings: by
    // channel, then by place.
    static bool inHole(const HarbexContinuousRecording& recording, int64_t t) {
        return recording.holeFrom <= t && t < recording.holeTo;
    }

    std::vector<Entry> second(uint32_t t) const {
        std::vector<Entry> out;
        for (const auto& [channel, recording] : m_channels) {
            if (recording->from <= t && t < recording->to && (t - recording->from) % apart(*recording) == 0 &&
                !inHole(*recording, t)) {
                for (unsigned place = 0; place < recording->perSecond; ++place) out.push_back({t, channel, place});
            }
        }
        switch (m_config.order) {
            case HarbexPeerConfig::FrameOrder::ByChannel:
                break;
            case HarbexPeerConfig::FrameOrder::InTurn: {
                // By place, each place by channel; built without a sort, as
                // every answer reads a second.
                std::vector<std::pair<size_t, size_t>> runs;  // each channel's frames in out: first, count
                for (size_t i = 0; i < out.size(); ++i) {
                    if (i == 0 || out[i].channel != out[i - 1].channel) runs.emplace_back(i, 0);
                    ++runs.back().second;
                }
                std::vector<Entry> inTurn;
                inTurn.reserve(out.size());
                for (size_t place = 0; inTurn.size() < out.size(); ++place) {
                    for (const auto& [first, count] : runs) {
                        if (place < count) inTurn.push_back(out[first + place]);
                    }
                }
                out = std::move(inTurn);
                break;
            }
            case HarbexPeerConfig::FrameOrder::Mixed: {
                // The same order whenever the second is read: drawn from the
                // seed and the second, each channel's frames kept in theirs.
                std::mt19937 draw(m_config.seed ^ (t * 2654435761u));
                std::vector<unsigned> turns;
                for (const Entry& e : out) turns.push_back(e.channel);
                std::shuffle(turns.begin(), turns.end(), draw);
                std::map<unsigned, unsigned> next;
                std::vector<Entry> mixed;
                for (const unsigned channel : turns) mixed.push_back({t, channel, next[channel]++});
                out = std::move(mixed);
                break;
            }
        }
        return out;
    }

    // The nearest second from t on (backward: up to t) that holds frames.
    std::optional<uint32_t> nearest(int64_t t) const {
        std::optional<uint32_t> best;
        for (const auto& [channel, recording] : m_channels) {
            const int64_t n = apart(*recording);
            const int64_t last = recording->to - 1 - (recording->to - 1 - recording->from) % n;
            if (m_backward ? t < recording->from : t > last) continue;
            // On the recording's grid of seconds that hold frames.
            int64_t s = m_backward ? std::min<int64_t>(t, last) - (std::min<int64_t>(t, last) - recording->from) % n
                                   : std::max<int64_t>(t, recording->from) +
                                         (n - (std::max<int64_t>(t, recording->from) - recording->from) % n) % n;
            // Past a hole (in recordings of every second).
            if (inHole(*recording, s)) s = m_backward ? recording->holeFrom - int64_t{1} : recording->holeTo;
            if (s < recording->from || s > last) continue;
            if (!best || (m_backward ? s > *best : s < *best)) best = static_cast<uint32_t>(s);
        }
        return best;
    }

    // The first frame of a second in the play's direction (first: in the
    // DVR's order whatever the direction); toKey: its channel's key frame at
    // or before it, where there is one.
    Entry edge(uint32_t s, bool toKey = false, bool first = false) const {
        const std::vector<Entry> entries = second(s);
        const Entry e = m_backward && !first ? entries.back() : entries.front();
        if (!toKey) return e;
        return keyBefore(e).value_or(e);
    }

    // The key frame at or before a frame, of its channel.
    std::optional<Entry> keyBefore(const Entry& e) const {
        const HarbexContinuousRecording& recording = m_config.continuous.at(e.channel);
        if (recording.keyPlace < 0) return e;
        const auto keyPlace = static_cast<unsigned>(recording.keyPlace);
        const int64_t step = apart(recording) * std::max(recording.keyEvery, 1u);
        int64_t second = e.utc - (static_cast<int64_t>(e.utc) - recording.from) % step;
        if (second == e.utc && e.place == keyPlace) return e;
        if (second == e.utc && e.place < keyPlace) second -= step;
        if (second < recording.from) return std::nullopt;
        return Entry{static_cast<uint32_t>(second), e.channel, keyPlace};
    }

    // The key marker of a frame: the reference of the key frame before it
    // when it is not one (0 when there is none).
    uint32_t keyMarker(const Entry& e) const {
        const std::optional<Entry> key = keyBefore(e);
        if (key && key->utc == e.utc && key->place == e.place) return kKeyMarker;
        return key ? ref(key->channel, key->utc, key->place) : 0;
    }

    // The time a frame is stamped with: its second, or a second or so off it.
    uint32_t stamp(const Entry& e) const {
        const HarbexContinuousRecording& recording = m_config.continuous.at(e.channel);
        if (recording.farAt != 0 && e.utc == recording.farAt && e.place == recording.farPlace) {
            return static_cast<uint32_t>(std::max<int64_t>(static_cast<int64_t>(e.utc) + recording.farSeconds, 0));
        }
        if (recording.skewSeconds == 0 || e.place != recording.skewPlace) return e.utc;
        return static_cast<uint32_t>(std::max<int64_t>(static_cast<int64_t>(e.utc) + recording.skewSeconds, 0));
    }

    // The frames of the second that holds the frame whose own header a
    // record carries (its channel, reference and stamp), and its index there.
    std::optional<std::pair<std::vector<Entry>, size_t>> own(const uint8_t* record) const {
        const uint32_t time = wire::getLE<uint32_t>(record + 12);
        const uint32_t reference = wire::getLE<uint32_t>(record + 4);
        std::vector<int64_t> seconds;
        for (int64_t t = static_cast<int64_t>(time) - 4; t <= static_cast<int64_t>(time) + 4; ++t) seconds.push_back(t);
        // A frame stamped far off its second.
        for (const auto& [channel, recording] : m_channels) {
            if (recording->farAt != 0) seconds.push_back(recording->farAt);
        }
        for (const int64_t t : seconds) {
            if (t < 0) continue;
            // Its own stamp, or a second off it as the DVR sent it now and
            // then (offEvery).
            const auto place = placeOf(record[0], static_cast<uint32_t>(t), reference, time);
            if (!place) continue;
            std::vector<Entry> entries = second(static_cast<uint32_t>(t));
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].channel == record[0] && entries[i].place == *place) {
                    return std::make_pair(std::move(entries), i);
                }
            }
        }
        return std::nullopt;
    }

private:
    // The place in second t of the channel's frame with this reference and
    // a stamp at most a second off time, if the second holds it.
    std::optional<unsigned> placeOf(unsigned channel, uint32_t t, uint32_t reference, uint32_t time) const {
        for (const auto& [mine, recording] : m_channels) {
            if (mine != channel || t < recording->from || t >= recording->to ||
                (t - recording->from) % apart(*recording) != 0 || inHole(*recording, t)) {
                continue;
            }
            for (unsigned place = 0; place < recording->perSecond; ++place) {
                const Entry e{t, channel, place};
                if (ref(channel, t, place) == reference &&
                    std::abs(static_cast<int64_t>(stamp(e)) - static_cast<int64_t>(time)) <= 1) {
                    return place;
                }
            }
        }
        return std::nullopt;
    }

    const HarbexPeerConfig& m_config;
    const bool m_backward;
    std::vector<std::pair<unsigned, const HarbexContinuousRecording*>> m_channels;
};

// What a search request's record asks for: the way, the channels (a group
// of 32 and its word) and the time to search from.
struct SearchAsk {
    bool backward;
    unsigned group;
    uint32_t word;
    uint32_t time;

    explicit SearchAsk(const HarbexRequest& r)
        : backward(r.command == hx::kSearchBackward),
          group(wire::getLE<uint16_t>(r.body.data() + 24)),
          word((static_cast<uint32_t>(wire::getLE<uint16_t>(r.body.data() + 28)) << 16) |
               wire::getLE<uint16_t>(r.body.data() + 30)),
          time(wire::getLE<uint32_t>(r.body.data() + 12)) {}
};

// The key frame a key-frame request (a delta's own header) asks for in a
// continuous recording: none when the header names no delta there, or its key
// marker is not that of the delta's key frame.
std::optional<ContinuousFrames::Entry> ContinuousKey(const HarbexPeerConfig& config, const uint8_t* record) {
    const unsigned channel = record[0];
    if (config.continuous.count(channel) == 0) return std::nullopt;
    const ContinuousFrames frames(config, channel / 32, 1u << (channel % 32), true);
    const auto own = frames.own(record);
    if (!own) return std::nullopt;
    const ContinuousFrames::Entry delta = own->first[own->second];
    const std::optional<ContinuousFrames::Entry> key = frames.keyBefore(delta);
    if (!key || (key->utc == delta.utc && key->place == delta.place) ||
        frames.ref(key->channel, key->utc, key->place) != wire::getLE<uint32_t>(record + 16)) {
        return std::nullopt;
    }
    return key;
}

// A key-frame request for a delta of a continuous recording recorded before
// any key frame (key marker 0): the DVR has none to give.
bool ContinuousDeltaWithoutKey(const HarbexPeerConfig& config, const uint8_t* record) {
    const unsigned channel = record[0];
    if (config.continuous.count(channel) == 0 || wire::getLE<uint32_t>(record + 16) != 0) return false;
    const ContinuousFrames frames(config, channel / 32, 1u << (channel % 32), true);
    const auto own = frames.own(record);
    return own && !frames.keyBefore(own->first[own->second]);
}

// Two IdxHeaders (or a search record and one) that name the same frame: its
// channel, reference, time and key marker.
bool SameFrameFields(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && std::equal(a + 4, a + 8, b + 4) && std::equal(a + 12, a + 20, b + 12);
}

}  // namespace

void HarbexPeer::serveSearch(Connection& conn) {
    const Admission admission = admit(conn, HarbexRequest::Connection::Search, "search");
    if (admission == Admission::Closed) {
        endConnection(conn);
        return;
    }
    // A refused search connection is still served: the fault fails the test.
    size_t serial = 0;
    if (admission == Admission::Admitted) {
        std::lock_guard<std::mutex> lock(m_mutex);
        serial = ++m_searchConnections;
        m_changed.notify_all();
    }
    SearchTurns turns;
    turns.timing.seed(m_config.seed + static_cast<uint32_t>(serial));
    for (;;) {
        HarbexRequest r;
        if (!readRequest(conn, HarbexRequest::Connection::Search, r)) break;
        r.searchConnection = serial;
        record(r);
        if (turns.answerOwed) {
            fault("search request " + std::to_string(r.command) + " sent before the answer to the one before it");
            break;
        }
        std::string why;
        if (!checkSearchRequest(r, why)) {
            fault(why);
            break;
        }
        if (m_config.flood && (r.command == hx::kSearchForward || r.command == hx::kSearchBackward)) {
            floodSearch(conn, r);
            break;
        }
        if (!turns.crossing.empty()) {
            const std::vector<uint8_t> extra = std::move(turns.crossing);
            turns.crossing.clear();
            if (!sendBytes(conn, extra)) break;
        }
        if (!turns.crossingFrame.empty() && m_config.framesCrossingLateMs > 0) {
            const std::vector<uint8_t> copy = std::move(turns.crossingFrame);
            turns.crossingFrame.clear();
            if (!sendBytes(conn, copy)) break;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_changed.wait_for(lock, std::chrono::milliseconds(m_config.framesCrossingLateMs),
                                   [&] { return m_stop; })) {
                break;
            }
        }
        turns.answerOwed = true;
        if (!answerSearch(conn, r, turns)) break;
    }
    endConnection(conn);
}

bool HarbexPeer::sendSearchAnswer(Connection& conn, const std::vector<uint8_t>& answer, SearchTurns& turns) {
    // A request already read, or waiting on the socket (a closed connection
    // shows nothing to peek).
    uint8_t next = 0;
    if (conn.input.size() > conn.inputAt || ::recv(conn.fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        fault("search request sent before the answer to the one before it");
        return false;
    }
    turns.answerOwed = false;
    if (!turns.crossingFrame.empty()) {
        std::vector<uint8_t> both = std::move(turns.crossingFrame);
        turns.crossingFrame.clear();
        both.insert(both.end(), answer.begin(), answer.end());
        return sendBytes(conn, both);
    }
    return sendBytes(conn, answer);
}

bool HarbexPeer::checkSearchRequest(const HarbexRequest& r, std::string& why) const {
    if (r.category != 20 || r.parameter != 0) {
        why = "malformed search command " + std::to_string(r.command);
        return false;
    }
    switch (r.command) {
        case hx::kSearchForward:
        case hx::kSearchBackward: {
            if (r.body.size() != 32 || wire::getLE<uint16_t>(r.body.data() + 26) != 0) {
                why = "malformed search record";
                return false;
            }
            const unsigned group = wire::getLE<uint16_t>(r.body.data() + 24);
            const uint32_t word = (static_cast<uint32_t>(wire::getLE<uint16_t>(r.body.data() + 28)) << 16) |
                                  wire::getLE<uint16_t>(r.body.data() + 30);
            if (group >= 4 || 32 * group >= m_config.channelCount || word == 0) {
                why = "search record without channels";
                return false;
            }
            return true;
        }
        case hx::kKeyFrame: {
            if (r.body.size() != 32) {
                why = "malformed key-frame request";
                return false;
            }
            const unsigned channel = r.body[0];
            if (m_config.continuous.count(channel) != 0) {
                if (!ContinuousKey(m_config, r.body.data()) && !ContinuousDeltaWithoutKey(m_config, r.body.data())) {
                    why = "key-frame request for no delta frame";
                    return false;
                }
                return true;
            }
            const uint32_t ref = wire::getLE<uint32_t>(r.body.data() + 4);
            auto it = m_config.recordings.find(channel);
            const size_t index = (ref & 0xFFFFu) - 1;
            if (it == m_config.recordings.end() || (ref >> 16) != channel || (ref & 0xFFFFu) == 0 ||
                index >= it->second.size() || it->second[index].key ||
                wire::getLE<uint32_t>(r.body.data() + 16) != keyMarker(channel, index)) {
                why = "key-frame request for no delta frame";
                return false;
            }
            // A delta recorded before any key frame refers to none: the DVR
            // answers that it has nothing.
            return true;
        }
        case hx::kRecordMinute: {
            if (r.body.size() != 4 ||
                localDayStart(wire::getLE<uint32_t>(r.body.data())) != wire::getLE<uint32_t>(r.body.data())) {
                why = "minute-table request for " + std::to_string(wire::getLE<uint32_t>(r.body.data())) +
                      ", not the start of a local day";
                return false;
            }
            return true;
        }
        default:
            why = "unknown search command " + std::to_string(r.command);
            return false;
    }
}

bool HarbexPeer::answerSearch(Connection& conn, const HarbexRequest& r, SearchTurns& turns) {
    if (const std::optional<bool> ended = applySearchScript(conn, r, turns)) return *ended;
    switch (r.command) {
        case hx::kSearchForward:
        case hx::kSearchBackward: {
            // Asked again at once with the frame it answered with: the DVR
            // that read the record as "from this frame on" goes on from it.
            const bool askedAgain = !turns.lastAnswered.empty() && turns.lastAsked == r.body &&
                                    SameFrameFields(r.body.data(), turns.lastAnswered.data());
            const uint64_t ask = ++turns.searchAsks;
            const bool fromAsked = (m_config.askedEvery > 0 && ask % m_config.askedEvery == 0) ||
                                   (r.command == hx::kSearchForward
                                        ? m_config.forwardFromIt
                                        : m_config.backwardAsk == HarbexPeerConfig::BackwardAsk::FromItAlways ||
                                              (m_config.backwardAsk == HarbexPeerConfig::BackwardAsk::FromItThenOn &&
                                               !askedAgain));
            const unsigned olderBy = m_config.olderEvery > 0 && ask % m_config.olderEvery == 0
                                         ? 1 + static_cast<unsigned>(ask / m_config.olderEvery % 2)
                                         : 0;
            if (m_config.silentAfterFrames >= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Read, recorded and never answered: the answer stays owed.
                if (m_searchFrames >= static_cast<uint64_t>(m_config.silentAfterFrames)) return true;
            }
            // Every offEvery-th such request, the frame it asks for stamped a
            // second late (with askedEvery 2, alternating with the asked frame).
            const bool offStamp = m_config.offEvery > 0 && ask % m_config.offEvery == m_config.offEvery - 1;
            std::optional<double> frameTime;
            std::vector<uint8_t> answer = searchAnswer(r, frameTime, fromAsked, olderBy, offStamp);
            turns.lastAsked = r.body;
            turns.lastAnswered.clear();
            if (frameTime) turns.lastAnswered.assign(answer.begin() + 8, answer.begin() + 40);
            if (frameTime && m_config.selfPace > 0 && !waitUntilDue(turns.pace, r, answer, *frameTime)) return false;
            if (m_config.seed != 0 && turns.timing() % 16 == 0) {
                // A DVR busy elsewhere now and then: this answer comes late.
                const auto late = std::chrono::milliseconds(1 + turns.timing() % 8);
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_changed.wait_for(lock, late, [&] { return m_stop; })) return false;
            }
            if (answer.size() == 8 && answer[2] == 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                const std::vector<uint8_t> end = answer;
                if (m_endsDoubled < m_config.endsSentTwice) {
                    ++m_endsDoubled;
                    answer.insert(answer.end(), end.begin(), end.end());
                }
                if (m_endsCrossing < m_config.endsCrossingNextRequest) {
                    ++m_endsCrossing;
                    turns.crossing = end;
                }
            }
            std::vector<uint8_t> crossing;
            if (answer.size() == 8 && answer[2] == 1 && answer[3] == 101) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_moveOnsCrossing < m_config.moveOnsCrossingNextRequest) {
                    ++m_moveOnsCrossing;
                    crossing = answer;
                }
            }
            if (frameTime) {
                std::lock_guard<std::mutex> lock(m_mutex);
                const std::vector<uint8_t> frame = answer;
                if (m_framesCrossing < m_config.framesCrossingNextRequest) {
                    ++m_framesCrossing;
                    crossing = frame;
                } else if (m_config.framesSentTwiceEvery > 0 && ask % m_config.framesSentTwiceEvery == 0) {
                    answer.insert(answer.end(), frame.begin(), frame.end());
                }
            }
            if (!sendSearchAnswer(conn, answer, turns)) return false;
            turns.crossingFrame = std::move(crossing);
            if (frameTime) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_searchFrames;
                m_changed.notify_all();
            }
            return true;
        }
        case hx::kKeyFrame: {
            const unsigned channel = r.body[0];
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_keyFrameAsks[{channel, wire::getLE<uint32_t>(r.body.data() + 16)}];
            }
            if (const auto key = ContinuousKey(m_config, r.body.data())) {
                const HarbexContinuousRecording& recording = m_config.continuous.at(channel);
                return sendSearchAnswer(
                    conn, replyBytes(r.command, 1, 0, recording.frame(channel, key->utc, key->place).payload), turns);
            }
            if (m_config.continuous.count(channel) != 0) {
                return sendSearchAnswer(conn, replyBytes(r.command, 1, 0, {}), turns);
            }
            const size_t index = (wire::getLE<uint32_t>(r.body.data() + 4) & 0xFFFFu) - 1;
            if (keyMarker(channel, index) == 0) {
                return sendSearchAnswer(conn, replyBytes(r.command, 1, 0, {}), turns);
            }
            const size_t key = (keyMarker(channel, index) & 0xFFFFu) - 1;
            return sendSearchAnswer(
                conn, replyBytes(r.command, 1, 0, m_config.recordings.at(channel).at(key).frame.payload), turns);
        }
        default: {
            const std::vector<uint8_t> table = minuteTable(wire::getLE<uint32_t>(r.body.data()));
            return sendSearchAnswer(conn, replyBytes(r.command, 1, 0, table), turns);
        }
    }
}

bool HarbexPeer::waitUntilDue(SearchPace& pace, const HarbexRequest& request, const std::vector<uint8_t>& answer,
                              double frameTime) {
    // A request that goes on from the frame sent last (its channel,
    // reference, time and key marker) keeps the pace; any other (a new play,
    // a jump, a move-on) starts it anew at its answer.
    const bool goesOn = pace.anchored && SameFrameFields(request.body.data(), pace.lastSent.data());
    std::copy(answer.begin() + 8, answer.begin() + 40, pace.lastSent.begin());
    const auto now = Clock::now();
    if (!goesOn) {
        pace.anchored = true;
        pace.wall = now;
        pace.anchor = frameTime;
        return true;
    }
    const auto due = pace.wall + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                     std::abs(frameTime - pace.anchor) / m_config.selfPace));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_until(lock, due, [&] { return m_stop; });
    return !m_stop;
}

std::vector<uint8_t> HarbexPeer::searchAnswer(const HarbexRequest& r, std::optional<double>& frameTime, bool fromAsked,
                                              unsigned olderBy, bool offStamp) const {
    const uint8_t* record = r.body.data();
    const auto [backward, group, word, time] = SearchAsk(r);
    struct Entry {
        uint32_t utc;
        unsigned channel;
        size_t index;
    };
    for (const auto& [channel, recording] : m_config.continuous) {
        if (channel / 32 == group && ((word >> (channel % 32)) & 1u) != 0)
            return continuousAnswer(r, frameTime, fromAsked, olderBy, offStamp);
    }
    std::vector<Entry> entries;
    for (const auto& [channel, frames] : m_config.recordings) {
        if (channel / 32 != group || ((word >> (channel % 32)) & 1u) == 0 || channel >= m_config.channelCount) continue;
        for (size_t i = 0; i < frames.size(); ++i) entries.push_back({frames[i].utc, channel, i});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.utc, a.channel, a.index) < std::tie(b.utc, b.channel, b.index);
    });
    // A frame's own header asks for the frame after it; any other record for
    // the first frame from its time on.
    std::optional<size_t> at;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.channel == record[0] && reference(e.channel, e.index) == wire::getLE<uint32_t>(record + 4) &&
            e.utc == time) {
            if (backward) {
                if (fromAsked) {
                    at = i;
                } else if (i > 0) {
                    at = i - 1;
                }
            } else if (i + 1 < entries.size()) {
                at = i + 1;
            }
            if (!at) return replyBytes(r.command, 0, 0, {});
            break;
        }
    }
    if (!at) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t k = backward ? entries.size() - 1 - i : i;
            if (backward ? entries[k].utc <= time : entries[k].utc >= time) {
                at = k;
                break;
            }
        }
    }
    if (!at) return replyBytes(r.command, 0, 0, {});
    const Entry& e = entries[*at];
    if (e.utc / kSlotSeconds != time / kSlotSeconds) return replyBytes(r.command, 1, 101, {});
    const auto& recording = m_config.recordings.at(e.channel);
    size_t first = e.index;
    while (first > 0 && recording[first - 1].utc == e.utc) --first;
    size_t end = e.index + 1;
    while (end < recording.size() && recording[end].utc == e.utc) ++end;
    frameTime = e.utc + static_cast<double>(e.index - first) / static_cast<double>(end - first);
    return recordedFrameReply(r.command, e.channel, reference(e.channel, e.index), e.utc, keyMarker(e.channel, e.index),
                              recording[e.index].frame);
}

std::vector<uint8_t> HarbexPeer::recordedFrameReply(uint16_t command, unsigned channel, uint32_t ref, uint32_t utc,
                                                    uint32_t marker, HarbexLiveFrame frame) {
    frame.idx[0] = static_cast<uint8_t>(channel);
    std::vector<uint8_t> idx(frame.idx.begin(), frame.idx.end());
    wire::putLE<uint32_t>(idx, 4, ref);
    wire::putLE<uint32_t>(idx, 12, utc);
    wire::putLE<uint32_t>(idx, 16, marker);
    std::copy(idx.begin(), idx.end(), frame.idx.begin());
    const std::vector<uint8_t> message = liveMessage(channel, frame);
    return replyBytes(command, 1, 0, std::vector<uint8_t>(message.begin() + 8, message.end()));
}

std::vector<uint8_t> HarbexPeer::continuousAnswer(const HarbexRequest& r, std::optional<double>& frameTime,
                                                  bool fromAsked, unsigned olderBy, bool offStamp) const {
    const uint8_t* record = r.body.data();
    const auto [backward, group, word, time] = SearchAsk(r);
    const ContinuousFrames frames(m_config, group, word, backward);
    std::optional<ContinuousFrames::Entry> at;
    // The second the request asks from: its own frame's, else its time.
    uint32_t askedSecond = time;
    // A frame's own header asks for the frame after it (backward, before it,
    // or the frame itself when the DVR reads it as "from this frame on").
    if (const auto own = frames.own(record)) {
        const auto& [entries, i] = *own;
        askedSecond = entries[i].utc;
        const int64_t older = static_cast<int64_t>(entries[i].utc) + (backward ? olderBy : -int64_t{olderBy});
        const std::vector<ContinuousFrames::Entry> olderSecond = olderBy > 0 && older >= 0
                                                                     ? frames.second(static_cast<uint32_t>(older))
                                                                     : std::vector<ContinuousFrames::Entry>{};
        const ContinuousFrames::Entry asked = entries[i];
        const auto sameChannel = std::find_if(olderSecond.begin(), olderSecond.end(),
                                              [&asked](const ContinuousFrames::Entry& e) {
                                                  return e.channel == asked.channel && e.place == asked.place;
                                              });
        if (sameChannel != olderSecond.end()) {
            at = *sameChannel;
            askedSecond = sameChannel->utc;
        } else if (m_config.playSeeksKey && !backward && record[1] == 0xFF) {
            at = frames.keyBefore(entries[i]).value_or(entries[i]);
            askedSecond = at->utc;
        } else if (fromAsked) {
            at = entries[i];
        } else if (backward ? i > 0 : i + 1 < entries.size()) {
            at = entries[backward ? i - 1 : i + 1];
        } else if (const auto s = frames.nearest(static_cast<int64_t>(askedSecond) + (backward ? -1 : 1))) {
            at = frames.edge(*s);
        } else {
            return replyBytes(r.command, 0, 0, {});
        }
    }
    if (!at) {
        const auto s = frames.nearest(time);
        if (!s) return replyBytes(r.command, 0, 0, {});
        at = frames.edge(*s, m_config.seekToKey || (m_forwardSeeksKey && !backward),
                         m_config.backwardSeeksFirst.value_or(false));
    }
    if (at->utc / kSlotSeconds != askedSecond / kSlotSeconds) return replyBytes(r.command, 1, 101, {});
    const HarbexContinuousRecording& recording = m_config.continuous.at(at->channel);
    frameTime = at->utc + static_cast<double>(at->place) / recording.perSecond;
    return recordedFrameReply(r.command, at->channel, frames.ref(at->channel, at->utc, at->place),
                              frames.stamp(*at) + (offStamp ? 1u : 0u), frames.keyMarker(*at),
                              recording.frame ? recording.frame(at->channel, at->utc, at->place)
                                              : HarbexLiveFrame::tagged('M', {static_cast<uint8_t>(at->place), 0x42}));
}

std::vector<uint8_t> HarbexPeer::minuteTable(uint32_t dayStart) const {
    std::vector<uint8_t> table(static_cast<size_t>(m_config.channelCount) * 144, 0);
    for (const auto& [channel, frames] : m_config.recordings) {
        if (channel >= m_config.channelCount) continue;
        for (const auto& f : frames) {
            if (f.utc >= dayStart && f.utc - dayStart < 86400)
                table[channel * 144 + (f.utc - dayStart) / kSlotSeconds] = 1;
        }
    }
    for (const auto& [channel, recording] : m_config.continuous) {
        if (channel >= m_config.channelCount) continue;
        for (uint32_t slot = 0; slot < 144; ++slot) {
            const uint32_t from = dayStart + slot * kSlotSeconds;
            if (recording.from < from + kSlotSeconds && recording.to > from) table[channel * 144 + slot] = 1;
        }
    }
    return table;
}

uint32_t HarbexPeer::dayMask(uint32_t monthStart) const {
    const Date month = civil(local(monthStart, m_config.timeZoneBias));
    uint32_t mask = 0;
    for (const auto& [channel, frames] : m_config.recordings) {
        for (const auto& f : frames) {
            const Date d = civil(local(f.utc, m_config.timeZoneBias));
            if (d.year == month.year && d.month == month.month) mask |= 1u << (d.day - 1);
        }
    }
    for (const auto& [channel, recording] : m_config.continuous) {
        for (uint32_t day = monthStart; civil(local(day, m_config.timeZoneBias)).month == month.month; day += 86400) {
            if (recording.from < day + 86400 && recording.to > day) {
                mask |= 1u << (civil(local(day, m_config.timeZoneBias)).day - 1);
            }
        }
    }
    return mask;
}

uint32_t HarbexPeer::reference(unsigned channel, size_t index) {
    return (static_cast<uint32_t>(channel) << 16) | static_cast<uint32_t>(index + 1);
}

uint32_t HarbexPeer::keyMarker(unsigned channel, size_t index) const {
    const auto& frames = m_config.recordings.at(channel);
    if (frames.at(index).key) return kKeyMarker;
    for (size_t i = index; i-- > 0;) {
        if (frames[i].key) return reference(channel, i);
    }
    return 0;
}

uint32_t HarbexPeer::localDayStart(uint32_t utc) const {
    const int64_t l = local(utc, m_config.timeZoneBias);
    const int64_t start = l - (((l % 86400) + 86400) % 86400);
    return static_cast<uint32_t>(start + static_cast<int64_t>(m_config.timeZoneBias) * 60);
}

}  // namespace peer
