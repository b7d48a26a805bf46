#pragma once
// The program's start: the one call the executable's entry makes.

namespace ostrel_lib {

// Builds the application and runs the event loop; returns the exit status.
int run(int argc, char** argv);

}  // namespace ostrel_lib
