#pragma once
// The local demo release's programs as this build made them, and the demo release service
// started on them. A test target that includes this gets the programs' paths (and has them built
// first) through vorpa_use_demo_programs() in tests/CMakeLists.txt.
#include <filesystem>
#include <memory>

#include "support/demo_service.h"

#if !defined(VORPA_DEMO_SERVER) || !defined(VORPA_DEMO_PRODUCT) || !defined(VORPA_DEMO_UPDATER) || \
    !defined(VORPA_DEMO_SEED_RUNTIME)
#error "the test target needs vorpa_use_demo_programs()"
#endif

namespace vorpa::test {

inline const std::filesystem::path kDemoServer = VORPA_DEMO_SERVER;
inline const std::filesystem::path kDemoProduct = VORPA_DEMO_PRODUCT;  // packed as vorpa.exe
inline const std::filesystem::path kDemoUpdater = VORPA_DEMO_UPDATER;  // packed as resources/update/update.exe
inline const std::filesystem::path kDemoSeedRuntime = VORPA_DEMO_SEED_RUNTIME;

// Starts the demo release service; its CA, package and manifest are written into work_dir.
inline std::unique_ptr<DemoService> start_demo_service(const std::filesystem::path& work_dir,
                                                       bool corrupt_package = false) {
    return std::make_unique<DemoService>(
        DemoServiceOptions{kDemoServer, kDemoProduct, kDemoUpdater, work_dir, corrupt_package});
}

}  // namespace vorpa::test
