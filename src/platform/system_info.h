#pragma once
// What the system queries ask of the operating system itself: the process list with image
// paths, free space and volume names, the current user's known folders and the COM apartment
// of a thread. The rules built on them are in system_queries.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace vorpa::platform {

// One running process as a process snapshot lists it. The image path is absent when the
// process cannot be opened or its image cannot be read (it is then skipped by its users).
// The stand-in lists the current user's processes with the target of /proc/<pid>/exe; an image
// deleted or replaced since the start still counts under the path it was started from.
struct ProcessImage {
    std::uint32_t pid = 0;
    std::string exe_name;  // the image's file name
    std::optional<fs::path> image_path;
};
OsResult<std::vector<ProcessImage>> list_process_images();

// Whether a process with this id runs now. A process that has ended counts as gone even while
// a handle still holds it (on Windows; here a zombie that its parent has not reaped yet). One
// that exists but cannot be opened (another user's) runs.
OsResult<bool> process_running(std::uint32_t pid);

// Bytes available to the calling user on the volume of an existing directory (quotas respected).
OsResult<std::uint64_t> available_disk_bytes(const fs::path& dir);
// The name of the volume of an existing directory, before case folding (the volume GUID path,
// or the mount point; in the stand-in the device number); none when it cannot be read.
std::optional<std::string> volume_name(const fs::path& dir);

enum class KnownFolder {
    Programs,  // the Start menu's Programs folder; the stand-in: applications in the XDG data directory
    Desktop,   // the desktop; the stand-in: XDG_DESKTOP_DIR, else Desktop in the home directory
};
// The folder's path as the system reports it (SHGetKnownFolderPath with flags 0). The
// stand-in creates the Programs folder when it is missing, as it always exists on Windows.
OsResult<fs::path> known_folder_location(KnownFolder folder);

// CoInitializeEx for an apartment-threaded thread: true when the call succeeded and must be
// paired with an uninitialisation, false when the thread already runs another model.
OsResult<bool> com_initialize_apartment();
void com_uninitialize();
// How many successful initialisations the current thread holds (the stand-in keeps the count).
int com_initialisations_on_this_thread();

}  // namespace vorpa::platform
