// Feeds arbitrary bytes to the version-resource reader, as a whole file (PE or ELF container)
// and as a bare version block, with the queries the installed-version rule makes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/version_resource.h"

namespace {

void query_block(std::string_view block) {
    using namespace vorpa::platform;
    (void)query_version_value(block, "\\", 1);
    std::string prefixes[] = {"\\StringFileInfo\\040904b0", "\\StringFileInfo\\040904e4", "\\StringFileInfo\\04090000"};
    if (auto table = query_version_value(block, "\\VarFileInfo\\Translation", 1)) {
        for (std::size_t at = 0; at + 4 <= table->size(); at += 4) {
            std::string prefix = "\\StringFileInfo\\";
            static const char hex[] = "0123456789abcdef";
            for (std::size_t i : {1, 0, 3, 2}) {
                auto byte = static_cast<unsigned char>((*table)[at + i]);
                prefix += hex[byte >> 4];
                prefix += hex[byte & 15];
            }
            (void)query_version_string(block, prefix + "\\ProductName");
        }
    }
    for (const auto& prefix : prefixes) {
        (void)query_version_string(block, prefix + "\\ProductName");
        (void)query_version_string(block, prefix + "\\ProductVersion");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto block = vorpa::platform::find_version_block(bytes)) query_block(*block);
    query_block(bytes);
    return 0;
}
