#pragma once
// The execution time every driver reports with a result.
#include <chrono>
#include <cstdint>

namespace ostrel_lib::db::results {

// Whole milliseconds, the sub-millisecond rest dropped; a negative span is 0.
std::uint64_t whole_millis(std::chrono::steady_clock::duration elapsed);

}  // namespace ostrel_lib::db::results
