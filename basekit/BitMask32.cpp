/*
 * Tests and sets single bits of the mask and writes it out in binary.
 */
#include "basekit/BitMask32.h"

#include "basekit/Exception.h"

bool BitMask32::isSet(int index) const {
    BK_ASSERT(0 <= index && index < 32);
    return (value_ & (1u << index)) != 0;
}

void BitMask32::set(int index) {
    BK_ASSERT(0 <= index && index < 32);
    value_ |= 1u << index;
}

void BitMask32::makeAsString(IFormatable* sink) const {
    char text[2 + 32 + 1];
    text[0] = '0';
    text[1] = 'b';
    // Bit 31 lands in text[2] and bit 0 in text[33], so 5 ends in 101.
    for (int bit = 31; bit >= 0; --bit) {
        text[2 + (31 - bit)] = (value_ & (1u << bit)) ? '1' : '0';
    }
    text[34] = '\0';
    sink->format("%s", text);
}
