#pragma once
// A progress reporter that keeps every report a task makes, in order; a test can act on each
// report as it arrives (to cancel at a chosen step, say).
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress_reporter.h"

namespace vorpa::test {

struct Report {
    ProgressStage stage;
    std::uint8_t sub_step;
    std::string message;
    bool cancellable;
    friend bool operator==(const Report&, const Report&) = default;
    friend void PrintTo(const Report& r, std::ostream* os) {
        *os << "{stage " << static_cast<int>(r.stage) << ", sub-step " << static_cast<int>(r.sub_step) << ", \""
            << r.message << "\", " << (r.cancellable ? "cancellable" : "not cancellable") << "}";
    }
};

class RecordingReporter : public ProgressReporter {
public:
    void report_progress(ProgressStage stage, std::uint8_t sub_step, std::string_view message,
                         bool cancellable) override {
        reports.push_back({stage, sub_step, std::string(message), cancellable});
        if (on_report) on_report(reports.back());
    }
    std::vector<Report> reports;
    std::function<void(const Report&)> on_report;  // called on the reporting thread
};

}  // namespace vorpa::test
