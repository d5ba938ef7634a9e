/*
 * path() stays empty until apply() succeeds, because a failed copy returns before the assignment.
 */
#include "deploy/maintenance_copy_step.h"

#include "deploy/registration_writer.h"

namespace vorpa::deploy {

Status MaintenanceCopyStep::apply() {
    VORPA_ASSIGN_OR_RETURN(path_, replace_maintenance_copy());
    return {};
}

}  // namespace vorpa::deploy
