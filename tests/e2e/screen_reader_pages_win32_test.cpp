// What a screen reader on Windows is given of every page of the real window, read at UI
// Automation itself: the window runs on the Windows platform plugin on a display of its own, is
// asked for its UI Automation root as the system asks it for a screen reader (which switches the
// toolkit's accessibility on), and the fragment tree its provider hands out is compared with one
// table per page: each element's control type, name, enabled state and the patterns a screen
// reader acts through. Decorative rectangles, touch areas, spacers, containers and the progress
// bar are in no table, so an element of theirs in the tree fails the comparison.
//
// The pages follow the window's properties alone, so most are brought up by writing them as the
// shell does; the cancel dialog and the agreement hint come from their own triggers, pressed
// through the tree.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <uiautomation.h>

#include "core/path_text.h"
#include "shell/installer_main.h"
#include "shell/launch_mode.h"
#include "shell/qt/qt_installer_main.h"
#include "shown_window.h"
#include "support/network_env.h"
#include "support/uia_provider_win32.h"

namespace vorpa {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::UiaElement;
using test::UiaWindow;

int g_argc = 1;
char g_program[] = "test_e2e";
char* g_argv[] = {g_program, nullptr};

using test::shown_window;

// Lets the window handle what is queued, one pass at a time, until the condition holds (the limit
// only ends a hang).
bool settle_until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A screen reader's patterns, as the tables name them.
enum Pattern : unsigned { kInvoke = 1, kToggle = 2, kValue = 4, kExpandCollapse = 8 };

// One row of a page's table as the outline writes it (support/uia_provider_win32.h): the element's
// depth below the window (1 for the window's children), control type, name, enabled state, and
// the patterns the page gives it: Invoke, the default action of a button; Toggle on the agreement
// box; Value on a text field; Value and ExpandCollapse on the picker. To those the toolkit's
// provider adds two of its own on every element: Invoke (pressing an element without an action
// does nothing) and, on every element but a text, Value (empty where the element has no value).
std::string row(int depth, const std::string& type, const std::string& name, bool enabled, unsigned patterns = 0) {
    patterns |= kInvoke;
    if (type != "Text") patterns |= kValue;
    std::string out(static_cast<std::size_t>(2 * (depth - 1)), ' ');
    out += type + " \"" + name + "\" " + (enabled ? "enabled" : "disabled");
    const std::pair<Pattern, const char*> names[] = {
        {kInvoke, "Invoke"}, {kToggle, "Toggle"}, {kValue, "Value"}, {kExpandCollapse, "ExpandCollapse"}};
    for (const auto& [pattern, word] : names)
        if (patterns & pattern) out += std::string(" ") + word;
    return out + "\n";
}

// A button of the forms: the button itself, its text below it.
std::string button(const std::string& text, bool enabled = true, int depth = 1) {
    return row(depth, "Button", text, enabled, kInvoke) + row(depth + 1, "Text", text, enabled);
}

std::string text(const std::string& shown, int depth = 1) { return row(depth, "Text", shown, true); }

// The title area, which every page shows: the banner as an image without a label, the version
// badge, the minimise button (its bar is not exposed) and the close button with its icon as an
// image without a label. While a task runs the close button is gone; while the cancel dialog is
// open both title buttons are disabled.
std::string title_area(bool busy = false, bool dialog_open = false) {
    std::string out = row(1, "Image", "", true) + text("V0.1.1.0") + row(1, "Button", "最小化", !dialog_open, kInvoke);
    if (!busy) out += row(1, "Button", "关闭窗口", !dialog_open, kInvoke) + row(2, "Image", "", !dialog_open);
    return out;
}

// The agreement row: the check box under its full label, the two links and the comma between.
std::string agreement_row() {
    return row(1, "CheckBox", "同意柏舟AI的用户许可和隐私政策", true, kToggle) + button("用户许可") + text("、") + button("隐私政策");
}

// The folder field "安装目录" of the directory page (read-only, but enabled, in maintenance).
std::string folder_field() { return row(1, "Edit", "安装目录", true, kValue); }

// A box raised over the page: a group labelled with its headline.
std::string group(const std::string& label) { return row(1, "Group", label, true); }

class ScreenReaderPages : public ::testing::Test {
protected:
    test::NetworkTestEnv env;
    EnvGuard temp_dir{"TMPDIR", path_to_utf8(env.dir() / "tmp")};
    // The window draws with the Windows platform plugin and the software renderer.
    EnvGuard platform_name{"QT_QPA_PLATFORM", std::nullopt};
    EnvGuard quick_backend{"QT_QUICK_BACKEND", std::string("software")};
    std::optional<shell::InstallerSession> session;
    std::optional<UiaWindow> reader;

