// The command road: names, argument reading and its exact error texts, the
// registry lookups, and what reaches a driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "db/free_queries/free_queries.hpp"
#include "road_support.hpp"
#include "runtime.hpp"

using ostrel_lib::AppState;
using ostrel_lib::Json;
using road_support::call;
using road_support::error_of;

namespace {

// Records what the command layer hands to a driver.
class RecordingDriver : public ostrel_lib::db::DatabaseDriver {
public:
    // Guards calls alone. The last_ fields are written without it, so a test must read them only
    // after the reply to the command that set them.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<ostrel_lib::db::types::FilterCondition> last_filters;
    // Optional here and in last_default, so that a value left out can be told from an empty
    // string.
    std::optional<std::string> last_database;
    std::optional<std::string> last_default;
    Json last_data;
    // Starts at 7, which no test sends, so a limit of 0 seen later must have come through the
    // call.
    std::uint32_t last_limit = 7, last_offset = 7;
    // Points at a flag owned by the test, which can still be read once the driver is gone.
    std::atomic<bool>* destroyed = nullptr;
    // While false it holds list_databases; true from the start, so a test that does not care is
    // not held up.
    std::atomic<bool> release{true};

    ~RecordingDriver() override {
        if (destroyed) *destroyed = true;
    }
    // Commands may run on other threads than the test's, hence the lock around the push.
    void note(const std::string& name) {
        std::lock_guard guard(mutex);
        calls.push_back(name);
    }
    void test_connection() override { note("test_connection"); }
    // Ignores the query text and keeps the database exactly as it arrived, absent or empty.
    ostrel_lib::db::QueryResult execute_query(const std::string&, const std::optional<std::string>& database) override {
        note("execute_query");
        last_database = database;
        return {};
    }
    // Polls release every millisecond and returns only once it is true, which lets a test keep a
    // command running for as long as it needs. The call is noted after the wait, not on entry.
    std::vector<std::string> list_databases() override {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        note("list_databases");
        return {};
    }
    // The third field is left without a value, so the reply must show a row count of null.
    std::vector<ostrel_lib::db::TableInfo> list_tables(const std::string&) override { return {{"t", "TABLE", {}}}; }
    std::vector<ostrel_lib::db::ColumnInfo> list_columns(const std::string&, const std::string&) override { return {}; }
    ostrel_lib::db::QueryResult get_rows(const std::string&, const std::string&, std::uint32_t limit,
                                         std::uint32_t offset,
                                         const std::vector<ostrel_lib::db::FilterCondition>& filters) override {
        last_limit = limit;
        last_offset = offset;
        last_filters = filters;
        return {};
    }
    void insert_row(const std::string&, const std::string&, Json) override {}
    // Keeps the new data but not the primary key; null is a value like any other here.
    void update_row(const std::string&, const std::string&, Json, Json data) override { last_data = std::move(data); }
    void delete_row(const std::string&, const std::string&, Json) override {}
    // Holds quotes and a line break, which the JSON text of the reply has to escape.
    std::string get_table_ddl(const std::string&, const std::string&) override { return "CREATE TABLE \"t\" (\n)"; }
    std::vector<ostrel_lib::db::ForeignKey> list_foreign_keys(const std::string&) override { return {}; }
    void add_column(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                    const std::optional<std::string>& default_value) override {
        last_default = default_value;
    }
    void drop_column(const std::string&, const std::string&, const std::string&) override {}
    void rename_column(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void modify_column(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                       const std::optional<std::string>&) override {}
};

// The replies of requests sent without waiting, gathered as they come.
class Replies {
public:
    // Runs on whichever thread answers the request. A success is stored as an empty string, so
    // errors_ has one entry per reply and its size counts successes as well as failures.
    void add(ostrel_lib::Reply reply) {
        std::lock_guard guard(mutex_);
        errors_.push_back(reply.ok ? std::string() : reply.value.get<std::string>());
        changed_.notify_all();
    }
    // Waits until at least count replies are in and gives false after 30 seconds. The predicate is
    // tested before the first sleep, so replies that came earlier are not missed.
    bool reach(std::size_t count) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return errors_.size() >= count; });
    }
    // Counts exact matches; the empty string would count the successes.
    std::size_t count(const std::string& error) {
        std::lock_guard guard(mutex_);
        return static_cast<std::size_t>(std::count(errors_.begin(), errors_.end(), error));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> errors_;
};

