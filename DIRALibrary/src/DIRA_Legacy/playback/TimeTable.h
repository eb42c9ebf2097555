#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>

#include "basekit/BitMask32.h"
#include "basekit/Interval.h"
#include "networkkit/protocol/playback/PlaybackTypes.h"

namespace Legacy {

// The recordings of one channel: per recording section and merged over all
// sections, each list sorted by start, its entries more than a second apart.
class Timeline {
public:
    using Intervals = std::list<Interval>;
    using Sections = std::map<uint32_t, Intervals>;

    Timeline() = default;

    // The slice's interval must have valid ends.
    void add(const TimeSlice& slice);
    void clear();

    const Intervals& mergedTimeline() const { return _merged; }
    const Sections& timeline() const { return _sections; }

private:
    Intervals _merged;
    Sections _sections;
};

// The recording timelines of the channels (0-31) of one day's time table.
class TimeTable {
public:
    // Replaces the content. Slices with an invalid (open) end are skipped:
    // they cannot be merged, and a DVR's damaged slice must not stop the rest.
    void setTimeSlices(const std::list<TimeSlice>& slices);
    void clear();

    BitMask32 channels() const;
    const Timeline::Intervals* mergedTimeline(int channel) const;
    const Timeline::Sections* timeline(int channel) const;
    // The ids of every section of the given channels that has a recording
    // intersecting the interval.
    void sectionsInInterval(const BitMask32& channels, const Interval& interval, std::set<uint32_t>& sections) const;
    void trace() const;

private:
    std::map<int, Timeline> _timelines;
};

}  // namespace Legacy