    // Opens the window as the program does for these arguments, then asks it for its UI
    // Automation root.
    void open(std::vector<std::string> arguments) {
        for (const char* dir : {"tmp", "Programs", "Desktop"}) fs::create_directories(env.dir() / dir);
        env.registry().set_shell_folders(env.dir() / "Programs", env.dir() / "home", env.dir() / "Desktop");
        shell::CommandLine command_line = shell::read_command_line(g_argc, g_argv);
        command_line.arguments = std::move(arguments);
        const shell::LaunchMode mode = shell::decide_launch_mode(shell::system_launch_facts(command_line));
        auto opened = shell::open_installer_window(g_argc, g_argv, mode, shell::system_shell_services());
        ASSERT_TRUE(opened) << opened.error();
        session = std::move(*opened);
        ASSERT_TRUE(settle_until([] { return shown_window() != nullptr && shown_window()->isExposed(); }));
        std::string error;
        reader = UiaWindow::take_root(reinterpret_cast<HWND>(shown_window()->winId()), error);
        ASSERT_TRUE(reader.has_value()) << error;
        // The window's own element, named with its title. (Its control type is the system's to give,
        // through the window's host provider: the toolkit's provider leaves it out.)
        const std::vector<UiaElement> all = reader->walk();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front().name, "柏舟AI 安装与维护");
    }

    shell::InstallerWindow& window() { return *session->window; }

    std::string outline() const { return test::uia_outline(reader->elements_below()); }

    // The tree shows exactly these elements (once the window has caught up with the last writes).
    ::testing::AssertionResult shows(const std::string& expected) {
        std::string seen;
        settle_until([&] { return (seen = outline()) == expected; }, std::chrono::seconds(30));
        if (seen == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the UI Automation tree shows\n" << seen << "where the page has\n" << expected;
    }

    // The element of the tree with this control type and name.
    UiaElement element(int control_type, const std::string& name) {
        std::optional<UiaElement> found;
        settle_until([&] { return (found = reader->find(control_type, name)).has_value(); }, std::chrono::seconds(30));
        if (!found) {
            ADD_FAILURE() << "no " << test::uia_control_type_name(control_type) << " \"" << name << "\" in\n" << outline();
            return UiaElement();
        }
        return *found;
    }

    void TearDown() override {
        reader.reset();
        if (session && shown_window()) {
            // A running task would keep the window (minimised); the close asks for none.
            window().close_cancel_dialog();
            window().set_busy(false);
            window().request_window_close();
            settle_until([] { return shown_window() == nullptr; });
        }
    }
};

// The home page of a first install: the install button, the custom-install link and the
// agreement row; the check box's toggle reaches the window as a click does.
TEST_F(ScreenReaderPages, HomePageOfAFirstInstall) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    ASSERT_TRUE(shows(title_area() + button("立即安装") + button("自定义安装  ›") + agreement_row()));

    const UiaElement agreement = element(UIA_CheckBoxControlTypeId, "同意柏舟AI的用户许可和隐私政策");
    EXPECT_EQ(test::uia_toggle_state(agreement), ToggleState_Off);
    ASSERT_EQ(test::uia_toggle(agreement), S_OK);
    ASSERT_TRUE(settle_until([&] { return window().get_agreement_accepted(); }));
    EXPECT_EQ(test::uia_toggle_state(element(UIA_CheckBoxControlTypeId, "同意柏舟AI的用户许可和隐私政策")), ToggleState_On);
    ASSERT_EQ(test::uia_toggle(element(UIA_CheckBoxControlTypeId, "同意柏舟AI的用户许可和隐私政策")), S_OK);
    ASSERT_TRUE(settle_until([&] { return !window().get_agreement_accepted(); }));
}

