/*
 * Keeps the one search request that still awaits its answer, judges whether an arriving answer can
 * belong to it, and derives waiting times from how long earlier answers took. Sent stores the
 * request and its time and must come before Began, which measures from that time. OnHeader and
 * OnChannel only give verdicts; Placed records that an answer was accepted, which in turn decides
 * what the next Sent and StartAfresh do.
 */
#include "DIRALibrary/src/DIRA_Harbex/HarbexOwed.h"

#include <algorithm>

#include "basekit/ByteOrder.h"

namespace Harbex {

namespace {

// The channels a search record asks for: its group of 32 and the group's word.
bool AsksFor(const SearchRecord& record, unsigned channel) {
    const unsigned group = ByteOrder::readLE<uint16_t>(record.data() + 24);
    // The word lies as two little-endian halves with the high half first, so one 32-bit read would
    // swap them. Channel 40 needs group 1 and bit 8.
    const uint32_t word = static_cast<uint32_t>(ByteOrder::readLE<uint16_t>(record.data() + 28)) << 16 |
                          ByteOrder::readLE<uint16_t>(record.data() + 30);
    return channel / 32 == group && ((word >> (channel % 32)) & 1u) != 0;
}

}  // namespace

void SearchOwed::Reset(bool newSession) {
    m_owed.reset();
    m_mayBeHeld = false;
    m_lastWasFrame = false;
    // Within a session the measured times and the leave for a fresh start survive a reset.
    if (newSession) {
        m_placedSinceAfresh = true;
        m_slowestUs = 0;
        m_usualUs = 0;
    }
}

void SearchOwed::Sent(const SearchCommandData& request) {
    // Must come before the assignments below: GoesOn compares the new request with the one still
    // in m_owed.
    m_mayBeHeld = m_lastWasFrame && GoesOn(request);
    m_lastWasFrame = false;
    m_owed = request;
    m_sentUs = Deadline::NowUs();
}

void SearchOwed::Began() {
    const int64_t took = Deadline::NowUs() - m_sentUs;
    // A time that may include holding back is kept out of the slowest one, though it still enters
    // the average.
    if (!m_mayBeHeld) {
        m_slowestUs = std::max(m_slowestUs, took);
    }
    // The new time weighs one eighth: 8000 us so far and 16000 us now give 9000. Zero means
    // nothing measured yet, so the first time is taken whole.
    m_usualUs = m_usualUs == 0 ? took : (7 * m_usualUs + took) / 8;
}

Deadline SearchOwed::CopyBound() const {
    // Twice the usual time, rounded up to milliseconds and then limited: 2500 us gives 5 ms before
    // the clamp.
    const int64_t ms = std::clamp<int64_t>((2 * m_usualUs + 999) / 1000, kCopyGraceMs.least, kCopyGraceMs.most);
    return Deadline::After(m_sentUs, static_cast<uint32_t>(ms));
}

Deadline SearchOwed::ReplacedBound(uint32_t floorMs, uint32_t plainMs) const {
    const int64_t slowestMs = (m_slowestUs + 999) / 1000;
    // plainMs is the ceiling whatever the others say: floor 200, slowest 350 and plain 300 give
    // 300.
    const int64_t ms = std::min<int64_t>(plainMs, std::max<int64_t>(floorMs, slowestMs));
    return Deadline::After(m_sentUs, static_cast<uint32_t>(ms));
}

bool SearchOwed::GoesOn(const SearchCommandData& request) const {
    return request.command == SearchCommand::Request && m_owed && m_owed->command == SearchCommand::Request &&
           m_owed->play == request.play;
}

Verdict SearchOwed::OnHeader(const PacketHeader& answer, bool keyFrame) const {
    // A key frame is compared with this command even when no request is owed.
    uint16_t asked = kCmdKeyFrame;
    if (!keyFrame) {
        if (!m_owed) {
            return Verdict::Owed;
        }
        asked = m_owed->command == SearchCommand::Request ? SearchCommandOf(SentDirection(*m_owed))
                                                          : uint16_t{kCmdRecordMinute};
    }
    // An answer that names a request of the search connection names the one
    // it answers; one that names none tells nothing.
    switch (answer.command) {
        case kCmdSearchForward:
        case kCmdSearchBackward:
        case kCmdKeyFrame:
        case kCmdRecordMinute:
            return answer.command == asked ? Verdict::Owed : Verdict::Unplaced;
        default:
            return Verdict::Owed;
    }
}

Verdict SearchOwed::OnChannel(const SearchRecord& frame) const {
    if (!m_owed || m_owed->command != SearchCommand::Request) {
        return Verdict::Owed;
    }
    const SearchRecord& asked = m_owed->info.record;
    // A request without channels names none: the DVR's answer is not judged
    // by them.
    const bool anyChannel = ByteOrder::readLE<uint16_t>(asked.data() + 28) == 0 &&
                            ByteOrder::readLE<uint16_t>(asked.data() + 30) == 0;
    return anyChannel || AsksFor(asked, RecordChannel(frame)) ? Verdict::Owed : Verdict::Unplaced;
}

Verdict SearchOwed::OnFrame(const SearchRecord& frame) const { return OnChannel(frame); }

bool SearchOwed::AnswersNoRequest(const PacketHeader& early) { return HeaderOnlyAnswer(early); }

void SearchOwed::Placed(bool frame) {
    m_placedSinceAfresh = true;
    m_lastWasFrame = frame;
}

bool SearchOwed::StartAfresh() {
    // One fresh start is granted until Placed or a new session's Reset sets the flag again, so a
    // DVR that answers nothing does not cause an endless series.
    if (!m_placedSinceAfresh) {
        return false;
    }
    // The request owed goes out again on the new connection, where the DVR
    // starts its pace afresh and holds nothing.
    m_placedSinceAfresh = false;
    m_mayBeHeld = false;
    m_lastWasFrame = false;
    return true;
}

AnswerBounds SearchOwed::Bounds(uint32_t plainMs, uint32_t holdMs) const {
    AnswerBounds bounds;
    bounds.plain = Deadline(plainMs);
    // The larger of the two, so a holdMs below plainMs cannot shorten the wait.
    bounds.held = m_mayBeHeld ? Deadline(std::max(plainMs, holdMs)) : bounds.plain;
    return bounds;
}

}  // namespace Harbex
