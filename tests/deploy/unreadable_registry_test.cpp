// Every task through run_task with the current user's registry store cut short or garbled: it
// ends with the store's own error before it fetches or changes anything. Taken for an empty
// registration, a repair would call the registered directory foreign, a first install would
// download the release, and an open would fetch a runtime that may well be installed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "deploy/release_service.h"
#include "platform/registry.h"

namespace vorpa::deploy {
namespace {

using namespace test_support;
using test::read_file;
using test::write_file;

struct Corruption {
    const char* name;
    std::function<void(const fs::path& store)> apply;
};

const std::vector<Corruption>& corruptions() {
    static const std::vector<Corruption> all = {
        {"truncated", [](const fs::path& f) { write_file(f, read_file(f).substr(0, read_file(f).size() / 2)); }},
        {"empty", [](const fs::path& f) { write_file(f, ""); }},
        {"garbled", [](const fs::path& f) { write_file(f, std::string("\x00\xff{\"Software\":", 14)); }},
        {"a value of another shape",
         [](const fs::path& f) { write_file(f, R"({"Software":{"pv":{"type":"one","data":"x"}}})"); }},
        {"not an object", [](const fs::path& f) { write_file(f, "[]"); }},
        {"a directory",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         }},
    };
    return all;
}

TEST(UnreadableRegistry, EveryFlowReportsTheStoresOwnError) {
    struct Flow {
        const char* name;
        TaskKind kind;
        bool new_directory;   // a first install into a directory that does not exist yet
        const char* context;  // before the store's error
    };
    const Flow flows[] = {
        {"repair", TaskKind::InstallOrRepair, false, "无法打开当前用户安装登记 "},
        {"first install", TaskKind::InstallOrRepair, true, "无法打开当前用户安装登记 "},
        {"uninstall", TaskKind::Uninstall, false, "无法打开当前用户安装登记 "},
        {"open", TaskKind::Open, false, "无法读取 WebView2 运行环境登记 "},
        {"open and wait", TaskKind::OpenAndWait, false, "无法读取 WebView2 运行环境登记 "},
    };
    for (const Corruption& corruption : corruptions()) {
        SCOPED_TRACE(corruption.name);
        ReleaseService s;  // with a registered runtime
        s.offer("1.0.0");
        RecordingReporter installing;
        TaskResult installed = s.run(TaskKind::InstallOrRepair, installing);
        ASSERT_FALSE(installed.is_error()) << installed.as_error();
        const fs::path other = s.d.env.root / "Apps" / "Other";

        const fs::path store = s.d.env.hive_file();
        corruption.apply(store);
        auto opened = platform::open_registry_key(platform::RegistryHive::CurrentUser, "Software");
        ASSERT_FALSE(opened.ok());
        const std::string store_error = opened.error().text();
        EXPECT_NE(store_error.find("registry store " + path_to_utf8(store)), std::string::npos) << store_error;
        const Tree store_tree = tree_of(store.parent_path());

        for (const Flow& flow : flows) {
            SCOPED_TRACE(flow.name);
            const fs::path dir = flow.new_directory ? other : s.d.fresh;
            // The installation, both shortcut folders and the store itself (a corrupt store
            // cannot be compared through its content).
            auto user_files = [&] {
                return std::vector<Tree>{tree_of(s.d.fresh), tree_of(s.d.env.programs), tree_of(s.d.env.desktop),
                                         tree_of(store.parent_path())};
            };
            const std::vector<Tree> before = user_files();
            const std::size_t requests = s.server->requests().size();
            RecordingReporter reporter;
            CancelState cancel;
            TaskResult result = run_task(TaskRequest{dir, flow.kind}, cancel, reporter);
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.as_error(), flow.context + store_error);
            EXPECT_EQ(s.server->requests().size(), requests) << "nothing is fetched";
            EXPECT_EQ(user_files(), before);
            EXPECT_EQ(tree_of(store.parent_path()), store_tree) << "the store is never replaced";
            EXPECT_FALSE(fs::exists(other));
        }
    }
}

}  // namespace
}  // namespace vorpa::deploy
