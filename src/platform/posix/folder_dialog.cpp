#include "platform/folder_dialog.h"

namespace vorpa::platform {

// Desktops here have no one folder dialog that every program can count on; the window brings
// its own.
FolderDialogAnswer show_system_folder_dialog() {
    return {.kind = FolderDialogAnswer::Kind::NoSystemDialog};
}

}  // namespace vorpa::platform
