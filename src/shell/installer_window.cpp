/*
 * Lets other threads reach the window by queueing work on its UI thread, where the weak handle is
 * turned back into a window.
 */
#include "shell/installer_window.h"

#include <utility>

namespace vorpa::shell {

std::shared_ptr<InstallerWindow> WeakInstallerWindow::upgrade() const {
    // Checked before locking: a temporary owner on another thread could become the last one and
    // destroy the window there.
    if (std::this_thread::get_id() != thread_)
        return nullptr;
    return window_.lock();
}

bool WeakInstallerWindow::post(std::function<void(InstallerWindow&)> update) const {
    if (!ui_thread_)
        return false;
    return ui_thread_->post([handle = *this, update = std::move(update)] {
        if (auto window = handle.upgrade())
            update(*window);
    });
}

WeakInstallerWindow as_weak(const std::shared_ptr<InstallerWindow>& window) {
    WeakInstallerWindow handle;
    handle.window_ = window;
    handle.ui_thread_ = window ? window->ui_thread() : nullptr;
    handle.thread_ = std::this_thread::get_id();
    return handle;
}

}  // namespace vorpa::shell
