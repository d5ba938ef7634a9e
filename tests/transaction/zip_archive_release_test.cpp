/*
 * Hands an exclusively opened file to an archive, reads an entry through it, then takes the same
 * open handle back and checks that it still holds the whole archive.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "transaction/zip_reader.h"

namespace vorpa::zip {
namespace {

TEST(ZipArchiveRelease, HandsTheFileBackOpenAfterReading) {
    test::TempDir tmp;
    const std::string bytes = test::build_zip({{.name = "a", .data = "hello"}});
    test::write_file(tmp / "archive.zip", bytes);
    auto file = platform::File::open(tmp / "archive.zip", {.access = platform::kAccessRead, .share = platform::kShareNone});
    ASSERT_TRUE(file.ok());
    auto archive = ZipArchive::open(std::move(*file));
    ASSERT_TRUE(archive.ok()) << archive.error();
    {
        // The reader is gone before release_file moves the archive's file out.
        auto reader = archive->open_entry(0);
        ASSERT_TRUE(reader.ok());
        ASSERT_EQ(*reader->skip_to_end(), 5u);
    }
    platform::File back = std::move(*archive).release_file();
    ASSERT_TRUE(back.is_open());
    // Still the one handle that excludes every other open.
    EXPECT_FALSE(platform::File::open(tmp / "archive.zip", {.access = platform::kAccessRead}).ok());
    ASSERT_TRUE(back.seek(0).ok());
    // The limit is one byte above the expected size, so a longer file would not compare equal.
    auto all = back.read_all(bytes.size() + 1);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, bytes);
}

}  // namespace
}  // namespace vorpa::zip
