#pragma once
// The outcome of the WebView2 runtime step, and the task outcome of an unfinished one.
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "core/task_types.h"

namespace vorpa {

struct RuntimeSetupResult {
    enum class Kind {
        Ready,            // a runtime new enough is registered
        RebootRequired,   // the bootstrapper exited with 3010
        RebootInitiated,  // the bootstrapper exited with 1641
        Failed,           // error holds the text for the user
    };
    Kind kind = Kind::Ready;
    std::string error;

    static RuntimeSetupResult ready() { return {Kind::Ready, {}}; }
    static RuntimeSetupResult reboot_required() { return {Kind::RebootRequired, {}}; }
    static RuntimeSetupResult reboot_initiated() { return {Kind::RebootInitiated, {}}; }
    static RuntimeSetupResult failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    bool is_ready() const { return kind == Kind::Ready; }
    friend bool operator==(const RuntimeSetupResult&, const RuntimeSetupResult&) = default;
};

// Called by the runtime step at sub-step 0 (checking), 1 (downloading, on every download tick)
// and 2 (about to run the runtime installer); an error text stops the step.
using RuntimeStepHook = std::function<Status(std::uint8_t sub_step)>;

// The task's outcome for a runtime step that did not end ready: code 3 for a required reboot,
// 4 for a started one, 2 with the error text otherwise. Callers pass only non-ready results.
TaskOutcome outcome_from_runtime_result(const RuntimeSetupResult& result);

}  // namespace vorpa
