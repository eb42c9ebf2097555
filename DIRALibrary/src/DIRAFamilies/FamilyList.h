#pragma once

// The DVR families, one row each: the name that a family's test cases and
// scripts/hostile call it by, the model id its client is made with, and the
// back-end that serves it (DIRALibrary/src/DIRA_<backEnd>). It is the one
// list, beside the back-ends it names: a new family adds its row here, and
// what reads the list says what else the family lacks: FamiliesTest its
// factory, FamilyDvrs (tests/OpenApiSDK) the adapter of its simulated DVR,
// the fuzz seed maker the seeds of its back-end's readers, the build
// (cmake/Families.cmake) its back-end's library, simulated DVR and
// <back-end>EndToEndTest.cpp. The hostile DVR test runs every row; the
// benchmarks one row of each back-end.

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

namespace dirafamilies {

struct Family {
    const char* name;
    eDIRAModelID model;
    const char* backEnd;
};

// scripts/hostile reads the names, cmake/Families.cmake the back-ends, from
// these lines: one row a line.
// clang-format off
inline constexpr Family kFamilies[] = {
    {"Harbex", DIRA_MODEL_HARBEX, "Harbex"},
    {"VeltroH", DIRA_MODEL_VELTROH_ENC, "VeltroH"},
    {"VeltroT", DIRA_MODEL_VELTROT, "VeltroH"},
    {"Legacy", DIRA_MODEL_LEGACY, "Legacy"},
    {"Pravik", DIRA_MODEL_PRAVIK, "Pravik"},
};
// clang-format on

}  // namespace dirafamilies
