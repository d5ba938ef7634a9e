#pragma once
// The check of a downloaded package against its manifest before anything is deployed from it.
#include <vector>

#include "core/manifest.h"
#include "core/result.h"
#include "core/task_types.h"
#include "platform/file.h"

namespace vorpa::deploy {

inline constexpr std::size_t kVerifyChunkSize = 65536;

// Reads the package (positioned at its first byte) as a ZIP archive once: its central directory
// must hold exactly the listed files, each once under its exact path, each a regular entry of the
// listed size whose data inflates with an intact CRC-32 to the listed size and SHA-256. The
// entries are checked on several threads, each hashed while it is inflated through its worker's
// fixed buffer; the answer is that of the first failing entry in directory order. Nothing is
// written. A cancel is noticed before every entry and every read. On success the same file comes back, still open
// (position unspecified); on failure it is closed.
Result<platform::File> verify_package_archive(platform::File package, const std::vector<ReleaseFile>& files,
                                              const CancelState& cancel_state);

}  // namespace vorpa::deploy
