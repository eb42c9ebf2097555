#pragma once
// A library may not use a simulated DVR.
#include "simulators/harbex/HarbexPeer.h"
