// Driver: one run of the program, from the command line to the exit code.
#pragma once

namespace drel {

// Runs the program on its command line and returns the process exit code. Owns every
// message, buffer and file of the run.
int runDriver(int argc, char** argv);

}  // namespace drel
