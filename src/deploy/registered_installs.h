#pragma once
// The current user's installations as the uninstall keys record them, and the one way install
// directories are compared.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/product.h"
#include "core/result.h"
#include "platform/registry.h"

namespace vorpa::deploy {

namespace fs = std::filesystem;


// The install directory of one uninstall subkey: `InstallLocation` as text, trimmed of white
// space and then of double quotes at both ends; when nothing remains, the parent directory of
// the program that `UninstallString` starts. None when neither gives one.
std::optional<fs::path> read_install_location(const platform::RegistryKey& key);

// The program that the subkey's `UninstallString` starts: the quoted first part, or the text up
// to the first ".exe" (any case) that ends the text or is followed by white space. Only an
// absolute path counts.
std::optional<fs::path> program_from_uninstall_string(const platform::RegistryKey& key);

// The registered install directories, as the keys spell them, in key order (the current key
// first, then the legacy ones); only absolute locations that hold a vorpa.exe file, each
// directory once. Never fails: what cannot be read is left out.
std::vector<fs::path> find_registered_installs();

// The same list for a task that acts on it: a registration that cannot be read at all (the
// uninstall keys fail to open for any reason but their absence, a corrupt store say) is the
// store's own error, "无法打开当前用户安装登记 {}", never taken for no registration.
Result<std::vector<fs::path>> read_registered_installs();

// "无法打开当前用户安装登记 {}" with the system's error: the current user's uninstall
// registration cannot be read.
std::string registration_unreadable_message(const platform::OsError& error);

// Whether two paths, whose last components may not exist yet, name the same directory: their
// canonical forms compared as Unicode lower-case text. False when either has no canonical form.
bool same_install_dir(const fs::path& a, const fs::path& b);

}  // namespace vorpa::deploy
