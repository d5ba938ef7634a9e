#pragma once
// Package staging: turns a verified release package (a ZIP archive) into the plan of an open
// install transaction. Every file entry is extracted to stage/<entry index>.data and planned
// as a write, every directory entry as a directory creation, and the files named by an
// optional patch_manifest.json at the package root as deletions. Nothing in the install root
// changes here.
#include "core/result.h"
#include "platform/file.h"
#include "transaction/install_transaction.h"

namespace vorpa::transaction {

// Comparison keys of the updater that a delete manifest may never name.
inline constexpr std::string_view kProtectedUpdaterKeys[] = {"RESOURCES/UPDATE/UPDATE.EXE",
                                                             "SRC-TAURI/RESOURCES/UPDATE/UPDATE.EXE"};
// Comparison key of the updater's pending update, which it moves over itself when it next runs;
// while that file exists no repair or uninstall touches the directory.
inline constexpr std::string_view kPendingUpdaterKey = "RESOURCES/UPDATE/UPDATE.EXE.NEW";

// Appends the package's operations to the transaction and journals "validated". Takes the
// package file over and closes it in every case. On failure the operations and staged files
// made so far stay; the caller finishes the transaction with the message.
Status stage_package(InstallTransaction& transaction, platform::File package);

// Whether an entry name stays inside the package: no NUL, no drive, share or root, and no
// ".." above the start ("." ignored; "/" and "\" both separate).
bool name_stays_inside(std::string_view name);

}  // namespace vorpa::transaction
