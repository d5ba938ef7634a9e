// The demo release service in the Windows build: it is a program of the Linux build (Debian has
// no TLS server library for mingw), started beside the test program under Wine by
// cmake/with-demo-service.sh, which packs the Windows demo product into its release. The script
// starts one service with the right package and one with a corrupted copy and names their
// information files in VORPA_DEMO_SERVICE_INFO and VORPA_DEMO_CORRUPT_SERVICE_INFO; this side
// reads the one the test asks for.
#include "support/demo_service.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "core/environment_text.h"
#include "core/path_text.h"

namespace vorpa::test {
namespace {

// A path of the Linux side as this side reaches it: Wine's drive Z: is the Unix root.
std::filesystem::path unix_path_under_wine(std::string path) {
    if (path.empty() || path.front() != '/') return path_from_utf8(path);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path_from_utf8("Z:" + path);
}

}  // namespace

DemoService::DemoService(const DemoServiceOptions& options) {
    const char* variable = options.info_variable          ? options.info_variable
                           : options.corrupt_package ? "VORPA_DEMO_CORRUPT_SERVICE_INFO"
                                                     : "VORPA_DEMO_SERVICE_INFO";
    auto info_file = environment_text(variable);
    if (!info_file || info_file->empty())
        throw std::runtime_error(std::string("demo service: ") + variable +
                                 " is not set: run the test through cmake/with-demo-service.sh");
    std::ifstream in(unix_path_under_wine(*info_file), std::ios::binary);
    if (!in) throw std::runtime_error("demo service: cannot read " + *info_file);
    std::map<std::string, std::string> fields;
    std::string line;
    while (std::getline(in, line)) {
        auto blank = line.find(' ');
        if (blank != std::string::npos) fields[line.substr(0, blank)] = line.substr(blank + 1);
    }
    if (!fields.count("origin") || !fields.count("ca_file") || !fields.count("version"))
        throw std::runtime_error("demo service: " + *info_file + " is incomplete");
    origin_ = fields["origin"];
    ca_file_ = unix_path_under_wine(fields["ca_file"]);
    version_ = fields["version"];
}

// The script stops the service when the test program ends.
int DemoService::stop() { return 0; }

DemoService::~DemoService() = default;

}  // namespace vorpa::test
