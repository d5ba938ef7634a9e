/*
 * Runs the installer window on Qt Quick: it starts the application object, loads the QML form and
 * lets the shell drive that form without seeing a Qt type. The order is start_ui_toolkit,
 * create_installer_window, then run_event_loop, all on one thread. The shell's values go to the
 * form's root object by property name, and the form's signals come back through relay_ to the
 * shell's handlers. Input and close events pass filter_ before the window sees them. Closures
 * posted by other threads travel as events to receiver_, and the ended flag in QtUiThread decides
 * whether a late one still runs.
 */
#include "shell/qt/qt_installer_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QTranslator>
#include <QVariant>
#include <mutex>
#include <utility>

#include "core/path_text.h"
#include "shell/qt/qt_window_relay.h"
#include "ui_toolkit.h"

namespace vorpa::shell {

namespace {

// Destroying this ends the Qt application, so the windows must go first. InstallerSession gets
// that order by declaring the toolkit before the window.
class QtUiToolkit final : public UiToolkit {
public:
    // argc is passed on by reference because QGuiApplication keeps referring to it and may remove
    // the arguments it handles itself.
    QtUiToolkit(int& argc, char** argv) : app_(argc, argv) {}

private:
    QGuiApplication app_;
};

// A closure travelling through the event queue. Deleting an undelivered event drops it unrun.
class ClosureEvent final : public QEvent {
public:
    // The number is registered once and kept: a fresh registration at each call would give a
    // different type, and ClosureReceiver would not recognise the events. A local static is
    // initialised once even when two threads post their first closure together.
    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    explicit ClosureEvent(std::function<void()> closure) : QEvent(type()), closure(std::move(closure)) {}
    std::function<void()> closure;
};

// The event loop's queue as the window's UI thread offers it. Shared with other threads; the
// receiving object belongs to the window and is detached when the window goes.
class QtUiThread final : public UiThread, public std::enable_shared_from_this<QtUiThread> {
public:
    // The constructing thread is recorded as the UI thread, so this must be built there. The id is
    // const and can be read without the lock.
    explicit QtUiThread(QObject* receiver) : receiver_(receiver), thread_(std::this_thread::get_id()) {}

    // May be called from any thread. True means queued, not run: the closure is still dropped when
    // the loop ends first. The lock is held through postEvent so that detach() cannot let the
    // receiver go between the check and the post.
    bool post(std::function<void()> closure) override {
        std::lock_guard lock(mutex_);
        if (ended_ || !receiver_)
            return false;
        // Qt owns the event from here and deletes it after delivery or removal.
        QCoreApplication::postEvent(receiver_, new ClosureEvent(std::move(closure)));
        return true;
    }

    // Works on the UI thread only and answers false elsewhere, because a Qt timer needs the event
    // loop of the thread it is started on.
    bool start_single_shot_timer(std::chrono::milliseconds delay, std::function<void()> closure) override {
        if (!is_ui_thread())
            return false;
        QObject* receiver = nullptr;
        {
            // Only the check and the copy are under the lock. The pointer is used after it, which
            // relies on the window being destroyed on this same thread.
            std::lock_guard lock(mutex_);
            if (ended_ || !receiver_)
                return false;
            receiver = receiver_;
        }
        // Weak, so a pending timer does not keep the queue alive. Two things can cancel the
        // closure: Qt drops the timer when the receiver is destroyed, and the ended check covers
        // the time between the loop's end and that moment.
        std::weak_ptr<QtUiThread> self = shared_from_this();
        QTimer::singleShot(delay, receiver, [self, closure = std::move(closure)] {
            if (auto alive = self.lock(); alive && !alive->ended())
                closure();
        });
        return true;
    }

    bool is_ui_thread() const override { return std::this_thread::get_id() == thread_; }

    // Takes the lock itself, so it must not be called by code that already holds mutex_, which is
    // not recursive.
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    // Refuses new closures but keeps the receiver, since the window still exists after its loop
    // has ended.
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }

    // Once this returns no other thread can reach the receiver through post(), so the window may
    // destroy it. A thread still holding the queue just gets false.
    void detach() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        receiver_ = nullptr;
    }

private:
    mutable std::mutex mutex_;
    bool ended_ = false;
    QObject* receiver_;
    const std::thread::id thread_;
};

