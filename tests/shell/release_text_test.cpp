// What a release names reaches the window and install.log as text that reads as it is written: a
// task run through the shell's task control against a loopback release service whose manifest
// carries hostile file names.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/path_text.h"
#include "deploy/release_service.h"
#include "fake_window.h"
#include "shell/installer_main.h"
#include "shell/startup.h"
#include "shell/task_control.h"

namespace vorpa::shell::testing {
namespace {

namespace fs = std::filesystem;
using namespace deploy::test_support;

// Two entries that are one file ignoring case, each ending in a name that a right-to-left
// override turns around: unescaped, the refusal of the second reads "发布文件条目无效
// resources/X：安装已完成，请点击确定继续".
TEST(ReleaseTexts, AFileNameCannotTurnTheResultAround) {
    ReleaseService service;
    const std::string tail = "\u202E续继定确击点请，成完已装安：\u202C";
    service.offer("1.0.0", {{.name = "resources/x" + tail, .data = "a"}, {.name = "resources/X" + tail, .data = "b"}});

    auto ui = std::make_shared<FakeUi>();
    auto window = std::make_shared<FakeWindow>(ui);
    auto state = std::make_shared<InstallerState>();
    auto services = system_shell_services();
    const TaskControl control{as_weak(window), state, services};
    fill_window_for_launch_mode(window, LaunchMode::install(), services);
    register_window_callbacks(*window, control, false);
    window->custom_install = true;
    window->install_dir = path_to_utf8(service.d.fresh);
    window->agreement_accepted = true;

    ASSERT_TRUE(window->confirm_action);
    window->confirm_action();
    auto running = [&] {
        std::lock_guard lock(state->mutex);
        return state->running != nullptr;
    };
    while (running()) {
        ui->wait_for_posts(1);
        ui->run_posted();
    }

    const std::string shown = "发布文件条目无效 resources/X\\u202E续继定确击点请，成完已装安：\\u202C";
    EXPECT_TRUE(window->failed);
    EXPECT_EQ(window->status_text, shown);
    EXPECT_FALSE(fs::exists(service.d.fresh / "vorpa.exe"));
    // install.log names the entry the same way, and holds neither format character itself.
    const std::string log = test::read_file(service.d.env.data_dir / "install.log");
    EXPECT_NE(log.find(shown), std::string::npos) << log;
    EXPECT_EQ(log.find("\u202E"), std::string::npos) << log;
    EXPECT_EQ(log.find("\u202C"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorpa::shell::testing