// With several registered installations: the picker's label and combo box (the chosen directory
// read from its own text field, collapsed), the button row and the installed version.
TEST_F(ScreenReaderPages, HomePageWithSeveralInstallations) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    const std::string first = "C:\\Programs\\Vorpa", second = "D:\\柏舟 应用\\Vorpa";
    window().set_existing_installs({first, second});
    window().set_selected_install(0);
    window().set_app_installed(true);
    window().set_installed_version("1.2.0.0");
    ASSERT_TRUE(shows(title_area() + text("选择已有安装") + row(1, "ComboBox", "已有安装目录", true, kValue | kExpandCollapse) +
                      // the ready-made combo box's own text field, disabled while the box is not editable
                      row(2, "Edit", "", false) +
                      button("打开 Vorpa") + button("修复或安装") + text("当前版本 1.2.0.0") + button("自定义安装  ›") +
                      agreement_row()));

    // The chosen directory is read from the combo box's own text field (the combo box's own Value
    // is empty in this toolkit); choosing another row changes it.
    const auto chosen = [&]() -> std::optional<std::string> {
        const std::vector<UiaElement> tree = reader->elements_below();
        for (std::size_t i = 0; i + 1 < tree.size(); ++i)
            if (tree[i].control_type == UIA_ComboBoxControlTypeId && tree[i + 1].depth == tree[i].depth + 1 &&
                tree[i + 1].control_type == UIA_EditControlTypeId)
                return test::uia_value(tree[i + 1]);
        return std::nullopt;
    };
    EXPECT_EQ(chosen(), first);
    window().set_selected_install(1);
    ASSERT_TRUE(settle_until([&] { return chosen() == second; })) << chosen().value_or("(no field)");

    // It reads as collapsed while its list is closed. (The toolkit's Expand does not open the
    // ready-made combo box's list: that act is the toolkit's own, and it has none.)
    EXPECT_EQ(test::uia_expand_collapse_state(element(UIA_ComboBoxControlTypeId, "已有安装目录")), ExpandCollapseState_Collapsed);
    EXPECT_EQ(window().get_selected_install(), 1);
}

// The directory page of a custom install: its title, the folder field "安装目录" whose value is
// the directory (and a value set through it reaches the window), the three buttons and the
// agreement row.
TEST_F(ScreenReaderPages, DirectoryPageOfACustomInstall) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    const std::string typed = "D:\\柏舟 应用\\Vorpa";
    window().set_install_dir(typed);
    window().set_custom_install(true);
    ASSERT_TRUE(shows(title_area() + text("安装目录") + folder_field() + button("浏览") + button("返回") +
                      button("安装") + agreement_row()));

    const UiaElement field = element(UIA_EditControlTypeId, "安装目录");
    EXPECT_EQ(test::uia_value(field), typed);
    EXPECT_EQ(test::uia_value_is_read_only(field), false);
    const std::string other = "E:\\新的目录";
    ASSERT_EQ(test::uia_set_value(field, other), S_OK);
    ASSERT_TRUE(settle_until([&] { return window().get_install_dir() == other; })) << window().get_install_dir();
}

// The uninstall confirmation, started for maintenance: without a registration the message and a
// disabled "确认卸载"; with the registered directory the read-only field, the explanation and the
// enabled buttons.
TEST_F(ScreenReaderPages, UninstallConfirmation) {
    ASSERT_NO_FATAL_FAILURE(open({"--uninstall"}));
    ASSERT_TRUE(window().get_maintenance());
    const std::string missing = window().get_status_text();
    ASSERT_FALSE(missing.empty());
    ASSERT_TRUE(shows(title_area() + text("卸载柏舟AI") + folder_field() + text(missing) + button("关闭") +
                      button("确认卸载", false)));
    EXPECT_EQ(test::uia_value_is_read_only(element(UIA_EditControlTypeId, "安装目录")), true);

    const std::string registered = "C:\\Users\\张伟\\AppData\\Local\\Programs\\Vorpa";
    window().set_target_dir(registered);
    window().set_install_dir(registered);
    window().set_status_text("将卸载 Vorpa 的程序文件，录音和设置会保留");
    ASSERT_TRUE(shows(title_area() + text("卸载柏舟AI") + folder_field() +
                      text("将卸载 Vorpa 的程序文件，录音和设置会保留") + button("关闭") + button("确认卸载")));
    const UiaElement field = element(UIA_EditControlTypeId, "安装目录");
    EXPECT_EQ(test::uia_value(field), registered);
    EXPECT_EQ(test::uia_value_is_read_only(field), true);
}

// A running install: the stage title, the percentage and the detail line as texts, the cancel
// button; no progress bar. While the step cannot be cancelled, the note and a disabled button.
TEST_F(ScreenReaderPages, ProgressPage) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    window().set_action_label("安装");
    window().set_status_text("正在下载 Vorpa 程序包");
    window().set_progress_detail("已下载 5.0 MB / 8.0 MB");
    window().set_progress(0.625f);
    window().set_progress_visible(true);
    window().set_can_cancel(true);
    window().set_busy(true);
    ASSERT_TRUE(shows(title_area(true) + text("正在下载 Vorpa 程序包") + text("63%") + text("已下载 5.0 MB / 8.0 MB") +
                      button("取消")));

    window().set_can_cancel(false);
    window().set_status_text("正在核对 ZIP 和每个程序文件");
    window().set_progress_detail("");
    ASSERT_TRUE(shows(title_area(true) + text("正在核对 ZIP 和每个程序文件") + text("63%") +
                      text("当前步骤暂不可取消，请稍候") + button("取消", false)));
}

