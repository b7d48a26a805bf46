#pragma once
// Memory the program hands back to the system once a large reply is sent.
#include <cstdint>

namespace ostrel_lib::db::results {

// Gives memory freed after a large reply back to the system, so the next
// large result does not add to a high-water mark that never falls.
void release_after(std::uint64_t reply_bytes);

}  // namespace ostrel_lib::db::results
