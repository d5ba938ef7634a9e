#pragma once
// The user of the system's folder dialog (Windows only): from a thread of its own, waits for the
// dialog's window in this process and answers it the way a user does.
#include <atomic>
#include <filesystem>
#include <optional>

namespace vorpa::test {

// Once a dialog window of this process shows: with a folder, types it into the dialog's name
// field and presses OK; without one, presses Cancel. Returns once that dialog has closed, or
// without answering when `stop` is set first. Reports a dialog without a name field as a test
// failure.
void answer_folder_dialog(const std::optional<std::filesystem::path>& typed, const std::atomic<bool>& stop);

// The folder that the system's folder dialog opens at by itself: a common item dialog picking
// folders, shown from a thread of its own with no folder, title or owner given, and answered with
// "." (the folder it shows). Empty when the dialog could not be shown.
std::filesystem::path folder_a_plain_dialog_opens_at();

}  // namespace vorpa::test