// A driver whose free queries wait until the connection is closed, as a
// blocking pop with no time-out does on its server; like every driver's,
// they run as free queries of their connection.
class WaitingDriver : public RecordingDriver {
public:
    ostrel_lib::db::QueryResult execute_query(const std::string&, const std::optional<std::string>&) override {
        // Registers the query with the connection's set of free queries for the length of this
        // call; wait then gets two functions, one that wakes the work and the work itself.
        ostrel_lib::db::free_queries::FreeQuery query(free_queries_);
        return query.wait([this] { wake(); },
                          [this] {
                              // The same lock covers the count and the test of closed, so a wake
                              // that comes between the two cannot be lost. The wait gives the lock
                              // up while it sleeps, which lets the other queries in to be counted.
                              std::unique_lock guard(waiting_mutex);
                              ++waiting;
                              changed.notify_all();
                              // The predicate also covers a wake that came first: closed is not
                              // set back, so a query that starts later passes straight through.
                              changed.wait(guard, [this] { return closed; });
                              // Safe to change here, as the wait takes the lock again before it
                              // returns.
                              --waiting;
                              return ostrel_lib::db::QueryResult{};
                          });
    }
    // True once `count` queries wait at the same time.
    bool reaches(int count) {
        std::unique_lock guard(waiting_mutex);
        // The work notifies after each increment, so this wakes as the number grows and gives
        // false after 30 seconds if it stays short.
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return waiting >= count; });
    }

    // Separate from the base class's mutex. It guards waiting and closed, which changed announces
    // to both the queries and the test.
    std::mutex waiting_mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool closed = false;

private:
    // Runs on the thread that closes the connection while the queries sleep. It sets closed under
    // the lock and wakes all of them, since one notification would free a single query.
    void wake() {
        std::lock_guard guard(waiting_mutex);
        closed = true;
        changed.notify_all();
    }
};

// The limit is taken as Json rather than a number so that a test can send a wrong type. There is
// no filters key; tests that need one add it.
Json rows_args(Json limit) {
    return Json{{"connectionId", "c1"}, {"database", "db"}, {"table", "t"}, {"limit", limit}, {"offset", 0}};
}

}  // namespace

TEST(CommandNames, UnknownNamesAreNotTaken) {
    AppState state;
    // Near misses of real names: another case, a missing letter, a trailing blank, the empty name.
    // None may be trimmed or folded into a match.
    for (const char* name : {"Connect", "list_table", "connect ", "", "is_packaged_MSIX"}) {
        EXPECT_FALSE(call(state, name).dispatched) << name;
    }
    EXPECT_EQ(ostrel_lib::command_not_found("Connect"), "Command Connect not found");
}

TEST(CommandNames, PackagedQueryAnswersFalseWhateverTheArguments) {
    AppState state;
    // No arguments, an empty object, an unknown key and an array, which is no argument object at
    // all: this command reads none of them.
    for (auto args : {std::optional<Json>(), std::optional<Json>(Json::object()), std::optional<Json>(Json{{"x", 1}}),
                      std::optional<Json>(Json::array())}) {
        auto outcome = call(state, "is_packaged_msix", args);
        ASSERT_TRUE(outcome.dispatched);
        EXPECT_TRUE(outcome.reply.ok);
        EXPECT_EQ(outcome.reply.value, Json(false));
    }
}

