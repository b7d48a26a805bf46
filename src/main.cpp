#include "lib.hpp"

int main(int argc, char** argv) { return ostrel_lib::run(argc, argv); }
