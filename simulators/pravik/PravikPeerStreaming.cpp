// What the simulated Pravik DVR sends on its own: live frames after a start,
// a play's frames (a few at once, or second after second on a thread of its
// own), the record data of the task connection, and the flood.

#include "simulators/pravik/PravikPeer.h"
#include "simulators/pravik/PravikPeerConnection.h"

#include <algorithm>
#include <climits>
#include <random>

namespace peer {

PravikPeerFrame PravikPeer::frameFor(uint8_t channel, uint32_t index, bool playback) const {
    if (config_.frames) return config_.frames(channel, index, playback);
    return {config_.frameType, config_.framePayload};
}

void PravikPeer::streamFrames(PravikConnection kind, int channel) {
    auto target = find(kind);
    if (!target) return;
    for (int i = 0; i < config_.framesPerStart; ++i) {
        const PravikPeerFrame f = frameFor(static_cast<uint8_t>(channel), static_cast<uint32_t>(i), false);
        auto frame = pravikwire::streamFrame(static_cast<uint8_t>(channel), f.type,
                                             config_.frameTime + static_cast<uint32_t>(i), f.payload);
        if (config_.interleaveEvents && !send(*target, pravikwire::eventFrame())) return;
        if (!send(*target, frame)) return;
    }
}

// Frames of the selected channels from the position on, in time order
// (falling times when backward); the position moves past them.
void PravikPeer::playFrames(bool backward) {
    auto target = find(PravikConnection::Playback);
    if (!target) return;
    uint32_t index = 0;
    for (int i = 0; i < config_.framesPerStart; ++i) {
        const int64_t time = playbackPosition_ + (backward ? -i : i);
        for (int channel : playbackChannels_) {
            const PravikPeerFrame f = frameFor(static_cast<uint8_t>(channel), index++, true);
            if (!send(*target, pravikwire::streamFrame(static_cast<uint8_t>(channel), f.type,
                                                       static_cast<uint32_t>(time), f.payload))) {
                return;
            }
        }
    }
    playbackPosition_ += backward ? -config_.framesPerStart : config_.framesPerStart;
}

void PravikPeer::startStream(bool backward) {
    const uint64_t stream = streamNumber_.load();
    const uint32_t streamSeed = config_.seed ? static_cast<uint32_t>(draw_()) : 0;
    server_.spawn([this, stream, backward, streamSeed] { streamFramesFrom(stream, backward, streamSeed); },
                  "pv-peer-stream");
}

int64_t PravikPeer::keyLanding(int64_t position, bool backward) const {
    if (config_.keyEvery <= 0) return position;
    for (const PravikRecording& rec : config_.recordings) {
        if (playbackChannels_.count(rec.channel) == 0 || position < rec.start || position >= rec.end) continue;
        const int64_t into = (position - rec.start) % config_.keyEvery;
        if (!backward || into == 0) return position - into;
        return std::min<int64_t>(position - into + config_.keyEvery, static_cast<int64_t>(rec.end) - 1);
    }
    return position;
}

// Mode 0: the channels in turn, frame by frame; 1: in one order drawn for the
// stream; 2: in an order drawn afresh for every frame.
std::vector<std::pair<int, int>> PravikPeer::frameOrder(const std::vector<int>& channels, int perSecond, int mode,
                                                        std::mt19937& draw) {
    std::vector<std::pair<int, int>> order;
    std::vector<int> turn = channels;
    if (mode == 1) std::shuffle(turn.begin(), turn.end(), draw);
    for (int k = 0; k < perSecond; ++k) {
        if (mode == 2) std::shuffle(turn.begin(), turn.end(), draw);
        for (int channel : turn) order.emplace_back(channel, k);
    }
    return order;
}

std::optional<int64_t> PravikPeer::nearestRecorded(const std::vector<int>& channels, int64_t second,
                                                   bool backward) const {
    if (config_.recordings.empty()) return second;
    std::optional<int64_t> best;
    for (const PravikRecording& rec : config_.recordings) {
        if (std::find(channels.begin(), channels.end(), rec.channel) == channels.end() || rec.start >= rec.end) {
            continue;
        }
        if (backward ? second < rec.start : second >= rec.end) continue;
        const int64_t at = backward ? std::min<int64_t>(second, rec.end - 1) : std::max<int64_t>(second, rec.start);
        if (!best || (backward ? at > *best : at < *best)) best = at;
    }
    return best;
}

// Second after second from the position on; the position moves past each
// second as it is sent. Bounded by a day of recording. With recordings set, a
// channel sends only in the seconds they hold, a gap where none of the
// channels has any is passed over at once, and the stream ends where none
// has a recording left in the play's direction. A second's frames go in the
// order the stream's draw gives (each channel's in their order).
void PravikPeer::streamFramesFrom(uint64_t stream, bool backward, uint32_t streamSeed) {
    constexpr int kMaxSeconds = 86400;
    constexpr int kOrders = 3;
    auto target = find(PravikConnection::Playback);
    if (!target) return;
    const auto recorded = [this](int channel, int64_t second) {
        return config_.recordings.empty() ||
               std::any_of(config_.recordings.begin(), config_.recordings.end(), [&](const PravikRecording& rec) {
                   return rec.channel == channel && rec.start <= second && second < rec.end;
               });
    };
    std::mt19937 draw(streamSeed);
    const int mode = config_.seed ? static_cast<int>(draw() % kOrders) : 0;
    uint32_t index = 0;
    // A paced stream: frame k of the recording's second d from the first is
    // sent at (d + k / rate) of the recording at kPacedSpeedUp times the
    // play's speed.
    const bool paced = config_.pacedSending;
    int factor = 1;
    {
        std::lock_guard<std::mutex> play(playMutex_);
        factor = playFactor_;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begun = Clock::now();
    const int perSecond = std::max(config_.streamFramesPerSecond, 1);
    const int64_t pace = int64_t{PravikPeerConfig::kPacedSpeedUp} * factor;
    const auto frameTime = std::chrono::microseconds(1000000 / perSecond / pace);
    std::optional<int64_t> first;
    for (int n = 0; n < kMaxSeconds; ++n) {
        int64_t second = 0;
        std::vector<int> channels;
        {
            std::lock_guard<std::mutex> play(playMutex_);
            if (stop_ || streamNumber_.load() != stream) return;
            channels.assign(playbackChannels_.begin(), playbackChannels_.end());
            const std::optional<int64_t> next = nearestRecorded(channels, playbackPosition_, backward);
            if (!next) return;
            second = *next;
            playbackPosition_ = second + (backward ? -1 : 1);
        }
        if (!first) first = second;
        const int64_t intoUs = (backward ? *first - second : second - *first) * 1000000 / pace;
        if (second < 0 || second > static_cast<int64_t>(UINT32_MAX)) return;
        if (config_.streamSecondsApart > 1 && second % config_.streamSecondsApart != 0) continue;
        channels.erase(std::remove_if(channels.begin(), channels.end(), [&](int c) { return !recorded(c, second); }),
                       channels.end());
        for (const auto& [channel, k] : frameOrder(channels, config_.streamFramesPerSecond, mode, draw)) {
            if (paced && !waitForStreamDue(stream, begun + std::chrono::microseconds(intoUs) + frameTime * k)) {
                return;
            }
            const PravikPeerFrame f = config_.recordedFrame
                                          ? config_.recordedFrame(static_cast<uint8_t>(channel), second, k)
                                          : frameFor(static_cast<uint8_t>(channel), index++, true);
            if (!sendOfStream(*target, stream,
                              pravikwire::streamFrame(static_cast<uint8_t>(channel), f.type,
                                                      static_cast<uint32_t>(second), f.payload))) {
                return;
            }
        }
    }
}

bool PravikPeer::waitForStreamDue(uint64_t stream, std::chrono::steady_clock::time_point due) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, due, [&] { return stop_.load() || streamNumber_.load() != stream; });
    return !stop_.load() && streamNumber_.load() == stream;
}

