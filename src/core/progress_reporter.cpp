/*
 * Pairs an environment sub-step with its fixed log message and hands both to the virtual
 * report_progress, which a derived class implements.
 */
#include "core/progress_reporter.h"

namespace vorpa {

std::string_view environment_step_message(std::uint8_t sub_step) {
    switch (sub_step) {
        case 0: return "正在检查微软官方运行环境";
        case 1: return "正在下载微软官方运行环境";
        default: return "正在安装微软官方运行环境";
    }
}

void ProgressReporter::report_environment_step(std::uint8_t sub_step, bool cancellable) {
    report_progress(ProgressStage::Environment, sub_step, environment_step_message(sub_step), cancellable);
}

}  // namespace vorpa
