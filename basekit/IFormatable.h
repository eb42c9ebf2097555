#pragma once

// A text sink that printf-style formatting writes into.
class IFormatable {
public:
    virtual ~IFormatable() = default;
    virtual bool format(const char* fmt, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual const char* toString() const = 0;
};

// An object that can write its text form into a sink.
class IStringConvertable {
public:
    virtual ~IStringConvertable() = default;
    virtual void makeAsString(IFormatable* sink) const = 0;

    // The returned text lives in the caller's sink.
    const char* toString(IFormatable* sink) const {
        makeAsString(sink);
        return sink->toString();
    }
};