bool PravikPeer::sendStreamed(Conn& c, const std::vector<uint8_t>& bytes) {
    return server_.write(c, bytes.data(), bytes.size(), config_.splitWrites ? PravikPeerConfig::kStreamPiece : 0);
}

// The stream's frame goes out only while the stream is the DVR's current
// one, judged under the connection's send lock: a frame of the play before
// never follows one of the play after it (a DVR sends its stream in order).
bool PravikPeer::sendOfStream(Conn& c, uint64_t stream, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(c.sendMutex);
    if (streamNumber_.load() != stream) return false;
    return simulators::LoopbackServer::writeLocked(c, bytes.data(), bytes.size(),
                                                   config_.splitWrites ? PravikPeerConfig::kStreamPiece : 0);
}

bool PravikPeer::sendFlooded(Conn& c, const std::vector<uint8_t>& bytes) {
    return server_.write(c, bytes.data(), bytes.size(), config_.splitWrites ? PravikPeerConfig::kFloodPiece : 0);
}

// Every channel of the flood in turn, each frame a moment later, until the
// connection ends.
void PravikPeer::floodLive(std::shared_ptr<Conn> target) {
    const int channels = std::max(config_.floodChannels, 1);
    for (uint32_t index = 0; !stop_ && target->active; ++index) {
        for (int channel = 0; channel < channels; ++channel) {
            const PravikPeerFrame f = frameFor(static_cast<uint8_t>(channel), index, false);
            const uint32_t time = config_.frameTime + index / PravikPeerConfig::kFloodFramesPerSecond;
            if (!sendFlooded(*target,
                             pravikwire::streamFrame(static_cast<uint8_t>(channel), f.type, time, f.payload))) {
                return;
            }
            ++liveFlooded_;
        }
    }
}

