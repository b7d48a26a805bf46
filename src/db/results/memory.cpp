// Freed heap handed back to the system once a large reply has gone out; the
// dispatcher and the bridge call it, each after its own send.
#include "db/results/memory.hpp"

#include <malloc.h>

namespace ostrel_lib::db::results {

namespace {

// Replies smaller than this leave little behind worth handing back.
constexpr std::uint64_t kReleaseAfterBytes = 16ull * 1024 * 1024;

}  // namespace

void release_after(std::uint64_t reply_bytes) {
    if (reply_bytes >= kReleaseAfterBytes) malloc_trim(0);
}

}  // namespace ostrel_lib::db::results