TEST(ArgumentRoad, ArgumentErrorsUseTheShellTexts) {
    AppState state;
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // No connection is registered, so each text must come from reading the arguments. A missing
    // key and a null one give different messages, and keys are matched exactly, so connection_id
    // does not stand for connectionId. For numbers the type is told from the value: 1.5 and "100"
    // are of the wrong type, while -1 and 4294967296, one past the largest u32, are integers out
    // of range. Where several keys are missing the first one read is named, as collection is for
    // replace_document.
    const std::vector<Case> cases = {
        {"list_tables", Json{{"connectionId", "c1"}},
         "invalid args `database` for command `list_tables`: command list_tables missing required key database"},
        {"list_tables", Json{{"connectionId", "c1"}, {"database", nullptr}},
         "invalid args `database` for command `list_tables`: invalid type: null, expected a string"},
        {"list_tables", Json{{"connection_id", "c1"}, {"database", "d"}},
         "invalid args `connectionId` for command `list_tables`: command list_tables missing required key "
         "connectionId"},
        {"ping_connection", Json{{"connectionId", 5}},
         "invalid args `connectionId` for command `ping_connection`: invalid type: integer `5`, expected a string"},
        {"get_rows", rows_args(-1),
         "invalid args `limit` for command `get_rows`: invalid value: integer `-1`, expected u32"},
        {"get_rows", rows_args(1.5),
         "invalid args `limit` for command `get_rows`: invalid type: floating point `1.5`, expected u32"},
        {"get_rows", rows_args("100"),
         "invalid args `limit` for command `get_rows`: invalid type: string \"100\", expected u32"},
        {"get_rows", rows_args(4294967296ULL),
         "invalid args `limit` for command `get_rows`: invalid value: integer `4294967296`, expected u32"},
        {"replace_document", Json{{"connectionId", "c"}, {"database", "d"}, {"table", "t"}},
         "invalid args `collection` for command `replace_document`: command replace_document missing required key "
         "collection"},
        {"add_column",
         Json{{"connectionId", "c"},
              {"database", "d"},
              {"table", "t"},
              {"columnName", "x"},
              {"dataType", "INT"},
              {"nullable", nullptr}},
         "invalid args `nullable` for command `add_column`: invalid type: null, expected a boolean"},
        {"get_rows",
         [] {
             // Built in a function called on the spot, because the row needs the common arguments
             // with one key added.
             auto a = rows_args(5);
             a["filters"] = "x";
             return a;
         }(),
         "invalid args `filters` for command `get_rows`: invalid type: string \"x\", expected a sequence"},
        {"connect", Json{{"config", Json::object()}},
         "invalid args `config` for command `connect`: missing field `id`"},
        {"write_file", Json{{"path", "/tmp/x.csv"}},
         "invalid args `content` for command `write_file`: command write_file missing required key content"},
    };
    for (const auto& c : cases) {
        auto outcome = call(state, c.command, c.args);
        ASSERT_TRUE(outcome.dispatched);
        EXPECT_EQ(error_of(outcome), c.error) << c.command << " " << c.args.dump();
    }
}

TEST(ArgumentRoad, NoArgumentObjectMeansEveryKeyIsMissing) {
    AppState state;
    // No object at all reads as an empty one: the error names the key, not the lack of an object.
    auto outcome = call(state, "disconnect", std::nullopt);
    EXPECT_EQ(error_of(outcome),
              "invalid args `connectionId` for command `disconnect`: command disconnect missing required key "
              "connectionId");
}

TEST(ArgumentRoad, ArgumentErrorsComeBeforeAnUnknownConnection) {
    AppState state;
    // Both faults are present here, a missing key and an unknown id, and the key is the one
    // reported. With the key supplied, the same id gets as far as the registry.
    auto missing_table = call(state, "list_columns", Json{{"connectionId", "ghost"}, {"database", "d"}});
    EXPECT_EQ(error_of(missing_table),
              "invalid args `table` for command `list_columns`: command list_columns missing required key table");
    auto complete = call(state, "list_columns", Json{{"connectionId", "ghost"}, {"database", "d"}, {"table", "t"}});
    EXPECT_EQ(error_of(complete), "Connection not found: ghost");
}

TEST(ArgumentRoad, EveryConnectionCommandRefusesAnUnknownId) {
    AppState state;
    // Holds the keys of all the commands below together, so each gets past its arguments and fails
    // at the lookup. It works because keys that a command does not read are ignored; a command
    // that needs a new key must have it added here.
    const Json base{{"connectionId", "gone"},
                    {"database", "d"},
                    {"table", "t"},
                    {"collection", "c"},
                    {"limit", 1},
                    {"offset", 0},
                    {"data", nullptr},
                    {"primaryKey", nullptr},
                    {"id", nullptr},
                    {"replacement", nullptr},
                    {"columnName", "x"},
                    {"dataType", "INT"},
                    {"newDataType", "INT"},
                    {"nullable", true},
                    {"oldName", "a"},
                    {"newName", "b"},
                    {"query", "q"}};
    for (const char* name :
         {"ping_connection", "disconnect", "list_databases", "list_tables", "list_columns", "get_table_ddl",
          "list_foreign_keys", "get_rows", "insert_row", "update_row", "delete_row", "replace_document", "add_column",
          "drop_column", "rename_column", "modify_column", "execute_query"}) {
        EXPECT_EQ(error_of(call(state, name, base)), "Connection not found: gone") << name;
    }
}

