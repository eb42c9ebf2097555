#pragma once

#include <cstdint>

// The state of a connection as a value: CONNECTING 0, CONNECTED 1,
// CLOSING 2, CLOSED 3 (the default).
class ConnectionState {
public:
    static const ConnectionState CONNECTING;
    static const ConnectionState CONNECTED;
    static const ConnectionState CLOSING;
    static const ConnectionState CLOSED;

    constexpr ConnectionState() : _value(3) {}
    constexpr explicit ConnectionState(uint16_t value) : _value(value) {}

    uint16_t value() const { return _value; }
    bool operator==(const ConnectionState& other) const { return _value == other._value; }
    bool operator!=(const ConnectionState& other) const { return _value != other._value; }

private:
    uint16_t _value;
};
