/*
 * Puts a version block into an existing program file, in place. On Windows it first collects the
 * languages of the version resource already there, then writes the block and deletes the leftovers
 * in one update; elsewhere it saves the block to a temporary file and has objcopy add it as a
 * section. Either way a failure ends in an exception.
 */
#include "support/program_version.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/path_text.h"
#include "support/temp_dir.h"

namespace vorpa::test {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// The last parameter carries the address of the caller's vector, and returning TRUE keeps the
// enumeration going.
BOOL CALLBACK collect_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) {
    reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
    return TRUE;
}

}  // namespace

void set_program_version_block(const fs::path& program, const std::string& block) {
    // The languages of the resource it has, so that the new block takes its place.
    std::vector<WORD> languages;
    if (HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        EnumResourceLanguagesW(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), collect_language,
                               reinterpret_cast<LONG_PTR>(&languages));
        // The mapping has to be gone before the update, which rewrites the same file.
        FreeLibrary(module);
    }
    // Resources are keyed by type, id and language, so writing under another language would add a
    // second version resource. With languages 1033 and 0 found, 1033 is overwritten and 0 is
    // deleted in the loop below.
    const WORD language = languages.empty() ? MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL) : languages.front();
    HANDLE update = BeginUpdateResourceW(program.c_str(), FALSE);
    if (!update) throw std::runtime_error("cannot change the resources of " + path_to_utf8(program));
    bool done = true;
    for (WORD old : languages)
        if (old != language) done = done && UpdateResourceW(update, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), old, nullptr, 0);
    done = done && UpdateResourceW(update, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), language,
                                   const_cast<char*>(block.data()), static_cast<DWORD>(block.size()));
    // EndUpdateResourceW runs first in the condition because it must release the handle even after
    // a failure; TRUE then discards the changes.
    if (!EndUpdateResourceW(update, done ? FALSE : TRUE) || !done)
        throw std::runtime_error("cannot write the version resource of " + path_to_utf8(program));
}

#else

void set_program_version_block(const fs::path& program, const std::string& block) {
    TempDir dir;
    const fs::path block_file = dir / "version-block.bin";
    // The file must be complete before objcopy runs, and dir removes it afterwards.
    write_file(block_file, block);
    const std::string command =
        "objcopy --add-section .vorpa_version='" + path_to_utf8(block_file) + "' '" + path_to_utf8(program) + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("objcopy failed: " + command);
}

#endif

}  // namespace vorpa::test
