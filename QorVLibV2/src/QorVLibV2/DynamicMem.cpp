/*
 * Manages one malloc block that is reused while it is large enough; its contents are not carried
 * over when it has to grow.
 */
#include "QorVLibV2/src/QorVLibV2/DynamicMem.h"

#include <cstdlib>
#include <new>

void CDynamicMem::Free() {
    std::free(_block);
    _block = nullptr;
    _size = 0;
    _capacity = 0;
}

bool CDynamicMem::Alloc(int64_t n) {
    // Twice the size must still fit the 32-bit capacity.
    if (n < 0 || n > INT32_MAX / 2) {
        Free();
        return false;
    }
    if (_block != nullptr && _capacity >= n) {
        _size = static_cast<int32_t>(n);
        return true;
    }
    Free();
    // Alloc(100) reserves 200 bytes, so a later Alloc(150) keeps the block. For 0 one byte is
    // requested, so that null can only mean failure.
    const int64_t capacity = n * 2;
    _block = static_cast<uint8_t*>(std::malloc(capacity > 0 ? static_cast<size_t>(capacity) : 1));
    if (_block == nullptr) return false;
    _capacity = static_cast<int32_t>(capacity);
    _size = static_cast<int32_t>(n);
    return true;
}
