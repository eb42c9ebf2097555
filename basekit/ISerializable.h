#pragma once

class Buffer;

// Equality of value objects of type T.
template <typename T>
class IEquatable {
public:
    virtual ~IEquatable() = default;
    virtual bool operator==(const T& other) const = 0;
    virtual bool operator!=(const T& other) const { return !(*this == other); }
};

// Equality and ordering of value objects of type T; the non-strict orderings
// are derived from the strict ones and equality.
template <typename T>
class IComparable : public IEquatable<T> {
public:
    ~IComparable() override = default;
    bool operator==(const T& other) const override = 0;
    bool operator!=(const T& other) const override { return !(*this == other); }
    virtual bool operator<(const T& other) const = 0;
    virtual bool operator>(const T& other) const = 0;
    virtual bool operator<=(const T& other) const { return *this < other || *this == other; }
    virtual bool operator>=(const T& other) const { return *this > other || *this == other; }
};

// A value with a fixed-size byte form kept in a Buffer. The forms without an
// index work at the buffer's position and advance it; the forms with an index
// leave the position alone.
class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual int length() const = 0;
    virtual void readFromBuffer(Buffer* buffer) = 0;
    virtual void readFromBuffer(Buffer* buffer, int index) = 0;
    virtual void writeToBuffer(Buffer* buffer) const = 0;
    virtual void writeToBuffer(Buffer* buffer, int index) const = 0;
};
