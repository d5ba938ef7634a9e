/*
 * Turns the permission facts of a file into text that tests can compare, with one set of functions
 * for Windows attributes and one for POSIX modes. An entry that cannot be examined gives
 * "unreadable" instead of an error, so two such entries compare as equal.
 */
#include "support/file_modes.h"

#include <gtest/gtest.h>

#include <cstdio>

#ifdef _WIN32
#include "platform/file_attributes.h"
#else
#include <sys/stat.h>
#endif

namespace vorpa::test {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// The bits a copy or a rollback keeps; the archive bit only says "changed since a backup".
constexpr std::uint32_t kComparedBits = 0x1 | 0x2 | 0x4 | 0x10 | 0x400;

std::string hex(std::uint32_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", bits);
    return text;
}

}  // namespace

std::string permission_text(const fs::path& path) {
    auto attributes = platform::file_attributes(path, false);
    // Attributes 0x21 (read-only and archive) give 0x21 & 0x417 = 0x1, so the text is "0x1".
    return attributes ? hex(*attributes & kComparedBits) : "unreadable";
}

std::string writable_copy_permission_text(const fs::path& source) {
    auto attributes = platform::file_attributes(source, false);
    return attributes ? hex(*attributes & kComparedBits & ~platform::kFileAttributeReadOnly) : "unreadable";
}

std::optional<bool> owner_may_execute(const fs::path&) { return std::nullopt; }

bool make_reader_blocking_entry(const fs::path&) { return false; }

#else

std::string permission_text(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "unreadable";
    return std::to_string(st.st_mode & 07777);
}

std::string writable_copy_permission_text(const fs::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return "unreadable";
    // Mode 0444 becomes 0644, which reads "420" in decimal. The set-id and sticky bits are
    // dropped, and stat follows a link, unlike permission_text.
    return std::to_string((st.st_mode & 0777) | 0200);
}

std::optional<bool> owner_may_execute(const fs::path& path) {
    struct stat st {};
    // A file that cannot be examined counts as not executable; the empty optional is left to
    // Windows.
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IXUSR) != 0;
}

bool make_reader_blocking_entry(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) == 0) return true;
    ADD_FAILURE() << "cannot make a FIFO at " << path;
    return false;
}

#endif

}  // namespace vorpa::test
