#pragma once
// A plan: what one task flow changes in one directory, as steps, and the one sequence that
// every flow runs it through:
//   begin_transaction -> check_recovery_marker -> the plan's checks -> the plan's file
//   operations (a staged package, deletions) -> apply and commit -> finish_transaction
// Apply and commit (apply_and_commit.h) applies the file steps' prepare (their backups), the
// recovery marker, the file steps, the registration snapshot and the registration steps, the
// "committed" record and the marker's removal. A failure from the marker on is undone in this
// order: the file steps (journalled "rolled_back" or "recovery_required"), the registration
// from its snapshot, and last the marker, which stays when either undo was incomplete.
//
// The plans: deployment in place (repair, upgrade) and deployment into a staging directory that
// is published afterwards (a new install), in deployment.cpp; uninstall and residual clean-up,
// in uninstall_flow.cpp.
#include <filesystem>
#include <functional>

#include "core/result.h"
#include "deploy/registration_state.h"
#include "transaction/install_transaction.h"
#include "transaction/step_list.h"

namespace vorpa::deploy {

struct Plan {
    // The flow's own checks on the open transaction, before anything is planned.
    std::function<Status(const transaction::InstallTransaction&)> check;
    // Fills the transaction's operations: the package staged, deletions added.
    std::function<Status(transaction::InstallTransaction&)> plan_files;
    // The registration that the plan changes inside the transaction, and the snapshot it undoes
    // from; none for a staging directory (registered after its publication).
    RegistrationSnapshot* snapshot = nullptr;
    std::function<transaction::StepList()> registration;
    // Runs when the plan stops before its file operations are planned (closes the package).
    std::function<void()> on_stop_before_planning;
};

// Runs the plan on a transaction over root. Its transaction directory when everything was
// committed; else begin_transaction's message or the message the transaction finished with.
Result<std::filesystem::path> run_plan(const std::filesystem::path& root, Plan& plan);

}  // namespace vorpa::deploy
