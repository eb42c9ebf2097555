// What the simulated VeltroH DVR sends on its own: live channels and
// recorded streams moving through their files (one thread for every
// connection, each stream at its own pace), and the flood (a thread of its
// own for each flooding connection).

#include "simulators/veltroh/VeltroHPeer.h"
#include "simulators/veltroh/VeltroHPeerConnection.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <tuple>

namespace peer {

namespace {

// Where a stream starts: now for live, else the asked date (YYYYMMDD) and
// time (HHMMSS), milliseconds since 1970 in the DVR's local time.
int64_t streamStartMs(bool live, uint32_t date, uint32_t time) {
    if (live) return static_cast<int64_t>(std::time(nullptr)) * 1000;
    std::tm tm{};
    tm.tm_year = static_cast<int>(date / 10000) - 1900;
    tm.tm_mon = static_cast<int>((date / 100) % 100) - 1;
    tm.tm_mday = static_cast<int>(date % 100);
    tm.tm_hour = static_cast<int>(time / 10000);
    tm.tm_min = static_cast<int>((time / 100) % 100);
    tm.tm_sec = static_cast<int>(time % 100);
    return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// The stream header's date of a stream position (milliseconds since 1970,
// the DVR's local time).
VeltroHStreamDate streamDateAt(int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : 0);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    VeltroHStreamDate date;
    date.year = static_cast<uint16_t>(tm.tm_year + 1900);
    date.month = static_cast<uint8_t>(tm.tm_mon + 1);
    date.day = static_cast<uint8_t>(tm.tm_mday);
    date.hour = static_cast<uint8_t>(tm.tm_hour);
    date.minute = static_cast<uint8_t>(tm.tm_min);
    date.second = static_cast<uint8_t>(tm.tm_sec);
    return date;
}

}  // namespace

struct VeltroHPeer::StreamSend {
    std::shared_ptr<Connection> conn;
    std::shared_ptr<Stream> stream;  // whose frame or end it is
    uint32_t id;
    uint32_t result;
    std::vector<uint8_t> body;
    bool frame = false;  // the body is built outside the lock: a frame of (channel, index)
    bool jpeg = false;
    uint8_t channel = 0;
    uint32_t index = 0;
    bool live = false;
    uint32_t stamp = 0;
    int64_t recordingMs = 0;  // the recording time of a recorded frame
};

void VeltroHPeer::openStream(Connection& c, uint8_t channel, bool live, uint32_t date, uint32_t time, bool backward) {
    if (m_config.streaming.floodChannels > 0) {
        // The first channel asked for starts the flood; the DVR heeds nothing after it.
        if (c.flooding.exchange(true)) return;
        const int64_t positionMs = streamStartMs(live, date, time);
        auto conn = std::static_pointer_cast<Connection>(m_server.connection(c.index));
        if (!conn ||
            !m_server.spawn([this, conn, live, positionMs, backward] { floodLoop(conn, live, positionMs, backward); },
                            "vh-peer-flood")) {
            c.flooding = false;
        }
        return;
    }
    auto st = std::make_shared<Stream>();
    st->connection = c.index;
    st->conn = std::static_pointer_cast<Connection>(m_server.connection(c.index));
    st->channel = channel;
    st->live = live;
    st->backward = backward;
    st->positionMs = streamStartMs(live, date, time);
    if (!live) {
        const auto& recordedChannels = m_config.streaming.recordedChannels;
        const bool recorded = !recordedChannels || (channel < 32 && (*recordedChannels >> channel & 1u) != 0);
        st->cursorMs = playStartMs(st->positionMs, backward);
        st->ended = !recorded || !placeFile(*st);
    }
    st->due = std::chrono::steady_clock::now() + IntervalOf(*st);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Opening a channel again starts it again.
    std::erase_if(m_streams, [&](const std::shared_ptr<Stream>& s) {
        const bool replaced = s->connection == st->connection && s->channel == channel;
        if (replaced) s->closed = true;
        return replaced;
    });
    if (live && m_config.streaming.live == VeltroHLiveVideo::None) return;
    m_streams.push_back(st);
    m_changed.notify_all();
}

int64_t VeltroHPeer::playStartMs(int64_t askedMs, bool backward) {
    const auto& cfg = m_config.streaming;
    if (cfg.keyEveryMs > 0) {
        // Nothing before a key frame can be decoded: forward the play starts
        // at the key frame at or before the asked time, backward at the one
        // at or after it, its files ending just after it.
        const int64_t into = askedMs - cfg.keyOriginMs;
        const int64_t keys = into / cfg.keyEveryMs - (into % cfg.keyEveryMs < 0 ? 1 : 0);
        int64_t keyMs = cfg.keyOriginMs + keys * cfg.keyEveryMs;
        if (backward && keyMs < askedMs) keyMs += cfg.keyEveryMs;
        return backward ? keyMs + cfg.timeStampStep : keyMs;
    }
    // Every frame is a key frame: backward, the DVR's first frame is the
    // asked one or the one before it, as is its habit.
    if (backward && m_backwardFromAskedFrame) return askedMs + cfg.timeStampStep;
    return askedMs;
}

std::vector<uint8_t> VeltroHPeer::frameFor(uint8_t channel, uint32_t index, bool live) const {
    if (m_config.streaming.frame) return m_config.streaming.frame(channel, index, live);
    if (live && m_config.streaming.live == VeltroHLiveVideo::Jpeg) {
        return {0xFF, 0xD8, channel, static_cast<uint8_t>(index), 0xFF, 0xD9};
    }
    return {0, 0, 0, 1, 0x65, channel, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
}

void VeltroHPeer::streamLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_silent) {
            m_changed.wait(lock, [this] { return m_stop.load(); });
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> next;
        std::vector<StreamSend> sends;
        std::vector<std::pair<std::shared_ptr<Stream>, std::shared_ptr<Connection>>> turn;
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            const std::shared_ptr<Stream> stream = *it;
            auto conn = stream->conn.lock();
            if (!conn || !conn->open) {
                it = m_streams.erase(it);
                continue;
            }
            ++it;
            turn.emplace_back(stream, std::move(conn));
        }
        // The order of the streams' frames on a connection is the DVR's own:
        // with a seed, each turn takes the streams in a drawn order, each
        // sending a drawn number of frames that are due.
        for (size_t n = turn.size(); n > 1 && m_config.seed; --n) {
            std::swap(turn[n - 1], turn[draw(static_cast<uint32_t>(n))]);
        }
        for (const auto& [stream, conn] : turn) {
            const uint32_t frames = 1 + draw(VeltroHPeerConfig::kMostFramesATurn);
            for (uint32_t k = 0; k < frames; ++k) queueDue(stream, conn, now, next, sends);
        }
        if (!sends.empty()) {
            lock.unlock();
            writeSends(sends);
            lock.lock();
            continue;
        }
        if (next) {
            m_changed.wait_until(lock, *next);
        } else {
            m_changed.wait(lock);
        }
    }
}

