#pragma once

// Marker base for classes whose objects must not be copied.
class IUncopyable {
public:
    virtual ~IUncopyable() = default;

    IUncopyable(const IUncopyable&) = delete;
    IUncopyable& operator=(const IUncopyable&) = delete;

protected:
    IUncopyable() = default;
};