TEST(Registry, LookupsAreExactAndWhatReachesTheDriverIsUnchanged) {
    AppState state;
    // The test keeps its own pointer so that it can read what the driver recorded.
    auto driver = std::make_shared<RecordingDriver>();
    state.insert("c1", driver);
    // The id is not folded or trimmed: "C1" and "c1 " are both unknown.
    EXPECT_EQ(error_of(call(state, "list_databases", Json{{"connectionId", "C1"}})), "Connection not found: C1");
    EXPECT_EQ(error_of(call(state, "list_databases", Json{{"connectionId", "c1 "}})), "Connection not found: c1 ");

    for (int form = 0; form < 3; ++form) {  // filters absent, null, []
        auto args = rows_args(0);
        // The largest u32, beside a limit of 0: both ends of the range must arrive as sent, with
        // no default or cap put in their place.
        args["offset"] = 4294967295ULL;
        if (form == 1) args["filters"] = nullptr;
        if (form == 2) args["filters"] = Json::array();
        auto outcome = call(state, "get_rows", args);
        ASSERT_TRUE(outcome.reply.ok) << error_of(outcome);
        EXPECT_TRUE(driver->last_filters.empty());
        EXPECT_EQ(driver->last_limit, 0u);
        EXPECT_EQ(driver->last_offset, 4294967295u);
        // The whole text is compared, so the names of the keys, their order and the two zeros of
        // an empty result are fixed as well.
        EXPECT_EQ(outcome.reply.value_text(), R"({"columns":[],"rows":[],"affectedRows":0,"executionTimeMs":0})");
    }

    // A database left out and one sent as null both reach the driver as no value, while "" arrives
    // as an empty string and must not be taken for either.
    call(state, "execute_query", Json{{"connectionId", "c1"}, {"query", "q"}});
    EXPECT_FALSE(driver->last_database.has_value());
    call(state, "execute_query", Json{{"connectionId", "c1"}, {"query", "q"}, {"database", nullptr}});
    EXPECT_FALSE(driver->last_database.has_value());
    call(state, "execute_query", Json{{"connectionId", "c1"}, {"query", "q"}, {"database", ""}});
    EXPECT_EQ(driver->last_database, std::optional<std::string>(""));

    // Has no defaultValue at first; the second call adds it as "", which is a default in its own
    // right.
    Json column{{"connectionId", "c1"}, {"database", "d"},   {"table", "t"},
                {"columnName", "x"},    {"dataType", "INT"}, {"nullable", false}};
    call(state, "add_column", column);
    EXPECT_FALSE(driver->last_default.has_value());
    column["defaultValue"] = "";
    call(state, "add_column", column);
    EXPECT_EQ(driver->last_default, std::optional<std::string>(""));

    // A Json starts out as null, so without this other value the check below would pass even if
    // the driver had not been called.
    driver->last_data = Json("unset");
    auto update = call(
        state, "update_row",
        Json{
            {"connectionId", "c1"}, {"database", "d"}, {"table", "t"}, {"primaryKey", {{"id", 1}}}, {"data", nullptr}});
    // A command with nothing to return answers with null.
    EXPECT_EQ(update.reply.value, Json(nullptr));
    EXPECT_TRUE(driver->last_data.is_null());

    auto ddl = call(state, "get_table_ddl", Json{{"connectionId", "c1"}, {"database", "d"}, {"table", "t"}});
    // The raw string needs the x mark because the text itself holds a bracket followed by a quote,
    // which would end a plain one.
    EXPECT_EQ(ostrel_lib::dump_json(ddl.reply.value), R"x("CREATE TABLE \"t\" (\n)")x");
    auto tables = call(state, "list_tables", Json{{"connectionId", "c1"}, {"database", "d"}});
    EXPECT_EQ(tables.reply.value.dump(), R"([{"name":"t","tableType":"TABLE","rowCount":null}])");
}

TEST(Registry, ReplaceDocumentIsRefusedByEveryNonDocumentDriver) {
    AppState state;
    state.insert("c1", std::make_shared<RecordingDriver>());
    // RecordingDriver has no replace_document of its own. The replacement is 5, not a document,
    // yet the refusal speaks of the driver, so that is what decides.
    auto outcome = call(
        state, "replace_document",
        Json{{"connectionId", "c1"}, {"database", "d"}, {"collection", "c"}, {"id", {{"_id", 1}}}, {"replacement", 5}});
    EXPECT_EQ(error_of(outcome), "Invalid input: replace_document is only supported for MongoDB");
}

