#pragma once
// The apply-and-commit run of a plan (plan.h) on its open transaction, and its failure path once
// the first file may have changed: undo the file steps, then the registration when it was being
// changed, and take the recovery marker away only when both were undone completely.
#include "core/result.h"
#include "deploy/plan.h"
#include "transaction/install_transaction.h"

namespace vorpa::deploy {

// From the file steps' prepare to the "committed" record and the removal of the recovery
// marker. Fails with the message to finish the transaction with: "更新失败，已回退所有已修改文件: {}"
// or "更新失败且回退未完成: {}; {}" (keep_marker then set), either followed by "。{restore message}"
// when the registration could not be put back (journalled "registration_recovery_required", the
// marker kept); or "安装恢复标记仍保留: {system error}" when the marker cannot be removed.
Status apply_and_commit(transaction::InstallTransaction& transaction, Plan& plan);

}  // namespace vorpa::deploy
