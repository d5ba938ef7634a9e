#pragma once
// Progress of a running task: logged once per distinct message, turned into a fixed stage title
// and a fraction, sent to the UI thread only when what the window shows changes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress_reporter.h"
#include "core/task_types.h"
#include "shell/installer_window.h"

namespace vorpa::shell {

// The fixed title the window shows for a stage.
std::string_view stage_title(ProgressStage stage, std::uint8_t sub_step, TaskKind kind);
// The progress bar's fraction: only for the kinds with a bar, and never for an uninstall.
std::optional<float> stage_fraction(ProgressStage stage, std::uint8_t sub_step, TaskKind kind);

// One report on its way to the UI thread.
struct ProgressUpdate {
    std::string detail;
    std::optional<float> fraction;
    std::string title;
    ProgressStage progress_stage = ProgressStage::Prepare;
    std::uint8_t sub_step = 0;
    bool cancellable = false;
};

// On the UI thread (once the weak handle gave the window): shows the report unless a cancel is
// in progress.
void apply_progress_update(InstallerWindow& window, const ProgressUpdate& update);

// The reporter lent to one task; used only on the task's worker thread.
class WindowProgressReporter final : public ProgressReporter {
public:
    WindowProgressReporter(TaskKind kind, WeakInstallerWindow weak_window);

    void report_progress(ProgressStage stage, std::uint8_t sub_step, std::string_view message, bool cancellable) override;

private:
    struct Snapshot {
        std::optional<float> fraction;
        std::string title;
        bool cancellable = false;
        std::string detail;
        bool operator==(const Snapshot&) const = default;
    };

    std::string last_logged_;
    TaskKind kind_;
    std::optional<Snapshot> last_sent_;
    WeakInstallerWindow weak_window_;
};

}  // namespace vorpa::shell
