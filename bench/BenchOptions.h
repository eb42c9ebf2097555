#pragma once

// The options of the benchmarks that take "--name value" pairs: each value is
// handed to the reader of its name.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The items of a comma-separated list.
inline std::vector<std::string> Items(const char* text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// The numbers of a comma-separated list.
inline std::vector<unsigned> Numbers(const char* text) {
    std::vector<unsigned> out;
    for (const std::string& item : Items(text))
        out.push_back(static_cast<unsigned>(std::strtoul(item.c_str(), nullptr, 10)));
    return out;
}

// False, after saying so, when a name has no reader.
inline bool ReadOptions(int argc, char** argv, const std::map<std::string, std::function<void(const char*)>>& readers) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const auto reader = readers.find(argv[i]);
        if (reader == readers.end()) {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return false;
        }
        reader->second(argv[i + 1]);
    }
    return true;
}

}  // namespace bench
