// The shell's face of the window on Qt: properties and callbacks through the plain C++
// interface, and the window and event-loop services the shell relies on.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointingDevice>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "page_test_support.h"
#include "platform/threads.h"
#include "shell/installer_window.h"
#include "shell/qt/qt_installer_window.h"
#include "shell/startup.h"
#include "shell/task_control.h"
#include "shell/window_actions.h"
#include "ui_test_support.h"

namespace {

using vorpa::shell::as_weak;
using vorpa::shell::CloseDecision;
using vorpa::shell::create_installer_window;
using vorpa::shell::InputEventKind;
using vorpa::shell::InstallerWindow;
using vorpa::ui::testing::settle;
namespace fs = std::filesystem;

// Creates a real installer window for each test and holds it from two sides. The tests act through
// window_, the plain interface the shell uses, and compare with root_, the Qt window beneath it,
// or send input to root_ and watch the handlers bound through window_. Tests that need key input
// or focus call show() first; tests about closures queue them first and then run the event loop or
// process the pending events. Once window_ is gone, root_ must not be used.
class ShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = create_installer_window();
        ASSERT_TRUE(created.ok()) << created.error();
        window_ = std::move(created).value();
        // The interface does not give out its Qt window, so it is found among the application's
        // windows by a property of the form. The checks below would otherwise act on some other
        // window. A failed assertion here keeps the test body from running.
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (auto* quick = qobject_cast<QQuickWindow*>(w); quick && quick->property("focus_state").isValid())
                root_ = quick;
        ASSERT_NE(root_, nullptr);
    }

    // Key events and focus need an active window, so this waits for activation and not only for
    // the window to appear. An assertion that fails in here ends this helper and marks the test as
    // failed, but the caller goes on.
    void show() {
        ASSERT_TRUE(window_->show_window().ok());
        root_->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root_));
    }

    // Searches the whole tree below the window by object name and gives null when there is no such
    // item, as for a page that is not loaded.
    QQuickItem* item(const char* name) const {
        return root_->findChild<QQuickItem*>(QString::fromUtf8(name));
    }
    QQuickItem* close_button() const {
        // The named object is not the button itself but holds it in its item property.
        return root_->findChild<QObject*>(QStringLiteral("TitleCloseButton"))->property("item").value<QQuickItem*>();
    }
    // Simulated mouse events take window coordinates, so the item's middle is mapped to the scene
    // and rounded to a whole pixel.
    static QPoint centre(QQuickItem* i) {
        return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint();
    }
    // The border's width is how these tests see the focus frame: 0 means no frame and 2 a visible
    // one.
    static qreal border(QQuickItem* button) {
        return button->property("border").value<QObject*>()->property("width").toReal();
    }
    // The focus sits on a child of the button, so asking the button itself would not tell whether
    // it has the focus.
    static bool focused(QQuickItem* button) {
        return button->findChild<QQuickItem*>(QStringLiteral("BrandButtonFocus"))->hasActiveFocus();
    }

    std::shared_ptr<InstallerWindow> window_;
    // Borrowed, not owned. The test that releases window_ sets this to null as well.
    QQuickWindow* root_ = nullptr;
};

TEST_F(ShellWindowTest, CreatedHiddenWithItsNativeWindowAndDefaults) {
    EXPECT_FALSE(root_->isVisible());
    // The native window has to exist before the first show, so that the shell can work with it
    // while it is still hidden.
    EXPECT_NE(root_->handle(), nullptr);
    EXPECT_TRUE(window_->window_holds_component());
    EXPECT_EQ(window_->get_setup_version(), "");
    EXPECT_FALSE(window_->get_busy());
    EXPECT_EQ(window_->get_selected_install(), 0);
    EXPECT_TRUE(window_->get_existing_installs().empty());
    EXPECT_FALSE(window_->get_focus_visible());
    EXPECT_FALSE(window_->get_show_result());
    EXPECT_FALSE(window_->get_registration_missing());
}