void VeltroHPeer::queueDue(const std::shared_ptr<Stream>& stream, const std::shared_ptr<Connection>& conn,
                           std::chrono::steady_clock::time_point now,
                           std::optional<std::chrono::steady_clock::time_point>& next, std::vector<StreamSend>& sends) {
    const auto& cfg = m_config.streaming;
    Stream& st = *stream;
    if (st.paused || st.waitingNextFile) return;
    if (auto limit = m_frameLimits.find(st.channel);
        limit != m_frameLimits.end() && st.headerSent && st.sent >= limit->second) {
        return;
    }
    if (st.due > now) {
        next = next ? std::min(*next, st.due) : st.due;
        return;
    }
    st.due = now + IntervalOf(st);
    next = next ? std::min(*next, st.due) : st.due;
    const bool jpeg = st.live && cfg.live == VeltroHLiveVideo::Jpeg;
    if (st.ended) {
        // No further file: told at once, or as the end of an empty
        // file whose next file is then refused.
        const uint32_t end = cfg.recordingEnd == VeltroHRecordingEnd::RefusedNextFile ? vh::kVodEndOfFrames
                                                                                      : vh::kVodNoFile;
        sends.push_back({conn, stream, 0xAA020101u, end, {st.channel, 1}});
        st.waitingNextFile = true;
        return;
    }
    const int64_t startMs = st.live ? st.positionMs : st.fileStartMs;
    if (!jpeg && !st.headerSent) {
        const VeltroHStreamDate date = streamDateAt(startMs);
        sends.push_back({conn, stream, 0xAA020101u, vh::kSuccess,
                         ssf::answerBody(st.channel, 0, ssf::headerData(date, cfg.zeroSizeHeaderBlock))});
        st.headerSent = true;
        return;
    }
    if (!st.live && st.index >= st.fileFrames) {
        sends.push_back({conn, stream, 0xAA020101u, vh::kVodEndOfFrames, {st.channel, 1}});  // end of this file
        st.waitingNextFile = true;
        return;
    }
    const uint32_t offset = static_cast<uint32_t>(((startMs % 1000) + 1000) % 1000);
    const uint32_t step = st.live || !st.backward ? st.index : st.fileFrames - 1 - st.index;
    const uint32_t stamp = offset + step * cfg.timeStampStep;
    StreamSend frame{conn, stream, jpeg ? 0xAB020001u : 0xAA020101u, vh::kSuccess, {}};
    frame.frame = true;
    frame.jpeg = jpeg;
    frame.channel = st.channel;
    frame.index = st.index;
    frame.live = st.live;
    frame.stamp = stamp;
    frame.recordingMs = (startMs - offset) + stamp;
    sends.push_back(std::move(frame));
    st.index += 1;
    st.sent += 1;
}

