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

// The most workers there are at once.
inline constexpr std::size_t kMaxWorkers = 512;

// A free query may wait on its server for as long as the server lets it (a
// blocking pop, a sleep), holding its worker all that time. At most this
// many run at once, so the other half of the workers always stays for the
// commands that end by themselves.
inline constexpr std::size_t kMaxFreeQueries = kMaxWorkers / 2;
inline constexpr const char* kTooManyFreeQueriesText =
    "too many queries are running at once (256): wait until one ends, or disconnect to end them";

// A free query's place in its share of the workers, held while it runs.
class FreeQuerySeat {
public:
    // Throws AppError::database(kTooManyFreeQueriesText) when every place is taken.
    FreeQuerySeat();
    ~FreeQuerySeat();
    FreeQuerySeat(const FreeQuerySeat&) = delete;
    FreeQuerySeat& operator=(const FreeQuerySeat&) = delete;
};

}  // namespace ostrel_lib::runtime