// Checks each property by three routes: the setter, the getter and the property of the form by
// name. A setter and getter that were both tied to the same wrong property would agree with each
// other, and only the look at the form would tell.
TEST_F(ShellWindowTest, EverySetterReachesTheFormsAndReadsBack) {
    InstallerWindow& w = *window_;
    struct Text { void (InstallerWindow::*set)(const std::string&); std::string (InstallerWindow::*get)() const; const char* name; };
    const Text texts[] = {
        {&InstallerWindow::set_action_label, &InstallerWindow::get_action_label, "action_label"},
        {&InstallerWindow::set_install_dir, &InstallerWindow::get_install_dir, "install_dir"},
        {&InstallerWindow::set_hint_url, &InstallerWindow::get_hint_url, "hint_url"},
        {&InstallerWindow::set_target_dir, &InstallerWindow::get_target_dir, "target_dir"},
        {&InstallerWindow::set_installed_version, &InstallerWindow::get_installed_version, "installed_version"},
        {&InstallerWindow::set_progress_detail, &InstallerWindow::get_progress_detail, "progress_detail"},
        {&InstallerWindow::set_restart_notice, &InstallerWindow::get_restart_notice, "restart_notice"},
        {&InstallerWindow::set_setup_version, &InstallerWindow::get_setup_version, "setup_version"},
        {&InstallerWindow::set_status_text, &InstallerWindow::get_status_text, "status_text"},
    };
    for (const Text& t : texts) {
        // The value contains the property's name, so no two properties hold the same text. The
        // Chinese characters and backslashes show that UTF-8 passes both ways unchanged.
        const std::string value = std::string("柏舟AI ") + t.name + " C:\\Users\\张三";
        (w.*t.set)(value);
        EXPECT_EQ((w.*t.get)(), value) << t.name;
        EXPECT_EQ(root_->property(t.name).toString().toStdString(), value) << t.name;
        (w.*t.set)("");
        EXPECT_EQ((w.*t.get)(), "") << t.name;
    }
    struct Flag { void (InstallerWindow::*set)(bool); bool (InstallerWindow::*get)() const; const char* name; };
    const Flag flags[] = {
        {&InstallerWindow::set_agreement_accepted, &InstallerWindow::get_agreement_accepted, "agreement_accepted"},
        {&InstallerWindow::set_busy, &InstallerWindow::get_busy, "busy"},
        {&InstallerWindow::set_can_cancel, &InstallerWindow::get_can_cancel, "can_cancel"},
        {&InstallerWindow::set_cancelled, &InstallerWindow::get_cancelled, "cancelled"},
        {&InstallerWindow::set_cancelling, &InstallerWindow::get_cancelling, "cancelling"},
        {&InstallerWindow::set_custom_install, &InstallerWindow::get_custom_install, "custom_install"},
        {&InstallerWindow::set_failed, &InstallerWindow::get_failed, "failed"},
        {&InstallerWindow::set_app_installed, &InstallerWindow::get_app_installed, "app_installed"},
        {&InstallerWindow::set_environment_step, &InstallerWindow::get_environment_step, "environment_step"},
        {&InstallerWindow::set_progress_visible, &InstallerWindow::get_progress_visible, "progress_visible"},
        {&InstallerWindow::set_uninstalled, &InstallerWindow::get_uninstalled, "uninstalled"},
        {&InstallerWindow::set_maintenance, &InstallerWindow::get_maintenance, "maintenance"},
    };
    // True comes first, because the flags start as false and a setter that does nothing would pass
    // a check for false. Each flag is then taken back, so the computed flags further down start
    // from a clean state.
    for (const Flag& f : flags) {
        (w.*f.set)(true);
        EXPECT_TRUE((w.*f.get)()) << f.name;
        EXPECT_TRUE(root_->property(f.name).toBool()) << f.name;
        (w.*f.set)(false);
        EXPECT_FALSE((w.*f.get)()) << f.name;
        EXPECT_FALSE(root_->property(f.name).toBool()) << f.name;
    }

    // 0.625 is exact as float and as double, so the value survives the conversion between the two.
    // A value such as 0.1 would differ in the form after its way through float.
    w.set_progress(0.625f);
    EXPECT_FLOAT_EQ(w.get_progress(), 0.625f);
    EXPECT_DOUBLE_EQ(root_->property("progress").toDouble(), 0.625);
    // -1 is passed on as it is, without being limited to the existing rows.
    w.set_selected_install(-1);
    EXPECT_EQ(w.get_selected_install(), -1);
    w.set_selected_install(3);
    EXPECT_EQ(root_->property("selected_install").toInt(), 3);
    // The empty entry has to be kept: dropping it would shift the rows against the indices the
    // shell works with.
    const std::vector<std::string> rows{"C:\\Vorpa", "D:\\程序\\柏舟AI", ""};
    w.set_existing_installs(rows);
    EXPECT_EQ(w.get_existing_installs(), rows);
    EXPECT_EQ(root_->property("existing_installs").toStringList().size(), 3);

    // The computed flags follow.
    w.set_restart_notice("需要重启电脑");
    EXPECT_TRUE(w.get_show_result());
    w.set_restart_notice("");
    EXPECT_FALSE(w.get_show_result());
    // Maintenance without a target directory is what counts as a missing registration.
    w.set_maintenance(true);
    w.set_target_dir("");
    EXPECT_TRUE(w.get_registration_missing());

    // The shell only closes the cancel dialog.
    root_->setProperty("cancel_dialog_open", true);
    EXPECT_TRUE(w.get_cancel_dialog_open());
    w.close_cancel_dialog();
    EXPECT_FALSE(w.get_cancel_dialog_open());

    w.set_focus_visible(true);
    EXPECT_TRUE(w.get_focus_visible());
    // The flag is not stored on the window but in its focus_state object, which is where the form
    // has to see the change.
    EXPECT_TRUE(root_->property("focus_state").value<QObject*>()->property("focus_visible").toBool());
}

