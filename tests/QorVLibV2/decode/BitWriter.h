#pragma once

#include <cstdint>
#include <vector>

// Writes bit strings most significant bit first, with the Exp-Golomb codes
// of H.264, for building headers in tests.
class BitWriter {
public:
    void bits(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1u);
    }
    void bit(unsigned b) {
        if (_used == 0) _bytes.push_back(0);
        if (b) _bytes.back() |= static_cast<uint8_t>(0x80u >> _used);
        _used = (_used + 1) % 8;
    }
    void ue(uint64_t v) {
        uint64_t code = v + 1;
        int len = 0;
        while ((code >> len) > 1) ++len;
        bits(0, len);
        bits(code, len + 1);
    }
    void se(int64_t v) { ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
    // rbsp_trailing_bits
    void trailing() {
        bit(1);
        while (_used != 0) bit(0);
    }
    // MPEG-4 next_start_code stuffing: a zero then ones to the byte boundary.
    void stuffing() {
        bit(0);
        while (_used != 0) bit(1);
    }
    const std::vector<uint8_t>& bytes() const { return _bytes; }

private:
    std::vector<uint8_t> _bytes;
    int _used = 0;
};