TEST(Registry, DisconnectTwiceAndARunningCommandKeepsItsDriver) {
    AppState state;
    // Declared before the driver that points at it and outlives it, as the driver's destructor
    // writes to it.
    std::atomic<bool> destroyed{false};
    RecordingDriver* raw = nullptr;
    {
        // The block drops the test's own pointer at its end, which leaves the registry as the
        // owner. raw keeps nothing alive: it may be used only while the registry or a running
        // command holds the driver.
        auto driver = std::make_shared<RecordingDriver>();
        driver->destroyed = &destroyed;
        driver->release = false;
        raw = driver.get();
        // An empty string is an id like any other.
        state.insert("", driver);
    }
    // A command that already holds the driver outlives the disconnect.
    std::thread slow([&] {
        auto outcome = call(state, "list_databases", Json{{"connectionId", ""}});
        EXPECT_TRUE(outcome.reply.ok);
        EXPECT_EQ(outcome.reply.value, Json::array());
    });
    while (true) {
        // Nothing announces that the command has picked up its driver, so the owners are polled.
        // Disconnecting before that would make the command fail with an unknown connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (state.get_connection("").use_count() > 2) break;  // registry + command + this probe
    }
    auto first = call(state, "disconnect", Json{{"connectionId", ""}});
    EXPECT_TRUE(first.reply.ok);
    EXPECT_EQ(first.reply.value, Json(nullptr));
    // The first disconnect took the entry out although the command was still running, so the
    // second finds nothing.
    EXPECT_EQ(error_of(call(state, "disconnect", Json{{"connectionId", ""}})), "Connection not found: ");
    // The registry has let go, and the command alone keeps the driver alive.
    EXPECT_FALSE(destroyed);
    // raw is still valid because the command cannot end before this store. It must come before the
    // join, which would otherwise wait for good.
    raw->release = true;
    slow.join();
    // The command's last reference may go shortly after its reply, so allow about a second before
    // the check.
    for (int i = 0; i < 1000 && !destroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(destroyed);
}

TEST(ConnectionFactory, OracleAndKindsWithoutADriverAreRefused) {
    AppState state;
    // A complete config, so the refusal cannot be about a missing field.
    Json config{{"id", "o"},    {"name", "n"},     {"driver", "oracle"}, {"host", "h"},
                {"port", 1521}, {"username", "u"}, {"password", "p"}};
    for (const char* command : {"connect", "test_connection"}) {
        EXPECT_EQ(error_of(call(state, command, Json{{"config", config}})),
                  "Database error: Oracle support is not available in this build. Oracle requires the Oracle Instant "
                  "Client (OCI), a proprietary native library that must be installed separately. This feature may be "
                  "added in a future release.");
    }
    // The failed connect must leave nothing behind under its id.
    EXPECT_EQ(error_of(call(state, "ping_connection", Json{{"connectionId", "o"}})), "Connection not found: o");
}

// Free queries that wait for good hold at most their share of the workers:
// one past it is refused at once, every other command still answers, and
// the disconnect ends the ones waiting.
TEST(FreeQueryShare, WaitingQueriesLeaveWorkersForEveryOtherCommand) {
    AppState state;
    auto driver = std::make_shared<WaitingDriver>();
    state.insert("c1", driver);
    // More than all the workers there are.
    const std::size_t sent = ostrel_lib::runtime::kMaxWorkers + 88;
    // Shared with every callback, so a reply that comes after a failed ASSERT has left the test
    // still finds its list.
    auto replies = std::make_shared<Replies>();
    for (std::size_t i = 0; i < sent; ++i) {
        ostrel_lib::Request request{"execute_query", Json{{"connectionId", "c1"}, {"query", "BLPOP k 0"}},
                                    [replies](ostrel_lib::Reply reply) { replies->add(std::move(reply)); }};
        // Returns without waiting for the query; were it to wait, the first one would block the
        // loop, as no one has closed the connection yet.
        ASSERT_TRUE(ostrel_lib::dispatch_command(state, std::move(request)));
    }
    const std::size_t share = ostrel_lib::runtime::kMaxFreeQueries;
    // The first share of the queries must all be waiting at the same moment, which also holds
    // their places.
    ASSERT_TRUE(driver->reaches(static_cast<int>(share)));
    // These replies can only be refusals: the waiting queries have no answer to give until the
    // connection is closed.
    ASSERT_TRUE(replies->reach(sent - share));
    // Answers while the whole share is still held, on the very connection the waiting queries
    // belong to.
    EXPECT_TRUE(call(state, "list_databases", Json{{"connectionId", "c1"}}).reply.ok);

    // Needs a worker too, and it is what calls wake and lets the waiting queries end.
    EXPECT_TRUE(call(state, "disconnect", Json{{"connectionId", "c1"}}).reply.ok);
    ASSERT_TRUE(replies->reach(sent));
    const std::string closed = std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText;
    const std::string refused = std::string("Database error: ") + ostrel_lib::runtime::kTooManyFreeQueriesText;
    // The two counts add up to everything sent, so no query succeeded or failed in another way.
    // They also show that exactly the share was let in, where reaches proves only that it was at
    // least that many.
    EXPECT_EQ(replies->count(closed), share);
    EXPECT_EQ(replies->count(refused), sent - share);
}
