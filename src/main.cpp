// VorpaSetup: the per-user installer and maintenance tool of Vorpa.
#include "shell/qt/qt_installer_main.h"

int main(int argc, char** argv) { return vorpa::shell::run_installer(argc, argv); }
