#pragma once

// The families a benchmark over every family runs: those of the tests' family
// list (tests/support/Families.h) that --families names, by default the first
// family of each back-end, in the list's order, through their adapters
// (tests/OpenApiSDK/FamilyDvrs). A name the list lacks, or a chosen family
// without an adapter, is said instead of skipped, and nothing runs.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FamilyDvrs.h"
#include "tests/support/Families.h"

namespace bench {

inline std::optional<std::vector<familydvr::FamilyDvr>> ChosenFamilies(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const bool listed = std::any_of(std::begin(testfamilies::kFamilies), std::end(testfamilies::kFamilies),
                                        [&](const testfamilies::Family& f) { return name == f.name; });
        if (!listed) {
            std::fprintf(stderr, "--families: no family %s in tests/support/Families.h\n", name.c_str());
            return std::nullopt;
        }
    }
    std::vector<familydvr::FamilyDvr> chosen;
    for (const testfamilies::Family& listed : testfamilies::kFamilies) {
        if (std::find(names.begin(), names.end(), listed.name) == names.end()) continue;
        const std::optional<familydvr::FamilyDvr> adapter = familydvr::Named(listed.name);
        if (!adapter) {
            std::fprintf(stderr,
                         "family %s of tests/support/Families.h has no adapter in tests/OpenApiSDK/FamilyDvrs.cpp\n",
                         listed.name);
            return std::nullopt;
        }
        chosen.push_back(*adapter);
    }
    return chosen;
}

}  // namespace bench
