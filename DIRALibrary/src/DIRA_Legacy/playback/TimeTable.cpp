/*
 * Turns a flat list of recorded slices into sorted interval lists, one set per channel, and
 * answers queries from them. Each usable slice goes to every channel in its mask, and there both
 * into the list of its section and into the list over all sections. Joining happens at insertion,
 * so the lookups only read. A new set of slices replaces the old one entirely.
 */
#include "DIRALibrary/src/DIRA_Legacy/playback/TimeTable.h"

#include <algorithm>

#include "basekit/FormatableBuffer.h"
#include "basekit/logging/Log.h"

namespace Legacy {

namespace {

// Inserts into a sorted list, joining every entry that overlaps the new one,
// touches it or lies at most a second from it.
void mergeInsert(Timeline::Intervals& list, const Interval& interval) {
    Interval candidate = interval;
    for (auto it = list.begin(); it != list.end();) {
        // Entries that end more than a second before the new one are passed over. With
        // 10:00:00-10:00:10 and 10:00:20-10:00:30 listed, adding 10:00:11-10:00:19 skips neither:
        // the first join gives 10:00:00-10:00:19, the second 10:00:00-10:00:30, and one entry is
        // left.
        if (it->to().addSeconds(1) < candidate.from()) {
            ++it;
        } else if (it->from() <= candidate.to().addSeconds(1)) {
            candidate = Interval(std::min(candidate.from(), it->from()), std::max(candidate.to(), it->to()));
            it = list.erase(it);
        } else {
            // This entry starts more than a second after the candidate, and so do all behind it,
            // so the candidate belongs right before it.
            list.insert(it, candidate);
            return;
        }
    }
    // Nothing listed lies behind the candidate: the list was empty, or its entries were passed
    // over or joined.
    list.push_back(candidate);
}

bool mergeable(const Interval& interval) {
    const DateTime& invalid = DateTime::InvalidDateTime;
    return interval.from() != invalid && interval.to() != invalid;
}

}  // namespace

void Timeline::add(const TimeSlice& slice) {
    mergeInsert(_sections[slice.sectionID()], slice.interval());
    mergeInsert(_merged, slice.interval());
}

void Timeline::clear() {
    _merged.clear();
    _sections.clear();
}

void TimeTable::setTimeSlices(const std::list<TimeSlice>& slices) {
    clear();
    for (const TimeSlice& slice : slices) {
        if (!mergeable(slice.interval())) {
            FormatableBuffer<256> text;
            debugTrace("time slice of section %u skipped: %s", slice.sectionID(), slice.interval().toString(&text));
            continue;
        }
        for (int channel = 0; channel < 32; ++channel) {
            if (slice.channelMask().isSet(channel)) {
                _timelines[channel].add(slice);
            }
        }
    }
    trace();
}

void TimeTable::clear() {
    for (auto& entry : _timelines) {
        entry.second.clear();
    }
    _timelines.clear();
}

BitMask32 TimeTable::channels() const {
    BitMask32 mask;
    for (const auto& entry : _timelines) {
        mask.set(entry.first);
    }
    return mask;
}

const Timeline::Intervals* TimeTable::mergedTimeline(int channel) const {
    const auto it = _timelines.find(channel);
    // Points into the map, so the result holds only until the next clear or setTimeSlices; null
    // means the channel has no recording.
    return it == _timelines.end() ? nullptr : &it->second.mergedTimeline();
}

const Timeline::Sections* TimeTable::timeline(int channel) const {
    const auto it = _timelines.find(channel);
    return it == _timelines.end() ? nullptr : &it->second.timeline();
}

void TimeTable::sectionsInInterval(const BitMask32& channels, const Interval& interval,
                                   std::set<uint32_t>& sections) const {
    sections.clear();
    for (const auto& [channel, timeline] : _timelines) {
        if (!channels.isSet(channel)) {
            continue;
        }
        for (const auto& [section, intervals] : timeline.timeline()) {
            if (std::any_of(intervals.begin(), intervals.end(),
                            [&](const Interval& recorded) { return recorded.intersects(interval); })) {
                // A section recorded on several of the channels is entered once, as the result is
                // a set.
                sections.insert(section);
            }
        }
    }
}

void TimeTable::trace() const {
    debugTrace("[TimeTable::trace()]");
    for (const auto& [channel, timeline] : _timelines) {
        debugTrace("Timeline : channel = %d", channel);
        for (const auto& [section, intervals] : timeline.timeline()) {
            for (const Interval& interval : intervals) {
                FormatableBuffer<256> text;
                debugTrace("%u : %s", section, interval.toString(&text));
            }
        }
    }
    debugTrace("[End trace]");
}

}  // namespace Legacy
