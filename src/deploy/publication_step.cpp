/*
 * Moves the staging directory to its published name and back, never replacing; a failed move back
 * lands in errors.
 */
#include "deploy/publication_step.h"

#include "platform/file_moves.h"

namespace vorpa::deploy {

Status PublicationStep::apply() { return platform::move_file_no_replace(stage_, install_dir_); }

void PublicationStep::undo(std::vector<std::string>& errors) {
    if (auto moved = platform::move_file_no_replace(install_dir_, stage_); !moved) errors.push_back(moved.error());
}

}  // namespace vorpa::deploy