// Runs the closures posted to the UI thread, unless the loop has ended by the time they arrive.
class ClosureReceiver final : public QObject {
public:
    std::weak_ptr<QtUiThread> queue;

    // Runs on the receiver's thread, which is how a closure posted elsewhere reaches the UI
    // thread. A dropped closure also counts as handled.
    bool event(QEvent* event) override {
        if (event->type() != ClosureEvent::type())
            return QObject::event(event);
        auto* closure_event = static_cast<ClosureEvent*>(event);
        auto alive = queue.lock();
        if (alive && !alive->ended()) {
            // Moved into a local so that whatever the closure captured is released when this block
            // ends, not when Qt deletes the event.
            auto closure = std::move(closure_event->closure);
            closure();
        }
        return true;
    }
};

// Sorts events by what they mean for the focus mark. Qt reports Shift+Tab as Key_Backtab, so both
// directions count as TabPress; a key release or a mouse move is Other.
InputEventKind classify(const QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<const QKeyEvent*>(event)->key();
        return key == Qt::Key_Tab || key == Qt::Key_Backtab ? InputEventKind::TabPress : InputEventKind::Other;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
        return InputEventKind::MousePress;
    case QEvent::TouchBegin:
        return InputEventKind::TouchBegin;
    default:
        return InputEventKind::Other;
    }
}

// Sits in front of the window's own event handling: the shell's input hook and close handler.
class WindowEventFilter final : public QObject {
public:
    std::function<void(InputEventKind)> hook;
    std::function<CloseDecision()> close_handler;

