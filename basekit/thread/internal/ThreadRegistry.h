#pragma once

// True when a thread started through Thread, other than the caller, is still
// registered (its run has not finished). Used at process exit to decide
// whether process-wide objects can be freed safely.
bool threadRegistryHasOtherThreads();
