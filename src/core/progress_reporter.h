#pragma once
// The reporting context that the shell lends to a running task.
#include <cstdint>
#include <string_view>

#include "core/task_types.h"

namespace vorpa {

// One report per step of a task: the shell logs the message and turns the stage into what the
// window shows. Used only on the task's worker thread.
class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;

    // Only STAGE_DOWNLOAD (percent) and STAGE_ENVIRONMENT (0 checking, 1 downloading,
    // 2 installing) carry a meaningful sub-step.
    virtual void report_progress(ProgressStage stage, std::uint8_t sub_step, std::string_view message,
                                 bool cancellable) = 0;

    // A STAGE_ENVIRONMENT report with the fixed message of its sub-step (0 to 2).
    void report_environment_step(std::uint8_t sub_step, bool cancellable);
};

// The log message of each runtime sub-step.
std::string_view environment_step_message(std::uint8_t sub_step);

}  // namespace vorpa
