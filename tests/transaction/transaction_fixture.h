#pragma once
// Shared set-up of the transaction tests: a temporary directory that serves as the system
// temporary directory (so transaction directories stay inside it) and an install root below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "platform/fault_injection.h"
#include "platform/path_checks.h"
#include "support/temp_dir.h"
#include "transaction/install_transaction.h"

namespace vorpa::transaction::testing {

namespace fs = std::filesystem;

// What a tree holds: relative path -> file bytes, "<dir>" or "<link>".
using Tree = std::map<std::string, std::string>;

inline Tree snapshot(const fs::path& root, bool include_lock = false) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = path_to_utf8(fs::relative(it->path(), root).generic_string<fs::path::value_type>());
        if (!include_lock && rel == kTransactionLockName) continue;
        if (it->is_symlink()) tree[rel] = "<link>";
        else if (it->is_directory()) tree[rel] = "<dir>";
        else tree[rel] = test::read_file(it->path());
    }
    return tree;
}

inline std::vector<std::string> journal_lines(const fs::path& transaction_dir) {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(transaction_dir / kJournalName));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string last_journal_line(const fs::path& transaction_dir) {
    auto lines = journal_lines(transaction_dir);
    return lines.empty() ? std::string() : lines.back();
}

class TransactionTest : public ::testing::Test {
public:
    // A staged file in the transaction's stage directory.
    static fs::path stage(const InstallTransaction& transaction, const std::string& name, const std::string& bytes) {
        fs::path path = transaction.transaction_dir / kStageDirName / name;
        test::write_file(path, bytes);
        return path;
    }

protected:
    TransactionTest() {
        base_ = *platform::canonical_path(tmp_.path());
        fs::create_directories(base_ / "temp");
        root_ = base_ / "root";
        fs::create_directories(root_);
        platform::clear_faults();
    }
    ~TransactionTest() override { platform::clear_faults(); }

    fs::path updater_dir() const { return base_ / "temp" / kTransactionBaseName; }
    std::size_t transaction_dir_count() const {
        if (!fs::exists(updater_dir())) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(updater_dir()), fs::directory_iterator()));
    }

    test::TempDir tmp_;
    fs::path base_;
    // The system's temporary directory: TMPDIR here, TMP on Windows.
    test::EnvGuard temp_env_{"TMPDIR", path_to_utf8(fs::canonical(tmp_.path()) / "temp")};
    test::EnvGuard windows_temp_env_{"TMP", path_to_utf8(fs::canonical(tmp_.path()) / "temp")};
    fs::path root_;
};

}  // namespace vorpa::transaction::testing
