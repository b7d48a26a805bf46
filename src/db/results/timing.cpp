// A result's execution time in whole milliseconds, the same for every driver.
#include "db/results/timing.hpp"

namespace ostrel_lib::db::results {

std::uint64_t whole_millis(std::chrono::steady_clock::duration elapsed) {
    if (elapsed < std::chrono::steady_clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace ostrel_lib::db::results
