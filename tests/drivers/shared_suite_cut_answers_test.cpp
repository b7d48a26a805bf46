// A server's answer cut or held part way, on the server engines, through the
// command road: a free query whose answer is held at the end of one of its
// answers, its session's reset after it included, is ended by a disconnect
// and by a second connect, and so is one held while it opens the connection
// it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "answer_proxy.hpp"
#include "await.hpp"
#include "command_road.hpp"
#include "db/free_queries/free_queries.hpp"
#include "engines.hpp"
#include "state.hpp"

namespace ostrel_test {
namespace {

using namespace std::chrono_literals;
namespace free_queries = ostrel_lib::db::free_queries;

const std::string kClosed = std::string("Database error: ") + free_queries::kConnectionClosedText;

class CutAnswerSuite : public ScratchSuite {
protected:
    // The scratch connection under one id, reached at `host`:`port`.
    Json saved_at(const std::string& host, std::uint16_t port) const {
        const ConnectionConfig& config = s().config();
        return {{"id", "cut-" + e().name},
                {"name", "cut"},
                {"driver", ostrel_lib::db::types::driver_type_name(config.driver)},
                {"host", host},
                {"port", port},
                {"username", config.username},
                {"password", config.password},
                {"sslMode", *config.ssl_mode}};
    }
    Json saved_through(const AnswerProxy& proxy) const { return saved_at("127.0.0.1", proxy.port()); }
    Json saved_direct() const { return saved_at(s().config().host, s().config().port); }
};

// ---- free queries --------------------------------------------------------------

// What ends the connection a free query runs on.
struct Ending {
    std::string name;
    std::function<std::string(ostrel_lib::AppState&, const Json& id, const Json& replacement)> end;
};

std::vector<Ending> endings() {
    return {
        {"disconnect",
         [](ostrel_lib::AppState& state, const Json& id, const Json&) {
             return call(state, "disconnect", {{"connectionId", id}});
         }},
        {"a second connect",
         [](ostrel_lib::AppState& state, const Json&, const Json& replacement) {
             return call(state, "connect", {{"config", replacement}});
         }},
    };
}

using HeldFreeQueries = CutAnswerSuite;

// Held at the last byte of each answer the query's connection gets (the
// query's own, then its session's reset as it goes back to the pool) and in
// the middle of the first, the free query is ended at once.
TEST_P(HeldFreeQueries, AFreeQueryHeldAtTheEndOfAnAnswerIsEndedByDisconnectAndBySecondConnect) {
    const std::string query = "SELECT 'held'";
    const auto run = [&](std::size_t after, const Ending* ending) {
        AnswerProxy proxy(s().config().host, s().config().port);
        const Json config = saved_through(proxy);
        ostrel_lib::AppState state;
        EXPECT_EQ(call(state, "connect", {{"config", config}}), "<ok>");
        proxy.arm(after, AnswerProxy::Fault::Hold);
        auto reply = send(state, "execute_query", {{"connectionId", config["id"]}, {"query", query}});
        if (ending == nullptr) {
            EXPECT_EQ(outcome(reply), "<ok>");
            return std::make_pair(proxy.marks(), proxy.answered());
        }
        EXPECT_TRUE(eventually("the answer is held", [&] { return proxy.holding(); }));
        EXPECT_EQ(ending->end(state, config["id"], saved_direct()), "<ok>");
        EXPECT_EQ(outcome(reply, 10s), kClosed);
        return std::make_pair(proxy.marks(), proxy.answered());
    };
    const auto [marks, answered] = run(AnswerProxy::kNever, nullptr);
    ASSERT_GE(marks.size(), 2u) << "the session's reset after the query";
    std::vector<std::size_t> points = {marks[1] / 2};
    for (std::size_t i = 1; i < marks.size(); ++i) points.push_back(marks[i] - 1);
    points.push_back(answered - 1);
    for (const Ending& ending : endings()) {
        for (const std::size_t after : points) {
            SCOPED_TRACE(ending.name + ", held after " + std::to_string(after) + " of " + std::to_string(answered));
            run(after, &ending);
        }
    }
}

// A free query that opens the connection it takes (the one the connect
// opened runs another query) is ended while its server holds the opening.
TEST_P(HeldFreeQueries, AFreeQueryWhoseConnectionIsOpeningIsEndedByDisconnectAndBySecondConnect) {
    const std::string sleeper = e().family == Family::Postgres ? "SELECT pg_sleep(30)" : "SELECT SLEEP(30)";
    for (const Ending& ending : endings()) {
        SCOPED_TRACE(ending.name);
        AnswerProxy proxy(s().config().host, s().config().port);
        const Json config = saved_through(proxy);
        ostrel_lib::AppState state;
        ASSERT_EQ(call(state, "connect", {{"config", config}}), "<ok>");
        auto first = send(state, "execute_query", {{"connectionId", config["id"]}, {"query", sleeper}});
        proxy.arm_opening(0, AnswerProxy::Fault::Hold);
        auto second = send(state, "execute_query", {{"connectionId", config["id"]}, {"query", "SELECT 1"}});
        EXPECT_TRUE(eventually("the opening is held", [&] { return proxy.holding(); }));
        EXPECT_EQ(ending.end(state, config["id"], saved_direct()), "<ok>");
        EXPECT_EQ(outcome(first, 10s), kClosed);
        EXPECT_EQ(outcome(second, 10s), kClosed);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, HeldFreeQueries, testing::ValuesIn(server_engines()), engine_name);

}  // namespace
}  // namespace ostrel_test
