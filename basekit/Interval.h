#pragma once

#include "basekit/Date.h"
#include "basekit/DateTime.h"
#include "basekit/IFormatable.h"
#include "basekit/ISerializable.h"

// A span of time with both ends inclusive; an invalid end is an open end.
class Interval : public IEquatable<Interval>, public IStringConvertable {
public:
    // Unbounded: both ends invalid.
    Interval();
    // A single instant.
    Interval(const DateTime& t);
    // The whole day, 00:00:00 to 23:59:59 at offset 0.
    Interval(const Date& d);
    Interval(const DateTime& from, const DateTime& to);
    Interval(const Interval& other) = default;
    Interval& operator=(const Interval& other) = default;
    ~Interval() override = default;

    const DateTime& from() const { return from_; }
    const DateTime& to() const { return to_; }

    bool contains(const DateTime& t) const;
    bool contains(const Interval& other) const;
    bool intersects(const Interval& other) const;

    // IEquatable
    bool operator==(const Interval& other) const override { return from_ == other.from_ && to_ == other.to_; }
    bool operator!=(const Interval& other) const override { return !(*this == other); }

    // IStringConvertable
    void makeAsString(IFormatable* sink) const override;

private:
    DateTime from_;
    DateTime to_;
};
