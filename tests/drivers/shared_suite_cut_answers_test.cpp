// A server's answer cut or held part way, on the server engines, through the
// command road: an edit whose answer is cut after each of a table of its
// bytes says whether its change may have been stored, as the server's own
// client then finds it; a free query whose answer is held at the end of one
// of its answers, its session's reset after it included, is ended by a
// disconnect and by a second connect, and so is one held while it opens the
// connection it takes.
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
// How an edit's failure ends once its connection was lost: before the
// request that may store it went out, and after.
constexpr const char* kNothingWritten = "; nothing was written";
constexpr const char* kStoreNotKnown = "; whether the change was stored is not known";

bool ends_with(const std::string& text, const char* end) { return text.ends_with(end); }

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

// ---- edits -------------------------------------------------------------------

struct Edit {
    std::string command;
    Json args;              // but the connection id and the database
    std::string stored;     // asks the server for the edit's trace
    std::string if_stored;  // what it answers once the edit was stored
};

std::vector<Edit> edits() {
    return {
        {"insert_row",
         {{"table", "t"}, {"data", {{"id", "k2"}, {"v", "new"}}}},
         "SELECT count(*) FROM t WHERE id = 'k2'",
         "1\n"},
        {"update_row",
         {{"table", "t"}, {"primaryKey", {{"id", "k1"}}}, {"data", {{"v", "new"}}}},
         "SELECT v FROM t WHERE id = 'k1'",
         "new\n"},
        {"delete_row", {{"table", "t"}, {"primaryKey", {{"id", "k1"}}}}, "SELECT count(*) FROM t", "0\n"},
    };
}

// What one edit answered with its answer cut after `after` bytes, and
// whether the server stored it.
struct CutOutcome {
    std::string answer;
    bool stored = false;
    std::vector<std::size_t> marks;  // of the server's bytes, as each request went out
    std::size_t answered = 0;
};

// Where to cut an answer of `marks` and `answered` bytes: across the answer
// to the last request, which decides the edit, its first bytes and its last
// among them, then whole; and in the middle of each answer before it.
std::vector<std::size_t> cut_points(const std::vector<std::size_t>& marks, std::size_t answered) {
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i + 1 < marks.size(); ++i) points.push_back((marks[i] + marks[i + 1]) / 2);
    const std::size_t last = marks.back();
    const std::size_t step = std::max<std::size_t>(1, (answered - last) / 8);
    for (std::size_t point = last; point < answered; point += step) points.push_back(point);
    for (const std::size_t point : {last + 1, answered - 1, answered})
        if (point >= last && point <= answered) points.push_back(point);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

class CutEdits : public CutAnswerSuite {
protected:
    void SetUp() override {
        CutAnswerSuite::SetUp();
        s().run("CREATE TABLE t (id VARCHAR(20) PRIMARY KEY, v VARCHAR(20))");
    }

    CutOutcome cut(const Edit& edit, std::size_t after) {
        s().run_all({"DELETE FROM t", "INSERT INTO t VALUES ('k1', 'old')"});
        CutOutcome outcome;
        {
            AnswerProxy proxy(s().config().host, s().config().port);
            const Json config = saved_through(proxy);
            ostrel_lib::AppState state;
            EXPECT_EQ(call(state, "connect", {{"config", config}}), "<ok>");
            Json args = edit.args;
            args["connectionId"] = config["id"];
            args["database"] = db();
            proxy.arm(after, AnswerProxy::Fault::Cut);
            outcome.answer = call(state, edit.command, args);
            outcome.marks = proxy.marks();
            outcome.answered = proxy.answered();
        }
        outcome.stored = s().client(edit.stored) == edit.if_stored;
        return outcome;
    }
};

// Whatever byte the answer is cut at, the edit never says it failed while
// its change was stored: before the request that may store it went out the
// failure says nothing was written, and the server holds nothing of it;
// after, that whether it was stored is not known; only a whole answer is a
// success. A PostgreSQL key edit is decided by its COMMIT, a MySQL-family
// one by its statement already (a table may keep no transaction).
TEST_P(CutEdits, AnEditWhoseAnswerIsCutSaysWhetherItsChangeMayHaveBeenStored) {
    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.command);
        const CutOutcome whole = cut(edit, AnswerProxy::kNever);
        ASSERT_EQ(whole.answer, "<ok>");
        ASSERT_TRUE(whole.stored);
        ASSERT_FALSE(whole.marks.empty());
        int stored_unanswered = 0;
        for (const std::size_t after : cut_points(whole.marks, whole.answered)) {
            SCOPED_TRACE("cut after " + std::to_string(after) + " of " + std::to_string(whole.answered) +
                         " bytes, the last request at " + std::to_string(whole.marks.back()));
            const CutOutcome outcome = cut(edit, after);
            if (after >= whole.answered) {
                EXPECT_EQ(outcome.answer, "<ok>");
            } else if (after >= whole.marks.back()) {
                EXPECT_TRUE(ends_with(outcome.answer, kStoreNotKnown)) << outcome.answer;
            } else if (!ends_with(outcome.answer, kStoreNotKnown)) {
                EXPECT_TRUE(ends_with(outcome.answer, kNothingWritten)) << outcome.answer;
                EXPECT_FALSE(outcome.stored) << outcome.answer;
            }
            if (outcome.answer == "<ok>") {
                EXPECT_TRUE(outcome.stored);
            }
            stored_unanswered += outcome.stored && outcome.answer != "<ok>";
        }
        // The cuts that matter came: the change stored, its answer lost.
        EXPECT_GT(stored_unanswered, 0);
    }
}

// Held at the first answer and at the answer to the request that decides
// it, an edit ended by a disconnect says the same.
TEST_P(CutEdits, AnEditHeldPartWayIsEndedByDisconnectSayingWhetherItMayHaveBeenStored) {
    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.command);
        const CutOutcome whole = cut(edit, AnswerProxy::kNever);
        ASSERT_GE(whole.marks.size(), 1u);
        const std::vector<std::pair<std::size_t, const char*>> holds = {
            {whole.marks.back(), free_queries::kClosedAfterWriteText},
            {whole.marks.size() > 1 ? whole.marks.front() : whole.answered, free_queries::kClosedBeforeWriteText},
        };
        for (const auto& [after, answer] : holds) {
            if (after >= whole.answered) continue;  // a single request: nothing comes before it
            SCOPED_TRACE("held after " + std::to_string(after) + " of " + std::to_string(whole.answered));
            s().run_all({"DELETE FROM t", "INSERT INTO t VALUES ('k1', 'old')"});
            AnswerProxy proxy(s().config().host, s().config().port);
            const Json config = saved_through(proxy);
            ostrel_lib::AppState state;
            ASSERT_EQ(call(state, "connect", {{"config", config}}), "<ok>");
            Json args = edit.args;
            args["connectionId"] = config["id"];
            args["database"] = db();
            proxy.arm(after, AnswerProxy::Fault::Hold);
            auto reply = send(state, edit.command, args);
            EXPECT_TRUE(eventually("the answer is held", [&] { return proxy.holding(); }));
            EXPECT_EQ(call(state, "disconnect", {{"connectionId", config["id"]}}), "<ok>");
            EXPECT_EQ(outcome(reply, 10s), std::string("Database error: ") + answer);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CutEdits, testing::ValuesIn(server_engines()), engine_name);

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
