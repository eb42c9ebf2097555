#pragma once

// The socket layer's traces go to the foundation library's trace sink.
#include "basekit/logging/Log.h"

#define NK_TRACE(...) debugTrace(__VA_ARGS__)