void VeltroHPeer::writeSends(std::vector<StreamSend>& sends) {
    const auto& cfg = m_config.streaming;
    for (auto& sd : sends) {
        if (sd.frame) {
            auto bytes = !sd.live && cfg.recordedFrame ? cfg.recordedFrame(sd.channel, sd.recordingMs)
                                                       : frameFor(sd.channel, sd.index, sd.live);
            if (sd.jpeg) {
                // channel, u8, s16, s16, s32, s32, s32, 11 reserved bytes, then the picture
                sd.body.assign(29, 0);
                sd.body[0] = sd.channel;
                sd.body.insert(sd.body.end(), bytes.begin(), bytes.end());
            } else {
                sd.body = ssf::answerBody(sd.channel, 1, ssf::dataUnit(sd.stamp, bytes));
            }
        }
        const bool ok = sendPacket(*sd.conn, sd.id, sd.result, sd.body, sd.stream.get());
        if (ok && sd.frame) {
            std::lock_guard<std::mutex> count(m_mutex);
            m_framesSent[sd.conn->index] += 1;
            m_changed.notify_all();
        }
    }
}

void VeltroHPeer::floodLoop(const std::shared_ptr<Connection>& c, bool live, int64_t positionMs, bool backward) {
    const auto& cfg = m_config.streaming;
    const bool jpeg = live && cfg.live == VeltroHLiveVideo::Jpeg;
    const unsigned channels = std::min(cfg.floodChannels, 32u);
    const uint32_t step = cfg.timeStampStep != 0 ? cfg.timeStampStep : 40;
    const uint32_t perFile = live ? UINT32_MAX : std::max<uint32_t>(cfg.framesPerFile, 1);
    const int64_t fileMs = int64_t{perFile} * step;
    std::vector<uint32_t> sent(channels, 0);  // frames of each channel so far
    auto stopping = [&] { return m_stop.load() || m_floodStop.load() || !c->open; };
    while (!stopping()) {
        for (unsigned ch = 0; ch < channels && !stopping(); ++ch) {
            const uint32_t file = sent[ch] / perFile, index = sent[ch] % perFile;
            // Forward, file k starts k files after the position; backward, it ends k files before it.
            const int64_t startMs = live       ? positionMs
                                    : backward ? positionMs - (int64_t{file} + 1) * fileMs
                                               : positionMs + int64_t{file} * fileMs;
            const uint32_t offset = static_cast<uint32_t>(((startMs % 1000) + 1000) % 1000);
            const uint32_t stepInFile = backward && !live ? perFile - 1 - index : index;
            const uint32_t stamp = offset + stepInFile * step;
            const uint8_t channel = static_cast<uint8_t>(ch);
            std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets;
            if (!jpeg && index == 0) {
                const VeltroHStreamDate date = streamDateAt(startMs);
                packets.emplace_back(0xAA020101u,
                                     ssf::answerBody(channel, 0, ssf::headerData(date, cfg.zeroSizeHeaderBlock)));
            }
            const std::vector<uint8_t> bytes = !live && cfg.recordedFrame
                                                   ? cfg.recordedFrame(channel, startMs - offset + stamp)
                                                   : frameFor(channel, sent[ch], live);
            if (jpeg) {
                // channel, u8, s16, s16, s32, s32, s32, 11 reserved bytes, then the picture
                std::vector<uint8_t> body(29, 0);
                body[0] = channel;
                body.insert(body.end(), bytes.begin(), bytes.end());
                packets.emplace_back(0xAB020001u, std::move(body));
            } else {
                packets.emplace_back(0xAA020101u, ssf::answerBody(channel, 1, ssf::dataUnit(stamp, bytes)));
            }
            for (const auto& [id, body] : packets) {
                {
                    std::unique_lock<std::mutex> lock(c->answerMutex);
                    while (c->answersWaiting > 0 && !stopping()) {
                        c->answerSent.wait_for(lock, std::chrono::milliseconds(50));
                    }
                }
                if (stopping() || !sendPacket(*c, id, vh::kSuccess, body)) {
                    c->flooding = false;
                    return;
                }
            }
            sent[ch] += 1;
            std::lock_guard<std::mutex> count(m_mutex);
            m_framesSent[c->index] += 1;
        }
    }
    c->flooding = false;
}