    // Input is only observed: the hook runs and the event goes on to the window. A close can be
    // stopped, and without a close handler it goes ahead.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->isInputEvent() && hook) {
            // A copy, so that the hook can be replaced while it runs without destroying the
            // function being executed. The close handler below is copied for the same reason.
            auto run = hook;
            run(classify(event));
        }
        if (event->type() == QEvent::Close && close_handler) {
            auto decide = close_handler;
            if (decide() == CloseDecision::KeepOpen) {
                // Both steps are needed: events start out accepted, so ignore() tells Qt that the
                // close was refused, and returning true keeps the event from the window's own
                // handling.
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Qt's own texts in the window's language: the folder dialog's title and buttons are qtbase's
// (Qt Quick's dialog adds no texts of its own); without them the dialog stays English. Loaded
// when the dialog first opens, as nothing else of the window uses them; the application object
// owns the translator.
void install_toolkit_translation() {
    QCoreApplication* app = QCoreApplication::instance();
    const QString name = QStringLiteral("vorpa_toolkit_translation");
    // The object name marks the work as done for the whole application, however many dialogs open.
    // The translator keeps its name even when loading fails, so a failed load is not tried again.
    if (app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* translator = new QTranslator(app);
    translator->setObjectName(name);
    if (translator->load(QStringLiteral(":/vorpa/translations/qtbase_zh_CN.qm")))
        QCoreApplication::installTranslator(translator);
}

// Both directions use UTF-8. An invalid variant, as an unknown property gives, becomes an empty
// string.
QString text(const std::string& value) { return QString::fromStdString(value); }
std::string text(const QVariant& value) { return value.toString().toStdString(); }

// The form's root object holds the state and no copy is kept here, so a getter also returns what
// the form itself has changed.
class QtInstallerWindow final : public InstallerWindow {
public:
    QtInstallerWindow(std::unique_ptr<QQmlEngine> engine, std::unique_ptr<QQuickWindow> window)
        : engine_(std::move(engine)), window_(std::move(window)) {
        // The form must provide this object: it holds focus_visible apart from the root's own
        // properties, and the two focus accessors go straight through the pointer.
        focus_state_ = window_->property("focus_state").value<QObject*>();
        connect_callbacks();
        window_->installEventFilter(&filter_);
        // Built in the constructor because this is where the UI thread's id is taken.
        ui_thread_ = std::make_shared<QtUiThread>(&receiver_);
        receiver_.queue = ui_thread_;
    }

    // Detaching comes first, so that threads still holding the queue are refused before the
    // receiver goes. The window is then reset by hand: members are destroyed in reverse order, so
    // relay_ and filter_ would otherwise go before the window whose signals and events they serve.
    ~QtInstallerWindow() override {
        ui_thread_->detach();
        window_->removeEventFilter(&filter_);
        window_.reset();
    }

    // Properties.
    void set_action_label(const std::string& value) override { set("action_label", text(value)); }
    std::string get_action_label() const override { return text(get("action_label")); }
    void set_agreement_accepted(bool value) override { set("agreement_accepted", value); }
    bool get_agreement_accepted() const override { return get("agreement_accepted").toBool(); }
    void set_busy(bool value) override { set("busy", value); }
    bool get_busy() const override { return get("busy").toBool(); }
    void set_can_cancel(bool value) override { set("can_cancel", value); }
    bool get_can_cancel() const override { return get("can_cancel").toBool(); }
    void close_cancel_dialog() override { set("cancel_dialog_open", false); }
    bool get_cancel_dialog_open() const override { return get("cancel_dialog_open").toBool(); }
    void set_cancelled(bool value) override { set("cancelled", value); }
    bool get_cancelled() const override { return get("cancelled").toBool(); }
    void set_cancelling(bool value) override { set("cancelling", value); }
    bool get_cancelling() const override { return get("cancelling").toBool(); }
    void set_install_dir(const std::string& value) override { set("install_dir", text(value)); }
    std::string get_install_dir() const override { return text(get("install_dir")); }
    void set_custom_install(bool value) override { set("custom_install", value); }
    bool get_custom_install() const override { return get("custom_install").toBool(); }
    void set_failed(bool value) override { set("failed", value); }
    bool get_failed() const override { return get("failed").toBool(); }
    // Replaces the whole list and keeps the caller's order; an empty vector clears it.
    void set_existing_installs(const std::vector<std::string>& rows) override {
        QStringList list;
        list.reserve(static_cast<qsizetype>(rows.size()));
        for (const std::string& row : rows)
            list.append(text(row));
        set("existing_installs", list);
    }
    std::vector<std::string> get_existing_installs() const override {
        std::vector<std::string> rows;
        for (const QString& row : get("existing_installs").toStringList())
            rows.push_back(row.toStdString());
        return rows;
    }
    void set_selected_install(std::int32_t value) override { set("selected_install", value); }
    std::int32_t get_selected_install() const override { return get("selected_install").toInt(); }
    void set_hint_url(const std::string& value) override { set("hint_url", text(value)); }
    std::string get_hint_url() const override { return text(get("hint_url")); }
    void set_app_installed(bool value) override { set("app_installed", value); }
    bool get_app_installed() const override { return get("app_installed").toBool(); }
    void set_target_dir(const std::string& value) override { set("target_dir", text(value)); }
    std::string get_target_dir() const override { return text(get("target_dir")); }
    void set_installed_version(const std::string& value) override { set("installed_version", text(value)); }
    std::string get_installed_version() const override { return text(get("installed_version")); }
    // QML's real is a double. Widening a float is exact, so 0.1f reads back from get_progress as
    // the same float.
    void set_progress(float value) override { set("progress", static_cast<double>(value)); }
    float get_progress() const override { return get("progress").toFloat(); }
    void set_progress_detail(const std::string& value) override { set("progress_detail", text(value)); }
    std::string get_progress_detail() const override { return text(get("progress_detail")); }
    void set_environment_step(bool value) override { set("environment_step", value); }
    bool get_environment_step() const override { return get("environment_step").toBool(); }
    void set_restart_notice(const std::string& value) override { set("restart_notice", text(value)); }
    std::string get_restart_notice() const override { return text(get("restart_notice")); }
    void set_setup_version(const std::string& value) override { set("setup_version", text(value)); }
    std::string get_setup_version() const override { return text(get("setup_version")); }
    void set_progress_visible(bool value) override { set("progress_visible", value); }
    bool get_progress_visible() const override { return get("progress_visible").toBool(); }
    void set_status_text(const std::string& value) override { set("status_text", text(value)); }
    std::string get_status_text() const override { return text(get("status_text")); }
    void set_uninstalled(bool value) override { set("uninstalled", value); }
    bool get_uninstalled() const override { return get("uninstalled").toBool(); }
    void set_maintenance(bool value) override { set("maintenance", value); }
    bool get_maintenance() const override { return get("maintenance").toBool(); }
    // This and registration_missing have no setter here, so their values come from the form.
    bool get_show_result() const override { return get("show_result").toBool(); }
    bool get_registration_missing() const override { return get("registration_missing").toBool(); }
    void set_focus_visible(bool value) override { focus_state_->setProperty("focus_visible", value); }
    bool get_focus_visible() const override { return focus_state_->property("focus_visible").toBool(); }

    // Callbacks.
    void on_confirm_action(std::function<void()> handler) override { relay_.confirm_action_handler = std::move(handler); }
    // Each signal has one handler, so setting a new one replaces the old, and an empty function
    // makes the signal do nothing.
    void on_browse_install_dir(std::function<void()> handler) override {
        relay_.browse_install_dir_handler = std::move(handler);
    }
    void on_close_window(std::function<void()> handler) override { relay_.close_window_handler = std::move(handler); }
    void on_cancel_task(std::function<void()> handler) override { relay_.cancel_task_handler = std::move(handler); }
    void on_drag_window(std::function<void()> handler) override { relay_.drag_window_handler = std::move(handler); }
    void on_minimize_window(std::function<void()> handler) override {
        relay_.minimize_window_handler = std::move(handler);
    }
    void on_open_agreement(std::function<void(std::uint8_t)> handler) override {
        relay_.open_agreement_handler = std::move(handler);
    }
    void on_open_app(std::function<void()> handler) override { relay_.open_app_handler = std::move(handler); }
    void on_retry_task(std::function<void()> handler) override { relay_.retry_task_handler = std::move(handler); }
    void on_view_log(std::function<void()> handler) override { relay_.view_log_handler = std::move(handler); }
    void on_select_existing_install(std::function<void(std::int32_t)> handler) override {
        relay_.select_existing_install_handler = std::move(handler);
    }

    // The form's function is looked up by name at run time. Called on the UI thread, it has run by
    // the time this returns.
    void invoke_show_agreement_hint() override { QMetaObject::invokeMethod(window_.get(), "show_agreement_hint"); }
    void invoke_show_link_hint(const std::string& address) override {
        QMetaObject::invokeMethod(window_.get(), "show_link_hint", Q_ARG(QString, text(address)));
    }
    void invoke_minimize_window() override { QMetaObject::invokeMethod(window_.get(), "minimize_window"); }

    // Window services.
    void request_window_close() override { window_->close(); }
    // Also asked for request_window_close, because QWindow::close sends a Close event that passes
    // filter_. The shell can therefore refuse its own request.
    void set_close_request_handler(std::function<CloseDecision()> handler) override {
        filter_.close_handler = std::move(handler);
    }
    // Restores only a window that is minimized now: showNormal on any other would show a hidden
    // window or undo a maximized one.
    void set_window_minimized(bool minimized) override {
        if (minimized)
            window_->showMinimized();
        else if (window_->windowStates() & Qt::WindowMinimized)
            window_->showNormal();
    }
    // QWindow::show reports nothing, so the platform handle is what tells whether a native window
    // exists.
    Status show_window() override {
        window_->show();
        if (!window_->handle())
            return fail("无法显示安装程序窗口");
        return {};
    }
    bool window_holds_component() const override { return window_ != nullptr; }
    void start_system_move() override { window_->startSystemMove(); }
    void set_event_hook(std::function<void(InputEventKind)> hook) override { filter_.hook = std::move(hook); }
    // Centres the frame on the whole monitor, taskbar included. Without a screen the position is
    // left alone.
    void centre_window() override {
        const QScreen* screen = window_->screen();
        if (!screen)
            return;
        const QRect monitor = screen->geometry();
        const QRect outer = window_->frameGeometry();
        // A window larger than its monitor starts at the monitor's left (or top) edge.
        auto start = [](int origin, int monitor_size, int window_size) {
            // With a monitor at x 1920 that is 1920 wide, an 800 wide window starts at 1920 + 1120
            // / 2 = 2480, and a 2000 wide one at 1920.
            return window_size > monitor_size ? origin : origin + (monitor_size - window_size) / 2;
        };
        window_->setPosition(start(monitor.x(), monitor.width(), outer.width()),
                             start(monitor.y(), monitor.height(), outer.height()));
    }

    std::shared_ptr<UiThread> ui_thread() override { return ui_thread_; }

    // Blocks its caller but not the window: a nested event loop keeps painting and input going, so
    // other handlers and closures can run before this returns.
    std::optional<std::filesystem::path> pick_folder() {
        install_toolkit_translation();
        // The dialog's form is looked up beside the window's form, by resolving the file name
        // against that URL.
        QQmlComponent component(engine_.get(), ui::installer_window_url().resolved(QUrl(QStringLiteral("FolderPicker.qml"))));
        QPointer<QObject> dialog = component.createWithInitialProperties({
            {QStringLiteral("parentWindow"), QVariant::fromValue(static_cast<QWindow*>(window_.get()))},
        });
        if (!dialog)
            return std::nullopt;
        // The window now owns the dialog, so the dialog goes with it. The QPointer then turns null
        // instead of dangling, which is what the check after the loop looks for.
        dialog->setParent(window_.get());
        // Modal inside the handler: the dialog's answer, or the window going, ends the wait.
        QEventLoop loop;
        // Connected by name because this code has no C++ type for the dialog; it knows just a
        // QObject.
        QObject::connect(dialog, SIGNAL(accepted()), &loop, SLOT(quit()));
        QObject::connect(dialog, SIGNAL(rejected()), &loop, SLOT(quit()));
        QObject::connect(dialog, SIGNAL(destroyed()), &loop, SLOT(quit()));
        // Closing a window hides it without destroying the object, so destroyed() alone would
        // leave the loop waiting.
        QObject::connect(window_.get(), &QWindow::visibleChanged, &loop, [&loop](bool visible) {
            if (!visible)
                loop.quit();
        });
        QMetaObject::invokeMethod(dialog, "open");
        // A quit() before exec() has no effect. If the dialog did not open or the window is
        // already hidden, no later signal may come, so the loop is not entered.
        if (dialog->property("visible").toBool() && window_->isVisible())
            loop.exec();
        // After the wait just the dialog and locals are used, no members.
        if (!dialog)
            return std::nullopt;
        const bool accepted = dialog->property("result").toInt() == 1;  // Dialog.Accepted
        const QUrl chosen = dialog->property("selectedFolder").toUrl();
        // Deleted later because the dialog may still be finishing its own signal. The answer has
        // been read into locals by then.
        dialog->deleteLater();
        // A folder without a local path, such as one behind another URL scheme, counts as no
        // choice.
        if (!accepted || !chosen.isLocalFile())
            return std::nullopt;
        return path_from_utf8(QDir::toNativeSeparators(chosen.toLocalFile()).toStdString());
    }

    // Blocks until the application quits. The queue is closed for a failed run too, before the
    // status is looked at.
    Status run_event_loop() override {
        if (!QCoreApplication::instance())
            return fail("无法运行窗口事件循环：界面工具包未启动");
        const int status = QCoreApplication::exec();
        // Must come before the removal: once ended, post() refuses, so no other thread can add a
        // closure after the queue has been cleared.
        ui_thread_->end();
        // Closures that arrived too late are dropped now rather than at teardown.
        QCoreApplication::removePostedEvents(&receiver_, ClosureEvent::type());
        if (status != 0)
            return fail("窗口事件循环异常结束");
        return {};
    }

private:
    // Names must match the form exactly. Qt accepts an undeclared name without failing and stores
    // it as a dynamic property the form never sees; reading an unknown one gives false, 0 or an
    // empty string.
    void set(const char* name, const QVariant& value) { window_->setProperty(name, value); }
    QVariant get(const char* name) const { return window_->property(name); }

    // The signals are declared in QML, so they are connected by text and checked only at run time.
    // Name and parameter types must match on both sides; otherwise Qt logs a warning and that
    // signal reaches no handler.
    void connect_callbacks() {
        QQuickWindow* w = window_.get();
        QObject::connect(w, SIGNAL(confirm_action()), &relay_, SLOT(confirm_action()));
        QObject::connect(w, SIGNAL(browse_install_dir()), &relay_, SLOT(browse_install_dir()));
        QObject::connect(w, SIGNAL(close_window()), &relay_, SLOT(close_window()));
        QObject::connect(w, SIGNAL(cancel_task()), &relay_, SLOT(cancel_task()));
        QObject::connect(w, SIGNAL(drag_window()), &relay_, SLOT(drag_window()));
        QObject::connect(w, SIGNAL(minimize_window()), &relay_, SLOT(minimize_window()));
        QObject::connect(w, SIGNAL(open_agreement(int)), &relay_, SLOT(open_agreement(int)));
        QObject::connect(w, SIGNAL(open_app()), &relay_, SLOT(open_app()));
        QObject::connect(w, SIGNAL(retry_task()), &relay_, SLOT(retry_task()));
        QObject::connect(w, SIGNAL(view_log()), &relay_, SLOT(view_log()));
        QObject::connect(w, SIGNAL(select_existing_install(int)), &relay_, SLOT(select_existing_install(int)));
    }

    // Declared first so that it goes last: the window's objects belong to the engine.
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    QObject* focus_state_ = nullptr;
    qt::CallbackRelay relay_;
    WindowEventFilter filter_;
    ClosureReceiver receiver_;
    // Shared because other threads may hold the queue longer than the window lives.
    std::shared_ptr<QtUiThread> ui_thread_;
};

}  // namespace

// The folder dialog is not part of the InstallerWindow interface, so the concrete class is
// recovered here.
std::optional<std::filesystem::path> pick_folder_in_window(InstallerWindow& window) {
    auto* qt_window = dynamic_cast<QtInstallerWindow*>(&window);
    if (!qt_window)
        return std::nullopt;
    return qt_window->pick_folder();
}

Result<std::unique_ptr<UiToolkit>> start_ui_toolkit(int& argc, char** argv) {
    // Qt allows one application object per process, so a second start fails here before anything
    // is touched. Once the toolkit is destroyed, a new start is possible.
    if (QCoreApplication::instance())
        return fail("界面工具包已经启动");
    ui::prepare_toolkit();
    auto toolkit = std::make_unique<QtUiToolkit>(argc, argv);
    // The font list is read when a window is made (create_installer_window).
    ui::start_configuring_application();
    return std::unique_ptr<UiToolkit>(std::move(toolkit));
}

Result<std::shared_ptr<InstallerWindow>> create_installer_window() {
    // Asks for a GUI application: a plain QCoreApplication also counts as not started, since it
    // cannot carry windows.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fail("无法创建安装程序窗口：界面工具包未启动");
    // Declared before the window so that on an early return the window is destroyed first and its
    // engine after it.
    auto engine = std::make_unique<QQmlEngine>();
    // Installed before the engine loads its first component, so the form finds the services from
    // the start.
    ui::install_engine_services(*engine);
    QQmlComponent component(engine.get(), ui::installer_window_url());
    // Comes before create(), which builds the items, so that they start with the settings
    // completed here.
    ui::finish_configuring_application();
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        return fail("无法创建安装程序窗口：" + component.errorString().trimmed().toStdString());
    // For a moment both pointers own the same object. If the root is not a window the cast gives
    // null and object still deletes it; if it is, object must let go at once or the root would be
    // deleted twice.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(object.get()));
    if (!window)
        return fail("无法创建安装程序窗口：根组件不是窗口");
    object.release();
    // The pages' forms load when first shown: one that cannot load now is a broken form, as a
    // broken window form is.
    for (QObject* child : window->findChildren<QObject*>()) {
        // Loaders are recognised by class name because Qt has no public C++ class for them. One
        // that has not been activated is not in the error state and passes.
        if (!child->inherits("QQuickLoader") || child->property("status").toInt() != 3)  // Loader.Error
            continue;
        const QUrl source = child->property("source").toUrl();
        // A Loader offers no error text, so its source is loaded again just to get the message. If
        // that attempt shows no error, the source's URL is reported instead.
        QQmlComponent page(engine.get(), source);
        const QString errors = page.isError() ? page.errorString().trimmed() : source.toString();
        return fail("无法创建安装程序窗口：" + errors.toStdString());
    }
    // The native window now, so that a platform failure is a creation failure.
    window->create();
    if (!window->handle())
        return fail("无法创建安装程序窗口：系统窗口创建失败");
    return std::shared_ptr<InstallerWindow>(std::make_shared<QtInstallerWindow>(std::move(engine), std::move(window)));
}

}  // namespace vorpa::shell
