#include "shell/qt/qt_installer_main.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTranslator>

#include <cstdio>
#include <exception>
#include <string>

#include "core/path_text.h"
#include "shell/startup.h"

namespace vorpa::shell {

namespace {

// The toolkit's own texts (the folder dialog's buttons, labels and title) in the window's
// language; without them the dialog stays English. Loaded when the dialog first opens, as
// nothing else of the window uses them; the application object owns the translator.
void install_toolkit_translation() {
    QCoreApplication* app = QCoreApplication::instance();
    const QString name = QStringLiteral("vorpa_toolkit_translation");
    if (app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* translator = new QTranslator(app);
    translator->setObjectName(name);
    if (translator->load(QStringLiteral(":/vorpa/translations/qtbase_zh_CN.qm")))
        QCoreApplication::installTranslator(translator);
}

}  // namespace

std::optional<std::filesystem::path> pick_folder_with_dialog(const std::optional<std::filesystem::path>& start) {
    // The widget dialog needs the widget application object.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return std::nullopt;
    install_toolkit_translation();
    // Without a start folder the dialog would open in the process's working directory.
    const QString start_dir = start ? QString::fromStdString(path_to_utf8(*start)) : QDir::homePath();
    const QString dir = QFileDialog::getExistingDirectory(nullptr, QString(), start_dir, QFileDialog::ShowDirsOnly);
    if (dir.isEmpty()) return std::nullopt;
    return path_from_utf8(QDir::toNativeSeparators(dir).toStdString());
}

Result<InstallerSession> open_installer_window(int& argc, char** argv, const LaunchMode& mode,
                                               std::shared_ptr<ShellServices> services) {
    InstallerSession session;
    VORPA_ASSIGN_OR_RETURN(session.toolkit, start_ui_toolkit(argc, argv));
    VORPA_ASSIGN_OR_RETURN(session.window, create_installer_window());
    services->pick_folder = &pick_folder_with_dialog;
    session.installer_state = std::make_shared<InstallerState>();

    const auto& window = session.window;
    fill_window_for_launch_mode(window, mode, services);
    const TaskControl control{as_weak(window), session.installer_state, services};
    register_window_callbacks(*window, control, mode.kind != LaunchMode::Kind::Install);
    VORPA_TRY(window->show_window());
    window->set_event_hook([weak = as_weak(window)](InputEventKind event) {
        try {
            update_focus_visible(weak, event);
        } catch (...) {
            // the event still goes on to the window
        }
    });
    window->centre_window();
    return session;
}

namespace {

int report_error(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

int run(int argc, char** argv) {
    // No setting is read here: a bad one is reported by the task or the link that needs it, so
    // it never blocks the uninstall hand-off or the maintenance page.
    const CommandLine command_line = read_command_line(argc, argv);
    const LaunchMode mode = decide_launch_mode(system_launch_facts(command_line));
    if (mode.kind == LaunchMode::Kind::Exit) return 0;

    auto session = open_installer_window(argc, argv, mode, system_shell_services());
    if (!session) return report_error(session.error());
    if (auto ran = session->window->run_event_loop(); !ran) return report_error(ran.error());
    return 0;
}

}  // namespace

int run_installer(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return report_error(e.what());
    } catch (...) {
        return report_error("unknown failure");
    }
}

}  // namespace vorpa::shell
