#pragma once
// The installer window on Qt Quick, behind the toolkit-free interface of installer_window.h.
#include <memory>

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

}  // namespace vorpa::shell
