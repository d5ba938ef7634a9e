#pragma once
// The system's own folder picker, shown modally on the calling thread.
#include <filesystem>

#include "platform/os_error.h"

namespace vorpa::platform {

// How the system's folder dialog ended.
struct FolderDialogAnswer {
    enum class Kind {
        Chosen,          // the user confirmed `folder`
        Cancelled,       // the user closed the dialog without a choice
        Failed,          // a step of the dialog failed (`error`)
        NoSystemDialog,  // the system has no folder dialog of its own: the caller shows one
    };
    Kind kind = Kind::Cancelled;
    std::filesystem::path folder;
    OsError error;
};

// Windows: the common item dialog for opening, with the pick-folders option only and no owner
// window; no initial folder and no title are set, so that it opens where it remembers the user
// was; COM is initialised apartment-threaded on the calling thread for the call and released
// before it returns; `folder` is the chosen item's file-system path. The stand-in has no system
// dialog and answers NoSystemDialog.
FolderDialogAnswer show_system_folder_dialog();

}  // namespace vorpa::platform
