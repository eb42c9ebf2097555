#pragma once

// Conversions of the sizes and counts that back-ends report as unsigned values
// into the int the client object's faces take.

#include <climits>

namespace client_manager {

// A byte count that does not fit an int is refused (-1).
inline int CheckedSize(unsigned size) { return size > static_cast<unsigned>(INT_MAX) ? -1 : static_cast<int>(size); }

// An element count is capped at INT_MAX; the client object caps it further.
inline int CappedCount(unsigned count) {
    return count > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

}  // namespace client_manager
