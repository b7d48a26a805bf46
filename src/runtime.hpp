#pragma once
// Worker threads for command bodies. Driver calls block on their client
// libraries, so the pool grows when every worker is busy: a slow query never
// holds back an unrelated command. Idle extra workers retire after a while.
#include <cstddef>
#include <functional>

namespace ostrel_lib::runtime {

// Runs the task on a worker thread. The task must not throw; anything that
// escapes is swallowed so a worker never dies with it.
void spawn(std::function<void()> task);

// Threads kept alive even when idle: max(8, 4 x cores).
std::size_t core_workers();

}  // namespace ostrel_lib::runtime
