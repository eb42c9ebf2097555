#pragma once

// The trace output (basekit/logging/Log.h) set for a scope: a test that reads
// traces asks for them, and one that checks the quiet sets them off, whatever
// the environment of the run says.
//
//     const test_support::ScopedTraceOutput traced{TraceOutput::StandardError};

#include "basekit/logging/Log.h"
#include "tests/support/ScopedSetting.h"

namespace test_support {

struct TraceOutputStore {
    static TraceOutput Current() { return traceOutput(); }
    static void Set(TraceOutput output) { setTraceOutput(output); }
};

using ScopedTraceOutput = ScopedSetting<TraceOutputStore>;

}  // namespace test_support
