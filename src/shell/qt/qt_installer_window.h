#pragma once
// The installer window on Qt Quick, behind the toolkit-free interface of installer_window.h.
#include <filesystem>
#include <memory>
#include <optional>

#include "core/result.h"
#include "shell/installer_window.h"

namespace vorpa::shell {

// The started UI toolkit (the application object); the calling thread becomes the UI thread.
class UiToolkit {
public:
    virtual ~UiToolkit() = default;
};

// Starts the toolkit for this process as the window needs it: software renderer, Basic control
// style, the window's default font. argc and argv must outlive the toolkit.
Result<std::unique_ptr<UiToolkit>> start_ui_toolkit(int& argc, char** argv);

// Creates the window (hidden) on the UI thread, with its native window. Fails with the toolkit's
// message when the forms or the native window cannot be created.
Result<std::shared_ptr<InstallerWindow>> create_installer_window();

// The window's own folder dialog (Qt Quick's), over the window and modal: the call returns when
// the user has chosen or cancelled, or when the window is gone. No folder to open at is given:
// it opens where the dialog itself opens. Qt's texts in Chinese. None when cancelled, when it
// cannot be shown, or for a window not made by create_installer_window.
std::optional<std::filesystem::path> pick_folder_in_window(InstallerWindow& window);

}  // namespace vorpa::shell
