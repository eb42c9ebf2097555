/*
 * Builds spans from an instant, a day or two moments, and tests whether they hold a moment, hold
 * another span or overlap one. The moment test looks for open ends before it compares. The tests
 * between spans compare the stored ends directly.
 */
#include "basekit/Interval.h"

#include "basekit/Exception.h"

Interval::Interval() : from_(DateTime::InvalidDateTime), to_(DateTime::InvalidDateTime) {}

Interval::Interval(const DateTime& t) : from_(t), to_(t) {}

Interval::Interval(const Date& d) : from_(d, Time(0, 0, 0, 0)), to_(d, Time(23, 59, 59, 0)) {}

Interval::Interval(const DateTime& from, const DateTime& to) : from_(from), to_(to) {
    // The order is checked only when both ends are valid; equal ends pass.
    BK_ASSERT(from == DateTime::InvalidDateTime || to == DateTime::InvalidDateTime || from <= to);
}

bool Interval::contains(const DateTime& t) const {
    bool fromOpen = from_ == DateTime::InvalidDateTime;
    bool toOpen = to_ == DateTime::InvalidDateTime;
    if (fromOpen && toOpen) {
        return true;
    }
    if (fromOpen) {
        return t <= to_;
    }
    if (toOpen) {
        return from_ <= t;
    }
    return from_ <= t && t <= to_;
}

// Open ends get no special treatment here: the invalid DateTime orders after
// every valid one.
bool Interval::contains(const Interval& other) const { return from_ <= other.from_ && to_ >= other.to_; }

// Spans that only touch do intersect: 10:00-11:00 and 11:00-12:00 give 11:00 <= 11:00 and 12:00 >=
// 10:00.
bool Interval::intersects(const Interval& other) const { return other.from_ <= to_ && other.to_ >= from_; }

void Interval::makeAsString(IFormatable* sink) const {
    sink->format("[%d/%02d/%02d %02d:%02d:%02d, %d/%02d/%02d %02d:%02d:%02d]", from_.year(), from_.month(), from_.day(),
                 from_.hour(), from_.minute(), from_.second(), to_.year(), to_.month(), to_.day(), to_.hour(),
                 to_.minute(), to_.second());
}
