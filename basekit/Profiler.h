#pragma once

#include <cstdint>
#include <string>

// Running statistics of a stream of samples: the intervals between samples
// and the sampled values. Used by one thread at a time.
class Profiler {
public:
    Profiler();
    explicit Profiler(const char* name);
    virtual ~Profiler() = default;

    // Restart all statistics from the current tick.
    void init();
    void reset() { init(); }
    // Called by the owner when the measured activity ends; keeps everything.
    void stop() {}

    void sample(uint32_t value);

    // Milliseconds from the start to the last sample.
    uint32_t elapsed() const;
    // Milliseconds from the start to `tick`.
    uint32_t elapsed(uint32_t tick) const;

    double averageInterval() const;
    double averageValue() const;

    uint32_t count() const { return _count; }
    uint32_t sumData() const { return _sum; }

protected:
    std::string _name;
    uint32_t _start;
    uint32_t _last;
    uint32_t _minInterval;
    uint32_t _maxInterval;
    uint32_t _count;
    uint32_t _lastValue;
    uint32_t _minValue;
    uint32_t _maxValue;
    uint32_t _sum;
};
