/*
 * Hands an open handle from one File to another and streams contents in 64 KiB blocks. A
 * moved-from File holds kNoFileHandle and no deletion request, so the handle has one owner to
 * close it. Both loops start at the handle's current position and stop at a read of 0 bytes.
 */
#include "platform/file.h"

namespace vorpa::platform {

File::File(File&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), delete_on_close_(other.delete_on_close_), is_link_(other.is_link_) {
    other.fd_ = kNoFileHandle;
    other.delete_on_close_ = false;
}

File& File::operator=(File&& other) noexcept {
    // A self-move would otherwise close the handle it is meant to keep.
    if (this != &other) {
        (void)close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        delete_on_close_ = other.delete_on_close_;
        is_link_ = other.is_link_;
        other.fd_ = kNoFileHandle;
        other.delete_on_close_ = false;
    }
    return *this;
}

File::~File() { (void)close(); }

OsResult<std::string> File::read_all(std::uint64_t max_bytes) {
    std::string out;
    char buffer[65536];
    for (;;) {
        auto n = read(buffer, sizeof buffer);
        if (!n) return fail(n.error());
        if (*n == 0) return out;
        // Tested before appending, so out never exceeds max_bytes: with a limit of 100 and 60
        // bytes held, 40 more pass and 41 fail.
        if (out.size() + *n > max_bytes) return fail(file_too_large_error());
        out.append(buffer, *n);
    }
}

OsResult<void> copy_contents(File& source, File& target) {
    char buffer[65536];
    for (;;) {
        auto n = source.read(buffer, sizeof buffer);
        if (!n) return fail(n.error());
        if (*n == 0) return {};
        VORPA_TRY(target.write_all(buffer, *n));
    }
}

}  // namespace vorpa::platform