// Binds a handler to each callback and raises the window's signals by name, as the form does. One
// list collects all calls, so a handler bound to the wrong signal, a missing call and a double
// call all show up in a single comparison.
TEST_F(ShellWindowTest, EachCallbackReachesItsBoundHandler) {
    std::vector<std::string> calls;
    // The inner function runs long after record has returned, so it keeps its own copy of the
    // name. The list is shared by reference and outlives the calls.
    auto record = [&](const char* name) { return [&calls, name] { calls.emplace_back(name); }; };
    window_->on_confirm_action(record("confirm_action"));
    window_->on_browse_install_dir(record("browse_install_dir"));
    window_->on_close_window(record("close_window"));
    window_->on_cancel_task(record("cancel_task"));
    window_->on_drag_window(record("drag_window"));
    window_->on_minimize_window(record("minimize_window"));
    window_->on_open_app(record("open_app"));
    window_->on_retry_task(record("retry_task"));
    window_->on_view_log(record("view_log"));
    // The page arrives from the form as an int and reaches the handler as an 8-bit number.
    window_->on_open_agreement([&](std::uint8_t page) { calls.push_back("open_agreement " + std::to_string(page)); });
    window_->on_select_existing_install(
        [&](std::int32_t row) { calls.push_back("select_existing_install " + std::to_string(row)); });

    for (const char* name : {"confirm_action", "browse_install_dir", "close_window", "cancel_task", "drag_window",
                             "minimize_window", "open_app", "retry_task", "view_log"})
        QMetaObject::invokeMethod(root_, name);
    QMetaObject::invokeMethod(root_, "open_agreement", Q_ARG(int, 1));
    QMetaObject::invokeMethod(root_, "open_agreement", Q_ARG(int, 0));
    // The row passes unchecked: the shell's handler decides.
    QMetaObject::invokeMethod(root_, "select_existing_install", Q_ARG(int, 7));
    QMetaObject::invokeMethod(root_, "select_existing_install", Q_ARG(int, -1));
    const std::vector<std::string> expected{
        "confirm_action", "browse_install_dir", "close_window", "cancel_task", "drag_window",
        "minimize_window", "open_app", "retry_task", "view_log", "open_agreement 1", "open_agreement 0",
        "select_existing_install 7", "select_existing_install -1"};
    EXPECT_EQ(calls, expected);

    // A new handler replaces the old one; the shell raising minimize_window runs the bound one.
    calls.clear();
    // The count of 1 and the empty list together show that the new handler runs and the old one
    // does not run beside it.
    int replaced = 0;
    window_->on_minimize_window([&] { ++replaced; });
    window_->invoke_minimize_window();
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(calls.empty());
}

