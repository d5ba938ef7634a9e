// A Chinese Windows user: the profile (LOCALAPPDATA) and the chosen install folder carry Chinese
// names, the package holds Chinese entry names, and every name must reach the system, the
// journal, the marker and the log unchanged. (std::filesystem::path(std::string) would read the
// UTF-8 bytes in the ANSI code page on Windows and silently make other names.)
#include <gtest/gtest.h>

#include "core/path_text.h"
#include "platform/data_dirs.h"
#include "platform/install_log.h"
#include "platform/job_dir.h"
#include "support/local_app_data.h"
#include "support/zip_writer.h"
#include "transaction/package_staging.h"
#include "transaction_fixture.h"

namespace vorpa::transaction {
namespace {

class ChineseUserTest : public testing::TransactionTest {};

TEST_F(ChineseUserTest, ProfileAndInstallFolderKeepTheirNames) {
    // The profile: the installer data directory, its log and a job directory below it.
    const std::string profile = path_to_utf8(base_) + "/用户/张伟/AppData/Local";
    test::EnvGuard local("LOCALAPPDATA", profile);
    auto data = platform::installer_data_dir();
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, path_from_utf8(profile) / "VorpaInstaller");
    fs::create_directories(*data);
    ASSERT_TRUE(fs::is_directory(base_ / u8"用户" / u8"张伟" / "AppData" / "Local" / "VorpaInstaller"));
    platform::append_install_log("安装目录 D:\\程序\\柏舟AI");
    EXPECT_NE(test::read_file(*data / "install.log").find("] 安装目录 D:\\程序\\柏舟AI\n"), std::string::npos);
    {
        auto job = platform::create_job_dir();
        ASSERT_TRUE(job.ok()) << job.error();
        EXPECT_EQ(job->path().parent_path(), *data);
        EXPECT_TRUE(fs::is_directory(job->path()));
    }

    // The install folder, and a package with Chinese entry names.
    const fs::path root = base_ / u8"程序" / u8"柏舟AI";
    fs::create_directories(root / u8"资源");
    test::write_file(root / u8"资源" / u8"旧文件.dll", "old");
    auto tx = begin_transaction(root);
    ASSERT_TRUE(tx.ok()) << tx.error();
    fs::path package = base_ / u8"安装包.zip";
    test::write_file(package, test::build_zip({{.name = "资源/", .data = ""},
                                               {.name = "资源/说明.txt", .data = "说明"},
                                               {.name = "资源/旧文件.dll", .data = "new"},
                                               {.name = "vorpa.exe", .data = "MZ"}}));
    auto file = platform::File::open(package, {.access = platform::kAccessRead, .share = platform::kShareRead});
    ASSERT_TRUE(file.ok());
    auto staged = stage_package(*tx, std::move(*file));
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE(check_recovery_marker(tx->install_root).ok());
    ASSERT_TRUE(prepare_operations(*tx).ok());
    ASSERT_TRUE(write_recovery_marker(tx->install_root, tx->transaction_dir).ok());
    // The marker names the transaction directory as UTF-8 text.
    EXPECT_EQ(test::read_file(root / kRecoveryMarkerName), path_to_utf8(tx->transaction_dir) + "\n");
    for (std::size_t i = 0; i < tx->operations.size(); ++i) ASSERT_TRUE(apply_operation(*tx, i).ok()) << i;

    EXPECT_EQ(test::read_file(root / u8"资源" / u8"说明.txt"), "说明");
    EXPECT_EQ(test::read_file(root / u8"资源" / u8"旧文件.dll"), "new");
    EXPECT_EQ(test::read_file(root / "vorpa.exe"), "MZ");
    // Nothing was made under another name.
    EXPECT_EQ(testing::snapshot(root),
              (testing::Tree{{std::string(kRecoveryMarkerName), path_to_utf8(tx->transaction_dir) + "\n"},
                             {"vorpa.exe", "MZ"},
                             {"资源", "<dir>"},
                             {"资源/旧文件.dll", "new"},
                             {"资源/说明.txt", "说明"}}));
    // The journal holds the root as the UTF-8 text of its name.
    const std::string first = testing::journal_lines(tx->transaction_dir).front();
    EXPECT_NE(first.find("程序"), std::string::npos) << first;
    EXPECT_NE(first.find("柏舟AI"), std::string::npos) << first;
    const fs::path dir = tx->transaction_dir;
    auto finished = finish_transaction(std::move(*tx), std::nullopt);
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_EQ(*finished, dir);
}

}  // namespace
}  // namespace vorpa::transaction
