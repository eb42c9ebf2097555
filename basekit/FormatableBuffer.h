/*
 * Formats text into an array inside the object, so the text lives exactly as long as the buffer
 * does. format() starts afresh through init(), while vaformat() appends at _position, so repeated
 * vaformat() calls build up one text. After a cut, _position equals N and further appends are
 * refused until init() resets it.
 */
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "basekit/Exception.h"
#include "basekit/IFormatable.h"

// Fixed-size printf-style text buffer. Text that does not fit is cut to N-1
// characters and the formatting call reports false.
template <int N>
class FormatableBuffer : public IFormatable {
    static_assert(N > 1, "a text buffer needs room for at least one character");

public:
    FormatableBuffer() { init(); }

    explicit FormatableBuffer(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        init();
        va_list args;
        va_start(args, fmt);
        vaformat(fmt, args);
        va_end(args);
    }

    FormatableBuffer(const FormatableBuffer& other) : IFormatable() {
        _position = other._position;
        std::memcpy(_text, other._text, sizeof(_text));
    }

    FormatableBuffer& operator=(const FormatableBuffer& other) {
        if (this != &other) {
            _position = other._position;
            std::memcpy(_text, other._text, sizeof(_text));
        }
        return *this;
    }

    ~FormatableBuffer() override = default;

    // Arguments must not point into this buffer, because init() empties the text before they are
    // read.
    bool format(const char* fmt, ...) override __attribute__((format(printf, 2, 3))) {
        init();
        va_list args;
        va_start(args, fmt);
        bool fitted = vaformat(fmt, args);
        va_end(args);
        return fitted;
    }

    const char* toString() const override { return _text; }

    void init() {
        _text[0] = '\0';
        _position = 0;
    }

    bool vaformat(const char* fmt, va_list args) __attribute__((format(printf, 2, 0))) {
        // The room includes the terminator, so at 1 no further character fits.
        int room = N - _position;
        if (room <= 1) {
            return false;
        }
        int written = std::vsnprintf(_text + _position, static_cast<size_t>(room), fmt, args);
        if (written < 0) {
            // Formatter error: keep the text as it was and report "did not fit".
            _text[_position] = '\0';
            return false;
        }
        bool fitted;
        // vsnprintf returns the full length without the terminator, so equality already means a
        // cut: with N = 8, "abcdefgh" returns 8 and leaves "abcdefg".
        if (written < room) {
            _position += written;
            fitted = true;
        } else {
            _position += room;
            fitted = false;
        }
        if (!(_position <= N)) {
            throw AssertionFailException("basekit/FormatableBuffer", __LINE__, __PRETTY_FUNCTION__,
                                         "_position <= size");
        }
        return fitted;
    }

    // Measured from the text because after a cut _position is N, while only N - 1 characters are
    // stored.
    int length() const { return static_cast<int>(strnlen(_text, N)); }

    static constexpr int size() { return N; }

private:
    int _position;
    char _text[N];
};
