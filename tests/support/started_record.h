#pragma once
// What the test product (tests/programs/test_product.cpp) recorded about its start: the
// "key=value" lines of started.txt in the directory it ran in.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace vorpa::test {

inline std::map<std::string, std::string> started_record(const std::filesystem::path& dir) {
    std::map<std::string, std::string> fields;
    // Moved into place by the product; the move may still hold it for a moment.
    std::istringstream in(read_file_once_free(dir / "started.txt"));
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

}  // namespace vorpa::test
