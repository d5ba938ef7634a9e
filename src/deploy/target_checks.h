#pragma once
// The checks every task makes on the directory it acts on before it changes anything, and what
// already lies in it: the path itself and its distance from the user's data, what an install or
// repair may write into, the recovery markers of the directory and of its missing-install
// directory, whether its uninstall.exe is this installer's own copy, and whether it is free of
// program files.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/product.h"
#include "core/result.h"

namespace vorpa::deploy {

namespace fs = std::filesystem;

// What the install directory's uninstall.exe is.
struct UninstallProgramStatus {
    enum class Kind {
        Absent,   // no such entry
        Ours,     // this installer's copy, vouched for by the current user's registration
        Foreign,  // anything else: never replaced or deleted
    };
    Kind kind = Kind::Absent;
    std::uint64_t size = 0;  // the file's size in bytes; only for Ours

    static UninstallProgramStatus absent() { return {Kind::Absent, 0}; }
    static UninstallProgramStatus ours(std::uint64_t size) { return {Kind::Ours, size}; }
    static UninstallProgramStatus foreign() { return {Kind::Foreign, 0}; }
    bool operator==(const UninstallProgramStatus&) const = default;
};

inline constexpr std::string_view kMissingInstallPrefix = "missing-install-";

// The one spelling of a requested install directory: doubled and trailing separators and "."
// names dropped, everything else (".." included, which the checks refuse) kept as typed. A
// final separator would otherwise make the directory its own parent.
fs::path normalize_install_dir(const fs::path& path);

// The path must be absolute, below a root and without "..", neither be nor pass through a link
// (any reparse point) or a file, and lie neither in nor at the product's data directory (Vorpa
// under LOCALAPPDATA) or the installer data directory.
Status validate_install_dir(const fs::path& path);

// What an install or repair may write into: a valid path without a recovery marker that is
// missing, empty (but for the updater's lock file), or a registered installation of the
// current user with a readable product version. A registration that cannot be read is an
// error in every case ("无法打开当前用户安装登记 {}").
Status check_install_target(const fs::path& install_dir);

// Fails while a recovery marker lies in the install directory or in its missing-install
// directory (in the installer data directory).
Status check_missing_install_marker(const fs::path& install_dir);
Status check_missing_install_marker_in(const fs::path& installer_data, const fs::path& install_dir);
// missing-install-<SHA-256 of the directory's comparison key> in the installer data directory
// (only named here, never created).
fs::path missing_install_dir(const fs::path& installer_data, const fs::path& install_dir);

// Whether the directory's uninstall.exe is absent, ours (its SHA-256 is the one the current
// user's registration of this directory holds, or a legacy registration of it starts exactly
// this file and the file carries the product's version) or foreign. A registration that
// cannot be read is an error, not a foreign program.
Result<UninstallProgramStatus> check_dir_uninstall_program(const fs::path& install_dir);

// True when no name of PROGRAM_MARKER_FILES exists in the directory (of any type).
Result<bool> program_files_absent(const fs::path& dir);

// The path as Unicode lower-case text (invalid sequences replaced), taken as a path again.
fs::path lowercase_path_key(const fs::path& path);
// The number of components as the path parser splits the path, the root counted.
std::size_t path_depth(const fs::path& path);

}  // namespace vorpa::deploy