// Joins the window to the shell's real callbacks and task control, with only the services
// replaced. The directory in use is not among the registered ones, so the picker must show no
// choice, and the repair and open buttons must still act on that directory and not on the first
// row.
TEST_F(ShellWindowTest, UnlistedCurrentDirectoryShowsAnEmptyPickerAndTheButtonsActOnIt) {
    // Two registered installations, neither of them the current directory.
    const std::vector<fs::path> registered{"/a/Vorpa", "/b/Vorpa"};
    // The task runs on its own thread and writes the list of requests while the test reads it, so
    // both sides take this lock.
    std::mutex mutex;
    std::vector<vorpa::TaskRequest> requests;
    auto services = std::make_shared<vorpa::shell::ShellServices>();
    // The replaced task does no work. It notes its request and reports success at once, which is
    // enough to send the result back through the window.
    services->run_task = [&](vorpa::TaskRequest request, vorpa::CancelState&, vorpa::ProgressReporter&) {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        return vorpa::TaskResult::outcome({"完成", vorpa::OutcomeCode::Done});
    };
    services->find_registered_installs = [&] { return registered; };
    services->installed_app_version = [](const fs::path&) -> vorpa::Result<std::optional<vorpa::SemVer>> {
        return std::optional<vorpa::SemVer>();
    };
    // The real thread starter is used, so requests and results cross threads as they do in the
    // program.
    services->spawn_thread = &vorpa::platform::spawn_detached_thread;
    auto state = std::make_shared<vorpa::shell::InstallerState>();
    const vorpa::shell::TaskControl control{as_weak(window_), state, services};
    window_->set_target_dir("/current/Vorpa");
    window_->set_install_dir("/current/Vorpa");
    window_->set_app_installed(true);
    window_->set_agreement_accepted(true);
    vorpa::shell::show_existing_installs(window_, services, registered, "/current/Vorpa");
    vorpa::shell::register_window_callbacks(*window_, control, false);
    show();

    // The index is one past the last of the two rows, which stands for a directory that is not
    // listed. The combo box has no entry for it and therefore no text.
    EXPECT_EQ(window_->get_selected_install(), 2);
    QQuickItem* combo = item("picker_combo");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->property("count").toInt(), 2);
    EXPECT_EQ(combo->property("currentText").toString(), QString());
    EXPECT_EQ(combo->property("displayText").toString(), QString());
    // Nothing is written in the field: no dark text between its frame and its arrow.
    settle();
    const QImage shot = root_->grabWindow();
    const QRect field = combo->mapRectToScene(QRectF(0, 0, combo->width(), combo->height())).toRect();
    EXPECT_EQ(vorpa::ui::testing::count_dark(shot, field.adjusted(8, 4, -40, -4), 128), 0);

    // Each click runs one task to its end (the result reaches the window through the event loop).
    auto run_button = [&](const char* name, std::size_t tasks) {
        QQuickItem* button = item(name);
        ASSERT_NE(button, nullptr) << name;
        (void)root_->grabWindow();  // lays the page out
        QTest::mouseClick(root_, Qt::LeftButton, Qt::NoModifier, centre(button));
        // Both conditions are needed. The request is noted as soon as the task starts, while busy
        // ends only when the result has come back through the event loop, which this wait keeps
        // running. The long limit matters only when something hangs.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                std::lock_guard lock(mutex);
                return requests.size() == tasks && !window_->get_busy();
            },
            60000))
            << name;
    };
    run_button("repair_button", 1);
    run_button("open_button", 2);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(requests.size(), 2u);
        // Repair is not a kind of its own; the repair button asks for the same task as an install.
        EXPECT_EQ(requests[0].kind, vorpa::TaskKind::InstallOrRepair);
        EXPECT_EQ(requests[0].install_dir, fs::path("/current/Vorpa"));
        EXPECT_EQ(requests[1].kind, vorpa::TaskKind::Open);
        EXPECT_EQ(requests[1].install_dir, fs::path("/current/Vorpa"));
    }
    // The install's refreshed list still does not name the directory: the field stays empty.
    EXPECT_EQ(window_->get_selected_install(), 2);
    EXPECT_EQ(item("picker_combo")->property("displayText").toString(), QString());
}