// Second after second from the position on, in the last play command's
// direction; a stop or a slower speed is not waited for.
void PravikPeer::floodPlayback(std::shared_ptr<Conn> target) {
    const int channels = std::max(config_.floodChannels, 1);
    const int perSecond = config_.streamFramesPerSecond > 0 ? config_.streamFramesPerSecond
                                                            : PravikPeerConfig::kFloodFramesPerSecond;
    // Counts the frames of each channel.
    uint32_t index = 0;
    while (!stop_ && target->active) {
        int64_t second = 0;
        {
            std::lock_guard<std::mutex> play(playMutex_);
            second = std::clamp<int64_t>(playbackPosition_, 0, UINT32_MAX);
            playbackPosition_ = second + (floodBackward_ ? -1 : 1);
        }
        for (int k = 0; k < perSecond; ++k, ++index) {
            for (int channel = 0; channel < channels; ++channel) {
                const PravikPeerFrame f = frameFor(static_cast<uint8_t>(channel), index, true);
                if (!sendFlooded(*target, pravikwire::streamFrame(static_cast<uint8_t>(channel), f.type,
                                                                  static_cast<uint32_t>(second), f.payload))) {
                    return;
                }
                ++playbackFlooded_;
            }
        }
    }
}

// Per second: one block per hour of the span, a status byte per second.
// Per day ("PerHour" is the coarsest resolution the DVR has): one byte per
// day of the span. A block of length 0 ends the data.
void PravikPeer::sendRecordData(const PravikPeerRequest& r, int blockLimit, bool endless) {
    auto task = find(PravikConnection::Task);
    if (!task) return;
    int sent = 0;
    // False once the scripted number of blocks has gone out: the task connection is then dropped.
    auto sendBlock = [&](const std::vector<uint8_t>& block) {
        if (blockLimit >= 0 && sent >= blockLimit) return false;
        ++sent;
        return sendStreamed(*task, block);
    };
    if (!config_.recordBlocks.empty()) {
        for (const auto& block : config_.recordBlocks) {
            if (!sendBlock(pravikwire::recordStatus(block.time, block.kind, block.status))) break;
        }
    } else {
        const int channel = std::stoi(r.field("ChannelNo"));
        const int64_t start = std::stoll(r.field("StartTime"));
        const int64_t end = std::stoll(r.field("EndTime"));
        auto recorded = [&](int64_t from, int64_t to) {
            for (const auto& rec : config_.recordings) {
                if (rec.channel == channel && rec.start < to && rec.end > from) return true;
            }
            return false;
        };
        const bool perDay = r.field("Resolution") == "PerHour";
        const int64_t step = perDay ? 86400 : 3600;
        for (int64_t t = start; t < end; t += step) {
            std::vector<uint8_t> status;
            if (perDay) {
                status.push_back(recorded(t, t + step) ? 1 : 0);
            } else {
                for (int64_t s = t; s < t + step; ++s) status.push_back(recorded(s, s + 1) ? 1 : 0);
            }
            if (!sendBlock(pravikwire::recordStatus(static_cast<uint32_t>(t), perDay ? 5 : 0, status))) break;
        }
    }
    if (blockLimit >= 0) {
        dropConnection(PravikConnection::Task);
        return;
    }
    if (!endless) send(*task, pravikwire::recordStatus(0, 0, {}));
}

}  // namespace peer
