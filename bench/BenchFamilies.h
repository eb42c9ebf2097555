#pragma once

// The families a benchmark over every family runs: those of the family list
// (DIRALibrary/src/DIRAFamilies/FamilyList.h) that --families names, by
// default the first family of each back-end (OnePerBackEnd), in the list's
// order, through their adapters (tests/OpenApiSDK/FamilyDvrs). A name the
// list lacks, or a chosen family without an adapter, is said instead of
// skipped, and nothing runs.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/FamilyList.h"
#include "FamilyDvrs.h"

namespace bench {

// The name of the first family of each back-end, in the list's order.
inline std::vector<std::string> OnePerBackEnd() {
    std::vector<std::string> names;
    for (const dirafamilies::Family& family : dirafamilies::kFamilies) {
        bool first = true;
        for (const dirafamilies::Family* earlier = dirafamilies::kFamilies; earlier != &family; ++earlier) {
            first = first && std::strcmp(earlier->backEnd, family.backEnd) != 0;
        }
        if (first) names.push_back(family.name);
    }
    return names;
}

inline std::optional<std::vector<familydvr::FamilyDvr>> ChosenFamilies(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const bool listed = std::any_of(std::begin(dirafamilies::kFamilies), std::end(dirafamilies::kFamilies),
                                        [&](const dirafamilies::Family& f) { return name == f.name; });
        if (!listed) {
            std::fprintf(stderr, "--families: no family %s in DIRALibrary/src/DIRAFamilies/FamilyList.h\n",
                         name.c_str());
            return std::nullopt;
        }
    }
    std::vector<familydvr::FamilyDvr> chosen;
    for (const dirafamilies::Family& listed : dirafamilies::kFamilies) {
        if (std::find(names.begin(), names.end(), listed.name) == names.end()) continue;
        const std::optional<familydvr::FamilyDvr> adapter = familydvr::Named(listed.name);
        if (!adapter) {
            std::fprintf(stderr,
                         "family %s of DIRALibrary/src/DIRAFamilies/FamilyList.h has no adapter in "
                         "tests/OpenApiSDK/FamilyDvrs.cpp\n",
                         listed.name);
            return std::nullopt;
        }
        chosen.push_back(*adapter);
    }
    return chosen;
}

}  // namespace bench
