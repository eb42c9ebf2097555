#pragma once

#include "basekit/IFormatable.h"
#include "basekit/ISerializable.h"

// A set of up to 32 channels: bit i stands for channel i.
class BitMask32 : public IStringConvertable, public IComparable<BitMask32> {
public:
    BitMask32() : value_(0) {}
    BitMask32(unsigned int value) : value_(value) {}
    BitMask32(const BitMask32& other) = default;
    BitMask32& operator=(const BitMask32& other) = default;
    ~BitMask32() override = default;

    // index 0 to 31.
    bool isSet(int index) const;
    void set(int index);
    // Adds the other mask's bits.
    void set(const BitMask32& other) { value_ |= other.value_; }
    void setAll() { value_ = 0xFFFFFFFFu; }
    void resetAll() { value_ = 0; }
    bool isEmpty() const { return value_ == 0; }
    int setCount() const { return __builtin_popcount(value_); }
    unsigned int asUint32() const { return value_; }

    // "0b" and one digit per bit, bit 31 first.
    void makeAsString(IFormatable* sink) const override;

    // !=, <= and >= come from IComparable.
    bool operator==(const BitMask32& other) const override { return value_ == other.value_; }
    bool operator<(const BitMask32& other) const override { return value_ < other.value_; }
    bool operator>(const BitMask32& other) const override { return value_ > other.value_; }

private:
    unsigned int value_;
};
