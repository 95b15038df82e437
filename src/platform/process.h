#pragma once

namespace platform {

// Records the program's command line; called once at the start of main, before any thread exists.
void set_program_arguments(int argc, char** argv);

// Starts the program again as a new, independent process with the same arguments (less the program name),
// inheriting the environment and the standard streams, without waiting for it. The file is the one named
// by APPIMAGE when set, otherwise this executable. Failures are ignored.
void relaunch_detached();

}