// The cancel dialog, opened by the progress page's cancel button pressed through the tree: a
// group labelled with its question holding the question and its two buttons; everything below it
// is disabled. Its "继续安装" closes it again.
TEST_F(ScreenReaderPages, CancelDialog) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    window().set_action_label("安装");
    window().set_status_text("正在下载 Vorpa 程序包");
    window().set_progress_visible(true);
    window().set_can_cancel(true);
    window().set_busy(true);
    const std::string running = text("正在下载 Vorpa 程序包") + text("0%");
    ASSERT_TRUE(shows(title_area(true) + running + button("取消")));

    ASSERT_EQ(test::uia_invoke(element(UIA_ButtonControlTypeId, "取消")), S_OK);
    ASSERT_TRUE(settle_until([&] { return window().get_cancel_dialog_open(); }));
    ASSERT_TRUE(shows(title_area(true, true) + running + button("取消", false) + group("确定取消安装吗？") +
                      text("确定取消安装吗？", 2) + button("继续安装", true, 2) + button("取消安装", true, 2)));
    // The default action of a disabled button does nothing: the minimise button, disabled under
    // the dialog, leaves the window as it is. (An enabled button acts before Invoke returns.)
    ASSERT_EQ(test::uia_invoke(element(UIA_ButtonControlTypeId, "最小化")), S_OK);
    QCoreApplication::processEvents();
    EXPECT_NE(shown_window()->visibility(), QWindow::Minimized);

    ASSERT_EQ(test::uia_invoke(element(UIA_ButtonControlTypeId, "继续安装")), S_OK);
    ASSERT_TRUE(settle_until([&] { return !window().get_cancel_dialog_open(); }));
    ASSERT_TRUE(shows(title_area(true) + running + button("取消")));
}

// The result pages: a failed task (title, message, view-log, back and retry) and a finished
// uninstall (title, message, close).
TEST_F(ScreenReaderPages, ResultPages) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    const std::string failure = "程序包大小或 SHA-256 不符，未部署";
    window().set_status_text(failure);
    window().set_failed(true);
    ASSERT_TRUE(shows(title_area() + text("操作未完成") + text(failure) + button("查看日志") + button("返回") + button("重试")));

    window().set_failed(false);
    window().set_status_text("已卸载受管程序文件，录音和设置已保留");
    window().set_uninstalled(true);
    ASSERT_TRUE(shows(title_area() + text("卸载完成") + text("已卸载受管程序文件，录音和设置已保留") + button("关闭")));
}

// The hint popup: the agreement hint, raised by "立即安装" pressed through the tree while the
// agreement is not accepted, and the link hint with its read-only address field. Each is a group
// labelled with its title, holding its texts and "确定", which closes it.
TEST_F(ScreenReaderPages, HintPopup) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    const std::string home = title_area() + button("立即安装") + button("自定义安装  ›") + agreement_row();
    ASSERT_TRUE(shows(home));
    ASSERT_EQ(test::uia_invoke(element(UIA_ButtonControlTypeId, "立即安装")), S_OK);
    ASSERT_TRUE(shows(home + group("安装提示") + text("安装提示", 2) + text("请先勾选同意用户许可和隐私政策。", 2) +
                      button("确定", true, 2)));
    EXPECT_FALSE(window().get_busy());
    ASSERT_EQ(test::uia_invoke(element(UIA_ButtonControlTypeId, "确定")), S_OK);
    ASSERT_TRUE(shows(home));

    const std::string address = "https://www.vorpa.example/privacy";
    window().invoke_show_link_hint(address);
    ASSERT_TRUE(shows(home + group("无法打开默认浏览器") + text("无法打开默认浏览器", 2) +
                      text("请复制下方地址，在浏览器中打开。", 2) + row(2, "Edit", "协议地址", true, kValue) + button("确定", true, 2)));
    const UiaElement field = element(UIA_EditControlTypeId, "协议地址");
    EXPECT_EQ(test::uia_value(field), address);
    EXPECT_EQ(test::uia_value_is_read_only(field), true);
    ASSERT_EQ(test::uia_invoke(element(UIA_ButtonControlTypeId, "确定")), S_OK);
    ASSERT_TRUE(shows(home));
}

}  // namespace
}  // namespace vorpa
