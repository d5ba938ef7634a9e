#pragma once
// The only two things a task does with its CancelState.
#include "core/result.h"
#include "core/task_types.h"

namespace vorpa {

inline constexpr const char* kCancelledMessage = "已取消操作";

// Fails with "已取消操作" when the window requested a cancel.
Status check_cancelled(const CancelState& state);

// Moves the task past its point of no return (running to committed, once). Fails with
// "已取消操作" when a cancel won the race, and also on a second call.
Status mark_point_of_no_return(CancelState& state);

}  // namespace vorpa
