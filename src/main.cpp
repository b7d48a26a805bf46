// The executable's entry alone, left out of the core library that the tests,
// the harness and the benchmarks link.
#include "startup.hpp"

int main(int argc, char** argv) { return ostrel_lib::run(argc, argv); }
