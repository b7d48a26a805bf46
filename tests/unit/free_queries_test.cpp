// A free query's one owner: whatever road a free query leaves by, its seat
// among the process's free queries and its share of the pool come back, and
// once its connection is closed it answers the closed text, never success.
#include "db/free_queries/free_queries.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/pool/pool.hpp"

namespace {

using ostrel_lib::AppError;
using ostrel_lib::db::free_queries::FreeQueries;
using ostrel_lib::db::free_queries::FreeQuery;
namespace pool = ostrel_lib::db::pool;

const std::string kClosed = std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText;
const std::string kTooMany = std::string("Database error: ") + ostrel_lib::runtime::kTooManyFreeQueriesText;

// A connection with nothing behind it: what is tested here is the pool's
// bookkeeping, not a server.
class IdleConnection : public pool::Connection {
public:
    bool ping() override { return true; }
    bool reusable() override { return true; }
    bool looks_open() override { return true; }
    bool reset_session() override { return true; }
};

pool::Pool small_pool() {
    pool::Settings settings;
    settings.acquire_timeout = std::chrono::milliseconds(200);
    return pool::open_pool([](pool::Clock::time_point) { return std::make_unique<IdleConnection>(); }, settings);
}

std::string answer_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const AppError& error) {
        return error.display();
    }
    return "<no error>";
}

// True when the pool still lends its whole free-query share and then one
// more connection for everything else, and the process has every seat free.
bool nothing_held(pool::PoolCore& pool) {
    FreeQueries queries;
    std::vector<pool::Lease> leases;
    std::list<FreeQuery> seats;
    for (std::size_t i = 0; i < ostrel_lib::runtime::kMaxFreeQueries; ++i) seats.emplace_back(queries);
    if (answer_of([&] { FreeQuery one_more(queries); }) != kTooMany) return false;
    const auto lend = [&] {
        for (std::size_t i = 0; i < pool.settings().max_free_query_connections; ++i)
            leases.push_back(pool.acquire_for_free_query());
        leases.push_back(pool.acquire());
    };
    return answer_of(lend) == "<no error>";
}

TEST(FreeQueryOwner, EveryRoadOutGivesTheSeatAndTheShareBack) {
    struct Road {
        std::string name;
        // Runs one free query on the group; answers what it answered.
        std::function<std::string(FreeQueries&, pool::PoolCore&)> run;
        std::string answer;
    };
    const std::vector<Road> roads = {
        {"answered",
         [](FreeQueries& queries, pool::PoolCore& pool) {
             FreeQuery query(queries);
             const auto lease = pool.acquire_for_free_query();
             return answer_of([&] { query.wait([] {}, [] { return 1; }); });
         },
         "<no error>"},
        {"failed",
         [](FreeQueries& queries, pool::PoolCore& pool) {
             FreeQuery query(queries);
             const auto lease = pool.acquire_for_free_query();
             return answer_of([&] { query.wait([] {}, [] { throw AppError::database("syntax error"); }); });
         },
         "Database error: syntax error"},
        {"failed before its wait",
         [](FreeQueries& queries, pool::PoolCore& pool) {
             return answer_of([&] {
                 FreeQuery query(queries);
                 const auto lease = pool.acquire_for_free_query();
                 throw AppError::invalid_input("bad text");
             });
         },
         "Invalid input: bad text"},
        {"ended while waiting",
         [](FreeQueries& queries, pool::PoolCore& pool) {
             FreeQuery query(queries);
             const auto lease = pool.acquire_for_free_query();
             // The close comes once the work waits on what it ends, and not
             // before: a close before the wait is the road "ended between two
             // waits" takes.
             std::promise<void> waiting;
             std::promise<void> woken;
             auto wake = woken.get_future();
             auto closing = std::async(std::launch::async, [&queries, started = waiting.get_future()] {
                 started.wait();
                 queries.end_all();
             });
             bool worked = false;
             const std::string answer = answer_of([&] {
                 query.wait([&] { woken.set_value(); },
                            [&] {
                                worked = true;
                                waiting.set_value();
                                wake.wait();
                                throw AppError::database("the socket was shut down");
                            });
             });
             if (!worked) waiting.set_value();  // so the close still comes and ends
             closing.get();
             return worked ? answer : "the work never ran: " + answer;
         },
         kClosed},
        {"ended after its work answered",
         [](FreeQueries& queries, pool::PoolCore& pool) {
             FreeQuery query(queries);
             const auto lease = pool.acquire_for_free_query();
             return answer_of([&] { query.wait([] {}, [&] { queries.end_all(); }); });
         },
         kClosed},
        {"ended between two waits",
         [](FreeQueries& queries, pool::PoolCore& pool) {
             FreeQuery query(queries);
             const auto lease = pool.acquire_for_free_query();
             int second_ran = 0;
             std::string first = answer_of([&] { query.wait([] {}, [] {}); });
             queries.end_all();
             std::string second = answer_of([&] { query.wait([] {}, [&] { ++second_ran; }); });
             return first + " / " + second + " / " + std::to_string(second_ran);
         },
         "<no error> / " + kClosed + " / 0"},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        FreeQueries queries;
        auto pool = small_pool();
        EXPECT_EQ(road.run(queries, *pool), road.answer);
        EXPECT_TRUE(nothing_held(*pool));
        // A closed connection refuses new free queries.
        queries.end_all();
        EXPECT_EQ(answer_of([&] { FreeQuery late(queries); }), kClosed);
    }
}

TEST(FreeQueryOwner, TheEndIsCalledOnceAndNeverAfterItsWait) {
    FreeQueries queries;
    std::atomic<int> finished_ends{0};
    {
        FreeQuery query(queries);
        query.wait([&] { ++finished_ends; }, [] {});
        std::atomic<int> ends{0};
        std::promise<void> working;  // the waiting query's work has begun
        std::promise<void> ended;    // its end was called
        auto end_called = ended.get_future();
        FreeQuery waiting(queries);
        auto answer = std::async(std::launch::async, [&] {
            return answer_of([&] {
                waiting.wait(
                    [&] {
                        if (++ends == 1) ended.set_value();
                    },
                    [&] {
                        working.set_value();
                        end_called.wait();
                    });
            });
        });
        working.get_future().wait();
        queries.end_all();
        queries.end_all();
        EXPECT_EQ(answer.get(), kClosed);
        EXPECT_EQ(ends, 1);
        EXPECT_TRUE(waiting.ended());
        EXPECT_TRUE(query.ended());  // marked, with no wait to end
    }
    EXPECT_EQ(finished_ends, 0);
}

}  // namespace