void VeltroHPeer::stopFlood() { m_floodStop = true; }

bool VeltroHPeer::flooding(int connection) const {
    auto c = find(connection);
    return c && c->flooding;
}

bool VeltroHPeer::placeFile(Stream& st) const {
    const auto& cfg = m_config.streaming;
    if (st.file >= cfg.files || cfg.timeStampStep == 0) return false;
    const int64_t fileMs = int64_t{cfg.framesPerFile} * cfg.timeStampStep;
    // The stretch the file lies in: the one holding the cursor, else the next in the play's direction.
    int64_t from = INT64_MIN, to = INT64_MAX;
    if (!cfg.recorded.empty()) {
        std::optional<std::pair<int64_t, int64_t>> stretch;
        if (st.backward) {
            for (auto it = cfg.recorded.rbegin(); it != cfg.recorded.rend() && !stretch; ++it) {
                if (it->first < st.cursorMs && it->first < it->second) stretch = *it;
            }
            if (stretch) st.cursorMs = std::min(st.cursorMs, stretch->second);
        } else {
            for (auto it = cfg.recorded.begin(); it != cfg.recorded.end() && !stretch; ++it) {
                if (it->second > st.cursorMs && it->first < it->second) stretch = *it;
            }
            if (stretch) st.cursorMs = std::max(st.cursorMs, stretch->first);
        }
        if (!stretch) return false;
        std::tie(from, to) = *stretch;
    }
    const int64_t start = st.backward ? std::max(st.cursorMs - fileMs, from) : st.cursorMs;
    const int64_t end = st.backward ? st.cursorMs : std::min(st.cursorMs + fileMs, to);
    st.fileStartMs = start;
    st.fileFrames = static_cast<uint32_t>((end - start + cfg.timeStampStep - 1) / cfg.timeStampStep);
    st.cursorMs = st.backward ? start : end;
    return st.fileFrames > 0;
}

bool VeltroHPeer::hasNextFile(const Stream& st) const {
    Stream probe;
    probe.backward = st.backward;
    probe.file = st.file + 1;
    probe.cursorMs = st.cursorMs;
    return placeFile(probe);
}

std::chrono::milliseconds VeltroHPeer::IntervalOf(const Stream& st) const {
    const auto& cfg = m_config.streaming;
    if (st.live) return cfg.frameInterval;
    if (cfg.recordedFrameInterval) return *cfg.recordedFrameInterval;
    if (!m_pacedSending || st.iFramePlay) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(
        std::clamp<uint32_t>(cfg.timeStampStep / 2, 1, VeltroHStreaming::kPacedIntervalMs));
}

}  // namespace peer
