#pragma once
// Invariants the code relies on, stated where a comment states them: a
// length, an index or an ownership a later line depends on. The checked
// build (scripts/build_checked.sh, which defines OSTREL_CHECKED) tests each
// and aborts naming it, so a broken one fails its test at the line that
// broke it rather than as a memory error further on; every other build
// compiles the condition and never runs it.
#include <cstdio>
#include <cstdlib>

namespace ostrel_lib {

[[noreturn]] inline void invariant_broken(const char* condition, const char* invariant, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, invariant, condition);
    std::abort();
}

}  // namespace ostrel_lib

#ifdef OSTREL_CHECKED
#define OSTREL_ASSERT(condition, invariant) \
    ((condition) ? static_cast<void>(0) : ::ostrel_lib::invariant_broken(#condition, invariant, __FILE__, __LINE__))
#else
#define OSTREL_ASSERT(condition, invariant) static_cast<void>(sizeof(!(condition)))
#endif