// Uses real pointer events instead of raised signals, so the hit areas of the title bar are tested
// along with the callbacks.
TEST_F(ShellWindowTest, TitleButtonsAndDragAreaReachTheShellFromThePointer) {
    int minimise = 0, close = 0, drag = 0;
    window_->on_minimize_window([&] { ++minimise; });
    window_->on_close_window([&] { ++close; });
    window_->on_drag_window([&] { ++drag; });
    show();
    QTest::mouseClick(root_, Qt::LeftButton, Qt::NoModifier, centre(item("minimize_button")));
    QTest::mouseClick(root_, Qt::LeftButton, Qt::NoModifier, centre(close_button()));
    // Press and release together must count as a single drag.
    QTest::mousePress(root_, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    QTest::mouseRelease(root_, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    EXPECT_EQ(minimise, 1);
    EXPECT_EQ(close, 1);
    EXPECT_EQ(drag, 1);
}

TEST_F(ShellWindowTest, HintsRaisedByTheShellOpenTheWindowsPopup) {
    show();
    window_->invoke_show_link_hint("https://web.example/service/template/displayContent.php?file=privacy");
    // The shell only passes the address; the window stores it for the popup to show.
    EXPECT_EQ(window_->get_hint_url(), "https://web.example/service/template/displayContent.php?file=privacy");
    QObject* popup = root_->property("hint_popup_handle").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    // A popup counts as opened only when its opening transition has ended, but it is visible from
    // the start, so either one will do.
    EXPECT_TRUE(popup->property("opened").toBool() || popup->property("visible").toBool());
    window_->invoke_show_agreement_hint();
    // The agreement hint goes without an address and must clear the one left by the link hint.
    EXPECT_EQ(window_->get_hint_url(), "");
    settle();
    int open = 0;
    // The first hint may still be closing when the second opens. After things have settled,
    // exactly one popup may be left on screen.
    for (QObject* p : root_->contentItem()->findChildren<QObject*>(QStringLiteral("HintPopup")))
        open += p->property("visible").toBool() ? 1 : 0;
    EXPECT_EQ(open, 1);
}

TEST_F(ShellWindowTest, EventHookSeesInputFirstAndNeverConsumesIt) {
    std::vector<InputEventKind> seen;
    // Events of kind Other are left out, because how many of them arrive is not part of what is
    // tested.
    window_->set_event_hook([&](InputEventKind kind) {
        if (kind != InputEventKind::Other)
            seen.push_back(kind);
    });
    show();
    QTest::keyClick(root_, Qt::Key_Tab);
    EXPECT_TRUE(focused(item("minimize_button")));  // the toolkit still moved the focus
    // Shift+Tab arrives as a key of its own, Backtab, and has to be reported as a Tab press too.
    // The letter after it must add nothing to the list.
    QTest::keyClick(root_, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(root_, Qt::Key_A);
    int closes = 0;
    window_->on_close_window([&] { ++closes; });
    QTest::mouseClick(root_, Qt::LeftButton, Qt::NoModifier, centre(close_button()));
    EXPECT_EQ(closes, 1);  // the press still reached the button
    QTest::mouseDClick(root_, Qt::RightButton, Qt::NoModifier, QPoint(300, 400));
    QPointingDevice* touchscreen = QTest::createTouchDevice();
    // The touch is sent when the temporary object of each statement ends, so press and release are
    // two separate events.
    QTest::touchEvent(root_, touchscreen).press(0, QPoint(300, 400));
    QTest::touchEvent(root_, touchscreen).release(0, QPoint(300, 400));

    const std::vector<InputEventKind> expected{
        InputEventKind::TabPress, InputEventKind::TabPress,                               // Tab, Shift+Tab
        InputEventKind::MousePress,                                                       // the click
        InputEventKind::MousePress, InputEventKind::MousePress, InputEventKind::MousePress,  // press, press, double
        InputEventKind::TouchBegin,
    };
    // The length is checked first, because the comparison below takes the first three entries of
    // the list.
    ASSERT_GE(seen.size(), expected.size());
    // The double click arrives as press, release, press and the double-click event itself.
    EXPECT_EQ(std::vector<InputEventKind>(seen.begin(), seen.begin() + 3),
              std::vector<InputEventKind>(expected.begin(), expected.begin() + 3));
    // The last entry is the start of the touch, so its release was not reported as an input of its
    // own.
    EXPECT_EQ(seen.back(), InputEventKind::TouchBegin);
    EXPECT_GE(std::count(seen.begin(), seen.end(), InputEventKind::MousePress), 4);
}

// Walks the flag and the focus through a sequence in which they part ways: the focus stays where
// it is while the border comes with Tab and goes with a press or a touch.
TEST_F(ShellWindowTest, FocusBorderOnlyAfterTabAndGoneAfterAMousePress) {
    // The shell's rule for the flag, bound through the hook as the shell binds it.
    InstallerWindow* w = window_.get();
    window_->set_event_hook([w](InputEventKind kind) {
        if (kind == InputEventKind::TabPress)
            w->set_focus_visible(true);
        else if (kind == InputEventKind::MousePress || kind == InputEventKind::TouchBegin)
            w->set_focus_visible(false);
    });
    show();
    QQuickItem* minimise = item("minimize_button");
    QQuickItem* close = close_button();
    // After start-up no border.
    EXPECT_EQ(border(minimise), 0);
    EXPECT_EQ(border(close), 0);

    QTest::keyClick(root_, Qt::Key_Tab);
    ASSERT_TRUE(focused(minimise));
    EXPECT_EQ(border(minimise), 2);
    EXPECT_EQ(minimise->property("border").value<QObject*>()->property("color").value<QColor>().rgb(),
              QColor(0xFFFFFF).rgb());

    // A press on an empty part of the page area: the border goes, the focus stays.
    QTest::mouseClick(root_, Qt::LeftButton, Qt::NoModifier, QPoint(300, 400));
    EXPECT_TRUE(focused(minimise));
    EXPECT_EQ(border(minimise), 0);

    // The next Tab shows it again on the next button.
    QTest::keyClick(root_, Qt::Key_Tab);
    EXPECT_TRUE(focused(close));
    EXPECT_EQ(border(close), 2);
    EXPECT_EQ(border(minimise), 0);

    // A touch clears it too.
    QPointingDevice* touchscreen = QTest::createTouchDevice();
    QTest::touchEvent(root_, touchscreen).press(0, QPoint(300, 400));
    QTest::touchEvent(root_, touchscreen).release(0, QPoint(300, 400));
    EXPECT_EQ(border(close), 0);

    // A click gives focus without a border: the press came first.
    QTest::keyClick(root_, Qt::Key_Tab);
    int minimised = 0;
    window_->on_minimize_window([&] { ++minimised; });
    QTest::mouseClick(root_, Qt::LeftButton, Qt::NoModifier, centre(minimise));
    EXPECT_EQ(minimised, 1);
    EXPECT_TRUE(focused(minimise));
    EXPECT_EQ(border(minimise), 0);
}

// The handler's answer decides, not the request. It reads decision by reference, so changing the
// variable between the two requests changes the answer without binding a new handler.
TEST_F(ShellWindowTest, CloseRequestsGoToTheHandler) {
    show();
    int asked = 0;
    CloseDecision decision = CloseDecision::KeepOpen;
    window_->set_close_request_handler([&] {
        ++asked;
        return decision;
    });
    window_->request_window_close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(root_->isVisible());
    decision = CloseDecision::Close;
    window_->request_window_close();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(root_->isVisible());
}

TEST_F(ShellWindowTest, WithoutAHandlerACloseRequestCloses) {
    show();
    window_->request_window_close();
    EXPECT_FALSE(root_->isVisible());
}

TEST_F(ShellWindowTest, MinimiseRestoreShowAndCentre) {
    show();
    EXPECT_TRUE(root_->isVisible());
    window_->set_window_minimized(true);
    // The states are a set of flags, so the minimised one is tested by itself and others may be
    // set beside it.
    EXPECT_TRUE(root_->windowStates() & Qt::WindowMinimized);
    window_->set_window_minimized(false);
    EXPECT_FALSE(root_->windowStates() & Qt::WindowMinimized);

    window_->centre_window();
    const QRect monitor = root_->screen()->geometry();
    // The window is centred on the whole screen, not on the part that a taskbar leaves free.
    EXPECT_EQ(root_->geometry().center(), monitor.center());
    EXPECT_EQ(root_->size(), QSize(600, 450));
    window_->start_system_move();  // offscreen has no system move; it must not disturb the window
    EXPECT_EQ(root_->size(), QSize(600, 450));
}

// Posts from another thread, then runs the loop to its end on the thread of the test, which is the
// UI thread here. The closures are all queued before the loop starts, so their order comes from
// the queue and not from timing.
TEST_F(ShellWindowTest, PostedClosuresRunInOrderOnTheUiThreadUntilTheLoopEnds) {
    ASSERT_TRUE(window_->show_window().ok());
    auto ui = window_->ui_thread();
    EXPECT_TRUE(ui->is_ui_thread());
    const std::thread::id ui_id = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> off_ui_thread{false};
    std::thread worker([&] {
        EXPECT_FALSE(ui->is_ui_thread());
        // Timers belong to the UI thread.
        EXPECT_FALSE(ui->start_single_shot_timer(std::chrono::milliseconds(1), [] {}));
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(ui->post([&, i] {
                if (std::this_thread::get_id() != ui_id)
                    off_ui_thread = true;
                order.push_back(i);
            }));
    });
    // Joining here makes sure that the closure posted next is the last in the queue. It also ends
    // the worker before the variables it refers to can go away.
    worker.join();
    bool timer_fired = false;
    // The last closure starts a timer; the timer closes the window, which ends the loop.
    ASSERT_TRUE(ui->post([&] {
        EXPECT_TRUE(ui->start_single_shot_timer(std::chrono::milliseconds(10), [&] {
            timer_fired = true;
            // No close handler is bound, so the request closes the window, and that ends the loop.
            window_->request_window_close();
        }));
    }));
    ASSERT_TRUE(window_->run_event_loop().ok());
    EXPECT_TRUE(timer_fired);
    EXPECT_FALSE(off_ui_thread);
    // The length has to be right before the entries are read by index.
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);

    // After the loop: posts and timers are refused and nothing runs any more.
    bool ran = false;
    EXPECT_FALSE(ui->post([&] { ran = true; }));
    EXPECT_FALSE(ui->start_single_shot_timer(std::chrono::milliseconds(0), [&] { ran = true; }));
    QCoreApplication::processEvents();
    // Gives a closure or timer that was wrongly accepted time to run before the check; the wait is
    // longer than the timer's 0 ms.
    QTest::qWait(20);
    EXPECT_FALSE(ran);
}

TEST_F(ShellWindowTest, ClosuresStillQueuedWhenTheLoopEndsAreDroppedUnrun) {
    ASSERT_TRUE(window_->show_window().ok());
    auto ui = window_->ui_thread();
    int ran = 0;
    // Of the three pieces of work only this closure runs: it queues the other two itself and then
    // ends the loop before either gets its turn.
    ASSERT_TRUE(ui->post([&] {
        ++ran;
        // Queued behind this one: dropped, because the loop ends first.
        ui->post([&] { ++ran; });
        ui->start_single_shot_timer(std::chrono::milliseconds(0), [&] { ++ran; });
        // exit() takes effect when this closure returns to the loop, so the closure still runs to
        // its end.
        QCoreApplication::exit(0);
    }));
    ASSERT_TRUE(window_->run_event_loop().ok());
    // Processing events after the loop must not bring the dropped closures back.
    QCoreApplication::processEvents();
    QTest::qWait(20);
    EXPECT_EQ(ran, 1);
}

// Shows the two uses of the weak handle: upgrading gives the window only to the UI thread, while
// posting works from any thread as long as the window lives.
TEST_F(ShellWindowTest, WeakHandleUpgradesOnlyOnTheUiThreadWhileTheWindowLives) {
    auto weak = as_weak(window_);
    EXPECT_EQ(weak.upgrade(), window_);
    // Starts out holding the window, so the null found later proves that the worker's upgrade was
    // refused. It also means that no second owner is left when window_ is released below.
    std::shared_ptr<InstallerWindow> from_worker = window_;
    bool posted = false;
    std::thread worker([&] {
        from_worker = weak.upgrade();
        posted = weak.post([](InstallerWindow& w) { w.set_status_text("正在下载 Vorpa 程序包"); });
    });
    worker.join();
    EXPECT_EQ(from_worker, nullptr);
    EXPECT_TRUE(posted);
    EXPECT_EQ(window_->get_status_text(), "");  // not before the UI thread runs it
    // Runs the queued closure on this thread, which is the UI thread; until then the text is
    // unchanged.
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->get_status_text(), "正在下载 Vorpa 程序包");

    // Once the window is gone, the handle yields nothing and posts are dropped.
    auto ui = window_->ui_thread();
    bool ran = false;
    // This post is accepted because the window still exists, but the window is released before the
    // closure gets its turn, so it has to be dropped.
    ASSERT_TRUE(weak.post([&](InstallerWindow&) { ran = true; }));
    // Releases the last owner and so destroys the window. The thread handle taken above remains
    // usable and answers later posts with a refusal.
    window_.reset();
    root_ = nullptr;
    EXPECT_EQ(weak.upgrade(), nullptr);
    EXPECT_FALSE(weak.post([&](InstallerWindow&) { ran = true; }));
    EXPECT_FALSE(ui->post([&] { ran = true; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
