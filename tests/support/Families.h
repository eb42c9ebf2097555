#pragma once

// The DVR families the tests know, one row each: the name that a family's
// test cases and scripts/hostile call it by, the model id its client is
// made with, and the back-end that serves it (DIRALibrary/src/DIRA_<backEnd>).
// It is the one list: a new family adds its row here, and what reads the
// list says what else the family lacks: FamiliesTest its factory, FamilyDvrs
// (tests/OpenApiSDK) the adapter of its simulated DVR, the fuzz seed maker
// the seeds of its back-end's readers, the build (cmake/Families.cmake) its
// back-end's library, simulated DVR and <back-end>EndToEndTest.cpp. The
// hostile DVR test runs every row; the benchmarks one row of each back-end.

#include <cstring>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

namespace testfamilies {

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

// The name of the first family of each back-end, in the list's order.
inline std::vector<std::string> OnePerBackEnd() {
    std::vector<std::string> names;
    for (const Family& family : kFamilies) {
        bool first = true;
        for (const Family* earlier = kFamilies; earlier != &family; ++earlier) {
            first = first && std::strcmp(earlier->backEnd, family.backEnd) != 0;
        }
        if (first) names.push_back(family.name);
    }
    return names;
}

}  // namespace testfamilies
