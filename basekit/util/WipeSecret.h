#pragma once

// Overwrites the bytes of a secret (a password, a credential key, a login
// body) in a way the compiler keeps, before its memory is freed or reused.

#include <string.h>

#include <cstddef>
#include <string>

inline void WipeSecret(void* data, size_t length) {
    if (data != nullptr && length != 0) {
        explicit_bzero(data, length);
    }
}

inline void WipeSecret(std::string& text) { WipeSecret(text.data(), text.size()); }
