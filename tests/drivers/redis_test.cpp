// The Redis driver against the real Redis 7 servers tests/servers/redis.sh
// starts (ACL user, renamed CONFIG, TLS only) and its scripted server for
// replies a fresh real server cannot give. Writes are checked with redis-cli.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/free_queries/free_queries.hpp"
#include "db/pool/pool.hpp"
#include "db/redis/driver.hpp"
#include "db/results/reply.hpp"
#include "engines.hpp"
#include "error.hpp"
#include "stall_server.hpp"

namespace {

using ostrel_lib::AppError;
using ostrel_lib::Json;
using ostrel_lib::db::QueryResult;
using ostrel_lib::db::redis::RedisDriver;
using ostrel_lib::db::redis::WaitLimits;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ostrel_lib::db::types::ConnectionConfig;
using ostrel_lib::db::types::DriverType;
using ostrel_lib::db::types::FilterCondition;
using ostrel_test::failure_text;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

ConnectionConfig config_for(const std::string& port, std::string user, std::string password) {
    ConnectionConfig config;
    config.id = "redis-test";
    config.name = "redis-test";
    config.driver = DriverType::Redis;
    config.host = "127.0.0.1";
    config.port = static_cast<std::uint16_t>(std::stoi(port));
    config.username = std::move(user);
    config.password = std::move(password);
    return config;
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class RedisServer : public testing::Test {
protected:
    void SetUp() override {
        if (env("OSTREL_TEST_REDIS_PORT").empty())
            FAIL() << "OSTREL_TEST_REDIS_* are not set: start the servers with tests/servers.sh start and source "
                      "the environment file it writes";
        // CTest runs each test in its own process, at the same time: they
        // share database 2, so one holds it at a time.
        const std::string lock_path = "/tmp/ostrel-redis-tests-" + env("OSTREL_TEST_REDIS_PORT") + ".lock";
        lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX);
        setenv("SSL_CERT_FILE", env("OSTREL_TEST_REDIS_CA").c_str(), 1);
        driver_ = RedisDriver::create(main_config());
        cli({"-n", "2", "FLUSHDB"});
    }

    static ConnectionConfig main_config() {
        return config_for(env("OSTREL_TEST_REDIS_PORT"), env("OSTREL_TEST_REDIS_USER"),
                          env("OSTREL_TEST_REDIS_PASSWORD"));
    }

    static std::string cli_login() {
        return "redis-cli --no-auth-warning -h 127.0.0.1 -p " + env("OSTREL_TEST_REDIS_PORT") + " --user " +
               shell_quote(env("OSTREL_TEST_REDIS_USER")) + " --pass " + shell_quote(env("OSTREL_TEST_REDIS_PASSWORD"));
    }

    // redis-cli on database 2 of the main server; its output, trimmed.
    static std::string cli(const std::vector<std::string>& args) {
        std::string command = cli_login();
        bool database_given = false;
        for (const auto& arg : args) database_given = database_given || arg == "-n";
        if (!database_given) command += " -n 2";
        for (const auto& arg : args) command += " " + shell_quote(arg);
        return output_of(command);
    }

    // A key's TTL as redis-cli reads it, where a TTL set to 1000 s reads
    // "1000" while it is still counting down from it: the seconds a test
    // takes on a loaded machine are not what it checks.
    static std::string ttl_of(const std::string& key) {
        const std::string ttl = cli({"TTL", key});
        char* end = nullptr;
        const long seconds = std::strtol(ttl.c_str(), &end, 10);
        const bool counting_down_from_1000 = end != ttl.c_str() && *end == '\0' && seconds > 900 && seconds <= 1000;
        return counting_down_from_1000 ? "1000" : ttl;
    }

    // redis-cli reading one typed line on database 2; what it prints, trimmed.
    static std::string cli_typed(const std::string& line) {
        return output_of("printf '%s\\n' " + shell_quote(line) + " | " + cli_login() + " -n 2 2>&1");
    }

    static std::string output_of(const std::string& command) {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string out;
        std::array<char, 4096> buffer{};
        while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
            out.append(buffer.data(), got);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    QueryResult console(const std::string& line) { return driver_->execute_query(line, std::string("2")); }

    void TearDown() override {
        if (lock_fd_ >= 0) ::close(lock_fd_);
    }

    std::shared_ptr<RedisDriver> driver_;
    int lock_fd_ = -1;
};

std::string columns_of(const QueryResult& result) {
    std::string out;
    for (const auto& c : result.columns)
        out += c.name + ":" + c.data_type + (c.is_nullable ? "?" : "") + (c.is_primary_key ? "*" : "") + " ";
    return out;
}

TEST_F(RedisServer, ConsoleShapes) {
    cli({"RPUSH", "three", "a", "b", "c"});
    cli({"RPUSH", "four", "a", "b", "c", "d"});
    cli({"HSET", "h", "f1", "v1", "f2", "v2"});
    struct Case {
        std::string line, columns, rows;
    };
    const std::vector<Case> cases = {
        {"  ping  ", "result:String? ", R"([["PONG"]])"},
        {"set greeting \"hello world\"", "result:String? ", R"([["OK"]])"},
        {"get greeting", "result:String? ", R"([["hello world"]])"},
        {"get missing", "result:String? ", "[[null]]"},
        {"incr counter", "result:Integer ", "[[1]]"},
        {"hgetall h", "field:String value:String? ", R"([["f1","v1"],["f2","v2"]])"},
        {"lrange three 0 -1", "value:String? ", R"([["a"],["b"],["c"]])"},
        {"lrange four 0 -1", "field:String value:String? ", R"([["a","b"],["c","d"]])"},
        {"lrange none 0 -1", "value:String? ", "[]"},
        {"mget greeting missing", "field:String value:String? ", R"([["hello world",null]])"},
        {"scan 0 match greet* count 1000", "value:String? ", R"([["0"],[["greeting"]]])"},
        {"del three four h", "result:Integer ", "[[3]]"},
    };
    for (const auto& c : cases) {
        const QueryResult result = console(c.line);
        EXPECT_EQ(columns_of(result), c.columns) << c.line;
        EXPECT_EQ(result.rows_json(), c.rows) << c.line;
        EXPECT_EQ(result.affected_rows, 0u);
    }
    const QueryResult hello = console("HELLO 3");
    EXPECT_EQ(columns_of(hello), "field:String value:String? ");
    EXPECT_NE(hello.rows_json().find(R"(["proto",3])"), std::string::npos) << hello.rows_json();
    EXPECT_NE(hello.rows_json().find(R"(["modules",[]])"), std::string::npos) << hello.rows_json();
}

TEST_F(RedisServer, ConsoleErrors) {
    EXPECT_EQ(failure_text([&] { console("  "); }), "Invalid input: Empty Redis command");
    // Quotes with nothing between them are a word: here an empty command name.
    EXPECT_EQ(failure_text([&] { console("\"\""); }).rfind("Database error: Redis error: ERR unknown command ''", 0),
              0u);
    EXPECT_EQ(failure_text([&] { console("set k"); }),
              "Database error: Redis error: ERR wrong number of arguments for 'set' command");
    EXPECT_EQ(
        failure_text([&] { console("nosuchcommand"); }).rfind("Database error: Redis error: ERR unknown command", 0),
        0u);
    cli({"SET", "s", "x"});
    EXPECT_EQ(failure_text([&] { console("lpush s a"); }).rfind("Database error: Redis error: WRONGTYPE", 0), 0u);
}

// An error reply longer than any reply line, and than the console's budget,
// still reaches the user in the server's words, cut where every error is.
TEST_F(RedisServer, ALongErrorReplyReachesTheUserCut) {
    WaitLimits limits;
    limits.reply_bytes = 512 * 1024;
    const auto driver = RedisDriver::create(main_config(), limits);
    const std::string words = "ERR " + std::string(1 << 20, 'x');
    const std::string shown = words.substr(0, ostrel_lib::kErrorTextBound) + "\u2026 (" +
                              std::to_string(words.size() - ostrel_lib::kErrorTextBound) + " more bytes not shown)";
    EXPECT_EQ(failure_text([&] {
                  driver->execute_query("EVAL \"return redis.error_reply(string.rep('x', 1048576))\" 0",
                                        std::string("2"));
              }),
              "Database error: Redis error: " + shown);
    EXPECT_EQ(driver->execute_query("PING", std::string("2")).rows_json(), R"([["PONG"]])");
}

// Two pasted lines are two commands to redis-cli; the console refuses them
// before anything is sent, so no key named after the second line's words goes.
TEST_F(RedisServer, ConsoleRefusesASecondLineBeforeSendingAnything) {
    for (const char* key : {"a", "GET", "b"}) cli({"SET", key, "keep"});
    for (const char* text : {"DEL a\nGET b", "DEL a\r\nGET b"}) {
        EXPECT_EQ(failure_text([&] { console(text); }),
                  "Invalid input: Invalid argument(s): a line break outside quotes starts a second command; the "
                  "console runs one command per run")
            << text;
        EXPECT_EQ(cli({"EXISTS", "a", "GET", "b"}), "3") << text;
    }
    console("SET k \"two\nlines\"");
    EXPECT_EQ(cli({"GET", "k"}), "two\nlines");
}

TEST_F(RedisServer, KeysPagedByTypeWithPatternsSortingAndTtl) {
    for (const char* key : {"user_b", "user_a", "userXa", "user*", "admin"}) cli({"SET", key, std::string("v-") + key});
    cli({"EXPIRE", "user_a", "500"});
    cli({"RPUSH", "list1", "x", "y"});
    cli({"SADD", "set1", "b", "a"});
    cli({"ZADD", "z1", "2.5", "m2", "1", "m1"});
    cli({"HSET", "h1", "b", "2", "a", "1"});
    auto page = [&](const std::string& table, std::uint32_t limit, std::uint32_t offset,
                    std::vector<FilterCondition> filters = {}) {
        return driver_->get_rows("2", table, limit, offset, filters).rows_json();
    };
    const QueryResult all = driver_->get_rows("2", "string", 100, 0, {});
    EXPECT_EQ(columns_of(all), "key:String* value:String? ttl:Integer ");
    EXPECT_EQ(all.rows().size(), 5u);
    EXPECT_EQ(page("string", 2, 1), R"([["user*","v-user*",-1],["userXa","v-userXa",-1]])");
    const Json first = Json::parse(page("string", 1, 2, {{"AND", "key", "like", "user_%"}}));
    EXPECT_EQ(first[0][0], "user_a");
    EXPECT_GT(first[0][2].get<int>(), 0);
    EXPECT_EQ(page("string", 10, 0, {{"AND", "key", "like", "user*%"}}), R"([["user*","v-user*",-1]])");
    EXPECT_EQ(page("string", 10, 0, {{"AND", "key", "eq", "user*"}}), R"([["user*","v-user*",-1]])");
    EXPECT_EQ(page("string", 0, 0), "[]");
    EXPECT_EQ(page("string", 10, 5), "[]");
    EXPECT_EQ(page("list", 10, 0), R"([["list1","[\"x\",\"y\"]",-1]])");
    EXPECT_EQ(page("set", 10, 0), R"([["set1","[\"a\",\"b\"]",-1]])");
    EXPECT_EQ(page("zset", 10, 0),
              R"([["z1","[{\"member\":\"m1\",\"score\":1.0},{\"member\":\"m2\",\"score\":2.5}]",-1]])");
    EXPECT_EQ(page("hash", 10, 0), R"([["h1","{\"b\":\"2\",\"a\":\"1\"}",-1]])");
    EXPECT_EQ(page("stream", 10, 0), "[]");
    const auto tables = driver_->list_tables("2");
    ASSERT_EQ(tables.size(), 5u);
    EXPECT_EQ(tables[4].name, "zset");
    EXPECT_EQ(tables[4].table_type, "key_type");
}

TEST_F(RedisServer, ListTablesFindsATypeInALargeKeyspace) {
    std::vector<std::string> args{"MSET"};
    for (int i = 0; i < 3000; ++i) {
        args.push_back("s" + std::to_string(i));
        args.push_back("v");
    }
    cli(args);
    cli({"RPUSH", "the-only-list", "x"});
    std::vector<std::string> names;
    for (const auto& table : driver_->list_tables("2")) names.push_back(table.name);
    EXPECT_EQ(names, (std::vector<std::string>{"string", "list"}));
}

TEST_F(RedisServer, EditsPerType) {
    driver_->insert_row("2", "string", Json{{"key", "s k\r\n\"q\""}, {"value", "plain {\"not\":\"json\"}"}});
    EXPECT_EQ(cli({"GET", "s k\r\n\"q\""}), "plain {\"not\":\"json\"}");
    driver_->insert_row("2", "list", Json{{"key", "l"}, {"value", "a"}});
    driver_->insert_row("2", "list", Json{{"key", "l5"}, {"value", 5}});
    EXPECT_EQ(cli({"LRANGE", "l", "0", "-1"}), "a");
    EXPECT_EQ(cli({"LRANGE", "l5", "0", "-1"}), "5");
    driver_->insert_row("2", "hash", Json{{"key", "h"}, {"value", {{"f", "1"}, {"g", true}}}});
    EXPECT_EQ(cli({"HGETALL", "h"}), "f\n1\ng\ntrue");
    driver_->insert_row("2", "zset", Json{{"key", "z"}, {"value", {{"member", "m"}, {"score", 2}}}});
    EXPECT_EQ(cli({"ZRANGE", "z", "0", "-1", "WITHSCORES"}), "m\n2");
    driver_->insert_row("2", "set", Json{{"key", "st"}, {"value", "x"}});

    struct Update {
        std::string table, key;
        Json value;
        std::vector<std::string> check;
        std::string expected;
    };
    const std::vector<Update> updates = {
        {"string", "s k\r\n\"q\"", nullptr, {"GET", "s k\r\n\"q\""}, "null"},
        {"string", "s k\r\n\"q\"", "[\"a\"]", {"GET", "s k\r\n\"q\""}, "[\"a\"]"},
        {"list", "l", "[\"x\",\"y\",\"z\"]", {"LRANGE", "l", "0", "-1"}, "x\ny\nz"},
        {"list", "l", Json::array({"p", "q"}), {"LRANGE", "l", "0", "-1"}, "p\nq"},
        {"set", "st", "[\"b\",\"a\"]", {"SORT", "st", "ALPHA"}, "a\nb"},
        {"zset",
         "z",
         R"([{"member":"a","score":1.5},{"member":"b","score":-2}])",
         {"ZRANGE", "z", "0", "-1", "WITHSCORES"},
         "b\n-2\na\n1.5"},
        {"hash", "h", R"({"x":"1","y":"2"})", {"HGETALL", "h"}, "x\n1\ny\n2"},
    };
    for (const auto& u : updates) {
        driver_->update_row("2", u.table, Json{{"key", u.key}}, Json{{"value", u.value}});
        EXPECT_EQ(cli(u.check), u.expected) << u.table << " " << u.value.dump();
    }
    driver_->delete_row("2", "list", Json{{"key", "l"}});
    EXPECT_EQ(cli({"EXISTS", "l"}), "0");
}

// An edit whose value has no elements would delete the key, and a delete
// whose key is gone or now holds another type would answer ok for a row that
// is not there: each is refused, and redis-cli finds every key as it was.
TEST_F(RedisServer, EditsThatWouldDeleteAndDeletesThatMissAreRefused) {
    cli({"HSET", "h", "f", "keep"});
    cli({"RPUSH", "l", "keep"});
    cli({"SADD", "st", "keep"});
    cli({"ZADD", "z", "1", "keep"});
    const std::string no_field =
        "Invalid input: A hash edit needs at least one field: the value {} would delete the key (delete the row for "
        "that); nothing was written";
    const auto no_element = [](const std::string& type) {
        return "Invalid input: A " + type +
               " edit needs at least one element: the value [] would delete the key (delete the row for that); "
               "nothing was written";
    };
    struct Case {
        std::function<void()> operation;
        std::string refusal;
    };
    const auto update = [&](const std::string& table, const std::string& key, Json value) {
        return [this, table, key, value] {
            driver_->update_row("2", table, Json{{"key", key}}, Json{{"value", value}});
        };
    };
    const auto remove = [&](const std::string& table, const std::string& key) {
        return [this, table, key] { driver_->delete_row("2", table, Json{{"key", key}}); };
    };
    const std::vector<Case> cases = {
        {update("hash", "h", Json::object()), no_field},
        {update("hash", "h", "{}"), no_field},
        {update("list", "l", Json::array()), no_element("list")},
        {update("set", "st", "[]"), no_element("set")},
        {update("zset", "z", Json::array()), no_element("sorted set")},
        {remove("list", "never-there"),
         "Invalid input: The key no longer exists (another client deleted it); nothing was deleted: never-there"},
        {remove("string", "l"),
         "Invalid input: The key now holds a list, not a string (another client replaced it); it was left unchanged: "
         "l"},
        {remove("hash", "z"),
         "Invalid input: The key now holds a zset, not a hash (another client replaced it); it was left unchanged: z"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.operation), c.refusal);
    EXPECT_EQ(cli({"HGETALL", "h"}), "f\nkeep");
    EXPECT_EQ(cli({"LRANGE", "l", "0", "-1"}), "keep");
    EXPECT_EQ(cli({"SMEMBERS", "st"}), "keep");
    EXPECT_EQ(cli({"ZRANGE", "z", "0", "-1"}), "keep");
    remove("zset", "z")();
    EXPECT_EQ(cli({"EXISTS", "z"}), "0");
}

TEST_F(RedisServer, RefusalsLeaveKeysAsTheyWere) {
    cli({"RPUSH", "l", "keep"});
    cli({"HSET", "h", "f", "keep"});
    cli({"ZADD", "z", "1", "keep"});
    cli({"SET", "s", "keep"});
    cli({"SADD", "st", "keep"});
    struct Case {
        std::function<void()> operation;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[&] {
             driver_->update_row("2", "list", Json{{"key", "l"}}, Json{{"value", "not json"}});
         },
         "Invalid input: List value must be a JSON array of strings"},
        {[&] {
             driver_->update_row("2", "set", Json{{"key", "st"}}, Json{{"value", Json::array({1})}});
         },
         "Invalid input: Set value must be a JSON array of strings"},
        {[&] {
             driver_->update_row("2", "hash", Json{{"key", "h"}}, Json{{"value", "text"}});
         },
         "Invalid input: Hash value must be a JSON object"},
        {[&] {
             driver_->update_row("2", "hash", Json{{"key", "h"}}, Json{{"value", {{"f", 1}}}});
         },
         "Invalid input: Hash field values must be strings"},
        {[&] {
             driver_->update_row("2", "zset", Json{{"key", "z"}}, Json{{"value", R"([{"member":"a","score":"1"}])"}});
         },
         "Invalid input: Sorted set value must be a JSON array of objects with a text \"member\" and a numeric "
         "\"score\""},
        {[&] {
             driver_->update_row("2", "String", Json{{"key", "s"}}, Json{{"value", "x"}});
         },
         "Invalid input: Unsupported key type: String"},
        {[&] {
             driver_->insert_row("2", "stream", Json{{"key", "s"}, {"value", "x"}});
         },
         "Invalid input: Unsupported key type: stream"},
        {[&] {
             driver_->update_row("2", "list", Json{{"key", "l"}}, Json{{"ttl", 5}});
         },
         "Invalid input: Missing 'value' in data"},
        {[&] {
             driver_->update_row("2", "list", Json("l"), Json{{"value", "x"}});
         },
         "Invalid input: Expected JSON object for primary key"},
        {[&] {
             driver_->update_row("2", "list", Json{{"key", "l"}}, nullptr);
         },
         "Invalid input: Expected JSON object for data"},
        {[&] {
             driver_->delete_row("2", "list", Json{{"id", "l"}});
         },
         "Invalid input: Missing 'key' in primary key"},
        {[&] {
             driver_->delete_row("2", "string", Json{{"key", "k\xEF\xBF\xBD"}});
         },
         "Invalid input: The key name holds U+FFFD in place of bytes that are not valid UTF-8, so it cannot be "
         "addressed here without reaching another key: k\xEF\xBF\xBD"},
        {[&] {
             driver_->insert_row("2", "string", Json{{"key", "l"}, {"value", "x"}});
         },
         "Invalid input: A key with this name already exists: l"},
        {[&] {
             driver_->insert_row("2", "list", Json{{"key", 5}, {"value", "x"}});
         },
         "Invalid input: Missing 'key' field"},
        {[&] {
             driver_->insert_row("2", "list", Json{{"key", "l"}});
         },
         "Invalid input: Missing 'value' field"},
        {[&] { driver_->insert_row("2", "list", Json::array()); }, "Invalid input: Expected JSON object"},
        {[&] {
             driver_->insert_row("2", "list", Json{{"key", "h"}, {"value", "x"}});
         },
         "Invalid input: A key with this name already exists: h"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.operation), c.text);
    EXPECT_EQ(cli({"LRANGE", "l", "0", "-1"}), "keep");
    EXPECT_EQ(cli({"HGETALL", "h"}), "f\nkeep");
    EXPECT_EQ(cli({"ZRANGE", "z", "0", "-1"}), "keep");
    EXPECT_EQ(cli({"TYPE", "l"}), "list");
    EXPECT_EQ(cli({"SMEMBERS", "st"}), "keep");
}

// An insert of any type onto a key of any type is refused and leaves the key
// as it was, its expiry too.
TEST_F(RedisServer, InsertsNeverTouchAnExistingKey) {
    struct Existing {
        std::vector<std::string> fill, read;
        std::string shown;
    };
    const std::vector<Existing> existing = {
        {{"SET", "k", "keep"}, {"GET", "k"}, "keep"},
        {{"HSET", "k", "keep", "1"}, {"HGETALL", "k"}, "keep\n1"},
        {{"RPUSH", "k", "keep"}, {"LRANGE", "k", "0", "-1"}, "keep"},
        {{"SADD", "k", "keep"}, {"SMEMBERS", "k"}, "keep"},
        {{"ZADD", "k", "1", "keep"}, {"ZRANGE", "k", "0", "-1", "WITHSCORES"}, "keep\n1"},
    };
    const std::vector<std::pair<std::string, Json>> inserts = {
        {"string", "OVERWRITTEN"}, {"hash", {{"keep", "OVERWRITTEN"}}},          {"list", "OVERWRITTEN"},
        {"set", "OVERWRITTEN"},    {"zset", {{"member", "keep"}, {"score", 9}}},
    };
    for (const auto& key : existing) {
        for (const auto& insert : inserts) {
            const std::string& table = insert.first;
            const Json& value = insert.second;
            cli({"DEL", "k"});
            cli(key.fill);
            cli({"EXPIRE", "k", "1000"});
            EXPECT_EQ(failure_text([&] {
                          driver_->insert_row("2", table, Json{{"key", "k"}, {"value", value}});
                      }),
                      "Invalid input: A key with this name already exists: k")
                << key.fill[0] << " then " << table;
            EXPECT_EQ(cli(key.read) + "|" + ttl_of("k"), key.shown + "|1000") << key.fill[0] << " then " << table;
        }
    }
}

// Data the key tables cannot write is refused whole: nothing is written.
TEST_F(RedisServer, InsertsAndEditsThatWouldWriteLessThanAsked) {
    const std::string ttl =
        "Invalid input: The ttl column is shown only: an insert or edit cannot set a key's expiry (run EXPIRE in "
        "the console instead); nothing was written";
    const std::string no_field = "Invalid input: A hash insert needs at least one field: the value {} writes nothing";
    struct Case {
        std::function<void()> write;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {[&] {
             driver_->insert_row("2", "hash", Json{{"key", "new"}, {"value", Json::object()}});
         },
         no_field},
        {[&] {
             driver_->insert_row("2", "hash", Json{{"key", "new"}, {"value", "{}"}});
         },
         no_field},
        {[&] {
             driver_->insert_row("2", "string", Json{{"key", "new"}, {"value", "v"}, {"ttl", 60}});
         },
         ttl},
        {[&] {
             driver_->insert_row("2", "zset",
                                 Json{{"key", "new"}, {"value", R"({"member":"m","score":1})"}, {"ttl", nullptr}});
         },
         ttl},
        {[&] {
             driver_->update_row("2", "string", Json{{"key", "s"}}, Json{{"value", "changed"}, {"ttl", 60}});
         },
         ttl},
        {[&] {
             driver_->update_row("2", "list", Json{{"key", "l"}}, Json{{"value", R"(["changed"])"}, {"ttl", -1}});
         },
         ttl},
    };
    cli({"SET", "s", "keep", "EX", "1000"});
    cli({"RPUSH", "l", "keep"});
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.write), c.refusal);
    EXPECT_EQ(cli({"EXISTS", "new"}), "0");
    EXPECT_EQ(cli({"GET", "s"}) + "|" + ttl_of("s"), "keep|1000");
    EXPECT_EQ(cli({"LRANGE", "l", "0", "-1"}) + "|" + cli({"TTL", "l"}), "keep|-1");
}

// Console lines beside redis-cli's own reading of the same typed line: both
// store the same words, or both refuse the line and store nothing.
TEST_F(RedisServer, ConsoleReadsLinesAsRedisCliDoes) {
    struct Case {
        std::string line;
        std::vector<std::string> read;
        std::string stored;
        bool refused;
    };
    const std::vector<Case> cases = {
        {R"(SET k 'it\'s')", {"GET", "k"}, "it's", false},
        {R"(SET k "unterminated)", {"EXISTS", "k"}, "0", true},
        {R"(SET k "a"b)", {"EXISTS", "k"}, "0", true},
        {R"(SET k a\"b)", {"EXISTS", "k"}, "0", true},
        {R"(SET k 'a'"b")", {"EXISTS", "k"}, "0", true},
        {"RPUSH k 'a\\b' \"\\x41\\x4\\\"\" '' \"x y\"\t'z'\v",
         {"LRANGE", "k", "0", "-1"},
         "a\\b\nAx4\"\n\nx y\nz",
         false},
        {"RPUSH k a\vb", {"LRANGE", "k", "0", "-1"}, "a\vb", false},
    };
    for (const auto& c : cases) {
        cli({"DEL", "k"});
        const std::string printed = cli_typed(c.line);
        EXPECT_EQ(printed == "Invalid argument(s)", c.refused) << c.line << ": redis-cli printed " << printed;
        EXPECT_EQ(cli(c.read), c.stored) << c.line << " by redis-cli";
        cli({"DEL", "k"});
        const std::string refusal = failure_text([&] { console(c.line); });
        EXPECT_EQ(refusal.starts_with("Invalid input: Invalid argument(s): "), c.refused) << c.line << ": " << refusal;
        EXPECT_EQ(cli(c.read), c.stored) << c.line << " by the console";
    }
}

// What the page sends for an edit or an insert, and console lines, each read
// back with redis-cli. A TTL of 1000 s still reads 1000 after the edit.
TEST_F(RedisServer, RoundTripsKeepExpiryTypeAndWhatWasTyped) {
    using Commands = std::vector<std::vector<std::string>>;
    struct Case {
        std::string name;
        Commands setup;
        std::function<void()> write;
        std::string error;  // empty: the write succeeds
        Commands check;     // outputs joined by "|"
        std::string expected;
    };
    auto update = [&](const std::string& table, const std::string& key, const std::string& text) {
        return [=, this] { driver_->update_row("2", table, Json{{"key", key}}, Json{{"value", text}}); };
    };
    auto insert = [&](const std::string& table, const std::string& key, const std::string& text) {
        return [=, this] { driver_->insert_row("2", table, Json{{"key", key}, {"value", text}}); };
    };
    auto line = [&](const std::string& text) { return [=, this] { console(text); }; };
    const std::string zset_needs =
        "Invalid input: A sorted set insert needs an object with a text \"member\" and a numeric \"score\", or a "
        "JSON array of such objects";
    const std::vector<Case> cases = {
        {"string keeps its TTL",
         {{"SET", "k", "old", "EX", "1000"}},
         update("string", "k", "new"),
         "",
         {{"TTL", "k"}, {"GET", "k"}},
         "1000|new"},
        {"hash keeps its TTL",
         {{"HSET", "k", "f", "old"}, {"EXPIRE", "k", "1000"}},
         update("hash", "k", R"({"f":"new"})"),
         "",
         {{"TTL", "k"}, {"HGETALL", "k"}},
         "1000|f\nnew"},
        {"list keeps its TTL",
         {{"RPUSH", "k", "old"}, {"EXPIRE", "k", "1000"}},
         update("list", "k", R"(["a","b"])"),
         "",
         {{"TTL", "k"}, {"LRANGE", "k", "0", "-1"}},
         "1000|a\nb"},
        {"set keeps its TTL",
         {{"SADD", "k", "old"}, {"EXPIRE", "k", "1000"}},
         update("set", "k", R"(["a"])"),
         "",
         {{"TTL", "k"}, {"SMEMBERS", "k"}},
         "1000|a"},
        {"zset keeps its TTL",
         {{"ZADD", "k", "1", "old"}, {"EXPIRE", "k", "1000"}},
         update("zset", "k", R"([{"member":"m","score":2.5}])"),
         "",
         {{"TTL", "k"}, {"ZRANGE", "k", "0", "-1", "WITHSCORES"}},
         "1000|m\n2.5"},
        {"a key without TTL keeps none",
         {{"RPUSH", "k", "old"}},
         update("list", "k", R"(["a"])"),
         "",
         {{"TTL", "k"}},
         "-1"},
        {"zset insert reads the grid's text",
         {},
         insert("zset", "k", R"([{"member":"m1","score":1.0},{"member":"m2","score":-2.5}])"),
         "",
         {{"ZRANGE", "k", "0", "-1", "WITHSCORES"}},
         "m2\n-2.5\nm1\n1"},
        {"zset insert reads one entry's text",
         {},
         insert("zset", "k", R"({"member":"m","score":3})"),
         "",
         {{"ZRANGE", "k", "0", "-1", "WITHSCORES"}},
         "m\n3"},
        {"zset insert of plain text is refused", {}, insert("zset", "k", "m"), zset_needs, {{"EXISTS", "k"}}, "0"},
        {"zset insert of a text score is refused",
         {},
         insert("zset", "k", R"({"member":"m","score":"1"})"),
         zset_needs,
         {{"EXISTS", "k"}},
         "0"},
        {"hash insert reads a JSON object's text",
         {},
         insert("hash", "k", R"({"f":"1","g":"two"})"),
         "",
         {{"HGETALL", "k"}},
         "f\n1\ng\ntwo"},
        {"hash insert of plain text is refused",
         {},
         insert("hash", "k", "f"),
         "Invalid input: Hash value must be a JSON object",
         {{"EXISTS", "k"}},
         "0"},
        {"a key replaced by another type is not overwritten",
         {{"SET", "k", "now a string"}},
         update("list", "k", R"(["a"])"),
         "Invalid input: The key now holds a string, not a list (another client replaced it); it was left "
         "unchanged: k",
         {{"TYPE", "k"}, {"GET", "k"}},
         "string|now a string"},
        {"a string key replaced by a hash is not overwritten",
         {{"HSET", "k", "f", "v"}},
         update("string", "k", "text"),
         "Invalid input: The key now holds a hash, not a string (another client replaced it); it was left "
         "unchanged: k",
         {{"TYPE", "k"}, {"HGETALL", "k"}},
         "hash|f\nv"},
        {"a deleted key is not written again",
         {},
         update("string", "k", "text"),
         "Invalid input: The key no longer exists (another client deleted it); nothing was written: k",
         {{"EXISTS", "k"}},
         "0"},
        {"console: escaped quotes inside double quotes",
         {},
         line(R"(SET k "a b \"c\"")"),
         "",
         {{"GET", "k"}},
         R"(a b "c")"},
        {"console: backslash, tab, line feed and hex escapes",
         {},
         line(R"(SET k "\\ \t \n \x41\x7a \q \x4")"),
         "",
         {{"GET", "k"}},
         "\\ \t \n Az q x4"},
        {"console: single quotes keep backslashes", {}, line(R"(SET k 'a\n"b')"), "", {{"GET", "k"}}, R"(a\n"b)"},
        {"console: an empty quoted word is an argument",
         {},
         line(R"(SET k "")"),
         "",
         {{"EXISTS", "k"}, {"STRLEN", "k"}},
         "1|0"},
        {"console: empty words among others", {}, line(R"(RPUSH k '' a "")"), "", {{"LLEN", "k"}}, "3"},
    };
    for (const auto& c : cases) {
        cli({"DEL", "k"});
        for (const auto& command : c.setup) cli(command);
        const std::string text = failure_text(c.write);
        EXPECT_EQ(text, c.error.empty() ? "<no error>" : c.error) << c.name;
        std::string read;
        for (const auto& command : c.check) {
            const bool ttl = command.size() == 2 && command[0] == "TTL";
            read += (read.empty() ? "" : "|") + (ttl ? ttl_of(command[1]) : cli(command));
        }
        EXPECT_EQ(read, c.expected) << c.name;
    }
}

TEST_F(RedisServer, DatabasesAndConnectionFailures) {
    EXPECT_EQ(driver_->list_databases(), (std::vector<std::string>{"0", "1", "2", "3"}));
    driver_->test_connection();
    const auto noconfig = RedisDriver::create(config_for(env("OSTREL_TEST_REDIS_NOCONFIG_PORT"), "", ""));
    EXPECT_EQ(noconfig->list_databases().size(), 16u);

    // Each cause is told once; a server that answered in plain is not
    // blamed on TLS.
    auto wrong = main_config();
    wrong.password = "wrong-password";
    auto far = main_config();
    far.database = "20";
    const std::string closed_port = std::to_string(ostrel_test::unused_loopback_port());
    const std::vector<std::pair<ConnectionConfig, std::string>> failures = {
        {wrong,
         "Database error: Redis connection failed: WRONGPASS invalid username-password pair or user is disabled."},
        {far, "Database error: Redis connection failed: ERR DB index is out of range"},
        {config_for(closed_port, "", ""), "Database error: Redis connection failed: could not connect to 127.0.0.1:" +
                                              closed_port + ": Connection refused"},
    };
    for (const auto& failure : failures)
        EXPECT_EQ(failure_text([&] { RedisDriver::create(failure.first)->test_connection(); }), failure.second);
    EXPECT_EQ(RedisDriver::create(far)->list_databases().size(), 4u);
}

TEST_F(RedisServer, TlsOnlyServer) {
    const std::string port = env("OSTREL_TEST_REDIS_TLS_PORT");
    const std::string user = env("OSTREL_TEST_REDIS_USER");
    const std::string password = env("OSTREL_TEST_REDIS_PASSWORD");
    // Host and port: the plain probe finds no plain server, TLS follows.
    const auto direct = RedisDriver::create(config_for(port, user, password));
    direct->test_connection();
    EXPECT_EQ(direct->execute_query("set tls-key v", std::string("1")).rows_json(), R"([["OK"]])");

    auto with_string = config_for("1", "", "");
    with_string.connection_string = "rediss://" + user + ":" + password + "@localhost:" + port + "/9";
    with_string.database = "1";
    EXPECT_EQ(RedisDriver::create(with_string)->execute_query("get tls-key", std::nullopt).rows_json(), R"([["v"]])");

    // redis: is plain only, so the password never goes to the TLS port.
    with_string.connection_string = "redis://" + user + ":" + password + "@127.0.0.1:" + port;
    const std::string plain = failure_text([&] { RedisDriver::create(with_string)->test_connection(); });
    EXPECT_EQ(plain.rfind("Database error: Redis connection failed: ", 0), 0u) << plain;
    EXPECT_EQ(plain.find("TLS (rediss://)"), std::string::npos) << plain;

    // A certificate that is not trusted fails the TLS attempt.
    setenv("SSL_CERT_FILE", "/dev/null", 1);
    const std::string untrusted = failure_text([&] { direct->test_connection(); });
    EXPECT_NE(untrusted.find("certificate verify failed"), std::string::npos) << untrusted;
    EXPECT_NE(untrusted.find("Plain (redis://): the server does not answer without TLS. TLS (rediss://): "),
              std::string::npos)
        << untrusted;
    EXPECT_EQ(untrusted.find(password), std::string::npos);
}

// ---- values the grid cannot show -------------------------------------------------------

// Each key holds one readable element and one byte 0xFF (a Lua "\255"): the
// grid shows the placeholder, an update is refused whatever it writes, and
// the key stays whole until it is deleted.
TEST_F(RedisServer, BinaryValuesAreShownAsSuchAndNotRewritten) {
    struct Case {
        std::string table, fill, size, rewrite, add;
    };
    const std::vector<Case> cases = {
        {"string", "redis.call('SET', KEYS[1], 'ok\\255')", "STRLEN", R"("ok")", R"("ok and more")"},
        {"list", "redis.call('RPUSH', KEYS[1], 'ok', '\\255')", "LLEN", "[]", R"(["ok","new"])"},
        {"set", "redis.call('SADD', KEYS[1], 'ok', '\\255')", "SCARD", "[]", R"(["ok","new"])"},
        {"hash", "redis.call('HSET', KEYS[1], 'f', 'ok', 'g', '\\255')", "HLEN", "{}", R"({"f":"ok","n":"new"})"},
        {"hash", "redis.call('HSET', KEYS[1], 'f', 'ok', '\\255', 'v')", "HLEN", "{}", R"({"f":"ok"})"},
        {"zset", "redis.call('ZADD', KEYS[1], 1, 'ok', 2, '\\255')", "ZCARD", "[]",
         R"([{"member":"ok","score":1},{"member":"new","score":3}])"},
    };
    const std::string shown = ostrel_lib::db::redis::kBinaryValueText;
    for (const auto& c : cases) {
        const std::string key = "bin-" + c.table;
        cli({"DEL", key});
        cli({"EVAL", c.fill, "1", key});
        const std::string size = cli({c.size, key});
        const std::vector<FilterCondition> only{{"and", "key", "eq", key}};
        EXPECT_EQ(driver_->get_rows("2", c.table, 10, 0, only).rows_json(), "[[\"" + key + "\",\"" + shown + "\",-1]]")
            << key;
        for (const std::string& value : {c.rewrite, c.add, "\"" + shown + "\""}) {
            const std::string text = failure_text([&] {
                driver_->update_row("2", c.table, Json{{"key", key}}, Json{{"value", Json::parse(value)}});
            });
            EXPECT_NE(text.find("binary data"), std::string::npos) << key << " " << value << ": " << text;
            EXPECT_EQ(cli({c.size, key}), size) << key << " after " << value;
        }
        driver_->delete_row("2", c.table, Json{{"key", key}});
        EXPECT_EQ(cli({"EXISTS", key}), "0") << key;
    }
    // A readable key of the same types is still rewritten.
    cli({"RPUSH", "readable", "a"});
    driver_->update_row("2", "list", Json{{"key", "readable"}}, Json{{"value", R"(["b","c"])"}});
    EXPECT_EQ(cli({"LRANGE", "readable", "0", "-1"}), "b\nc");
}

// ---- the reply budget --------------------------------------------------------------------

// A console reply is counted by what it will hold in memory while it is read,
// element by element, so every shape past the budget is refused with the
// budget's text: many small integers, one large value, arrays nested in
// arrays. The same shapes a tenth of the size are answered.
TEST_F(RedisServer, ConsoleRepliesPastTheBudgetAreRefusedWhateverTheirShape) {
    WaitLimits limits;
    limits.reply_bytes = 1024 * 1024;
    const auto budgeted = RedisDriver::create(main_config(), limits);
    // The server builds the values itself; each shape's size is its argument.
    const std::string integers = "local t = {} for i = 1, tonumber(ARGV[1]) do t[i] = i end return t";
    const std::string nested = "local t = {} for i = 1, tonumber(ARGV[1]) do t[i] = {i, {'a', {i}}} end return t";
    const std::string repeated = "return redis.call('SET', KEYS[1], string.rep('v', tonumber(ARGV[1])))";
    cli({"EVAL", repeated, "1", "large", std::to_string(600 * 1024)});
    cli({"EVAL", repeated, "1", "small", std::to_string(60 * 1024)});
    struct Case {
        const char* name;
        std::string past, within;
    };
    const auto eval = [](const std::string& script, int size) {
        return "EVAL \"" + script + "\" 0 " + std::to_string(size);
    };
    const std::vector<Case> cases = {
        {"many small integers", eval(integers, 10'000), eval(integers, 1'000)},
        {"one large value", "GET large", "GET small"},
        {"nested arrays", eval(nested, 2'000), eval(nested, 200)},
    };
    const std::string too_large = std::string("Database error: ") + ostrel_lib::db::results::kReplyTooLargeText;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_text([&] { budgeted->execute_query(c.past, std::string("2")); }), too_large);
        EXPECT_NO_THROW(budgeted->execute_query(c.within, std::string("2")));
    }
    EXPECT_EQ(budgeted->execute_query(eval(nested, 1), std::string("2")).rows_json(), R"([[[1,["a",[1]]]]])");
}

// ---- bounded waits ----------------------------------------------------------------------

WaitLimits short_limits() {
    WaitLimits limits;
    limits.connect = 1s;
    limits.reply = 1s;
    return limits;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A server that takes the connection and never answers: every way of
// connecting gives up at the connect limit with the time-out text.
TEST_F(RedisServer, ConnectingToASilentServerEnds) {
    ostrel_test::SilentServer silent;
    const std::string port = std::to_string(silent.port());
    auto by_host = config_for(port, "", "");
    auto plain = by_host;
    plain.connection_string = "redis://u:secret@127.0.0.1:" + port;
    auto tls = by_host;
    tls.connection_string = "rediss://u:secret@127.0.0.1:" + port;
    for (const auto& config : {by_host, plain, tls}) {
        const auto started = Clock::now();
        const std::string text = failure_text([&] { RedisDriver::create(config, short_limits())->test_connection(); });
        EXPECT_LT(seconds_since(started), 10.0) << text;
        EXPECT_NE(text.find(ostrel_lib::db::pool::kConnectTimeoutText), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
}

// A TLS hello to a plain server leaves it waiting for a line end.
TEST_F(RedisServer, TlsToAPlainServerFailsFast) {
    auto config = config_for("1", "", "");
    config.connection_string = "rediss://" + env("OSTREL_TEST_REDIS_USER") + ":" + env("OSTREL_TEST_REDIS_PASSWORD") +
                               "@127.0.0.1:" + env("OSTREL_TEST_REDIS_PORT");
    WaitLimits limits;
    limits.connect = 2s;
    const auto started = Clock::now();
    const std::string text = failure_text([&] { RedisDriver::create(config, limits)->test_connection(); });
    EXPECT_LT(seconds_since(started), 10.0) << text;
    EXPECT_EQ(text.rfind("Database error: Redis connection failed: ", 0), 0u) << text;
    EXPECT_EQ(text.find(env("OSTREL_TEST_REDIS_PASSWORD")), std::string::npos);
}

// A plain server whose first answer breaks off, or is not the protocol at
// all, is reported as such at once: a TLS hello would only wait out the
// connect limit on it.
TEST_F(RedisServer, ABrokenPlainAnswerIsReportedAtOnceNotAsTls) {
    const auto port = static_cast<std::uint16_t>(std::stoi(env("OSTREL_TEST_REDIS_PORT")));
    struct Case {
        const char* fault;
        std::function<void(ostrel_test::StallProxy&)> apply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"reset after one byte", [](auto& proxy) { proxy.reset_replies_after(1); },
         "Database error: Redis connection failed: could not read from the server: Connection reset by peer"},
        {"first byte flipped", [](auto& proxy) { proxy.garble_first_reply_byte(); },
         "Database error: Redis connection failed: protocol error: unexpected byte in reply: 119 (\"w\")"},
    };
    for (const auto& c : cases) {
        ostrel_test::StallProxy proxy("127.0.0.1", port);
        c.apply(proxy);
        const auto driver = RedisDriver::create(
            config_for(std::to_string(proxy.port()), env("OSTREL_TEST_REDIS_USER"), env("OSTREL_TEST_REDIS_PASSWORD")));
        ASSERT_GE(driver->limits().connect, 15s);
        const auto started = Clock::now();
        const std::string text = failure_text([&] { driver->test_connection(); });
        EXPECT_LT(seconds_since(started), 2.0) << c.fault;
        EXPECT_EQ(text, c.expected) << c.fault;
    }
}

// A session whose server stops answering fails at the reply limit and is
// not used again; once the server answers again, new work succeeds.
TEST_F(RedisServer, AStalledServerFailsTheOperationNotForever) {
    ostrel_test::StallProxy proxy("127.0.0.1", static_cast<std::uint16_t>(std::stoi(env("OSTREL_TEST_REDIS_PORT"))));
    cli({"SET", "s1", "v"});
    const auto driver = RedisDriver::create(
        config_for(std::to_string(proxy.port()), env("OSTREL_TEST_REDIS_USER"), env("OSTREL_TEST_REDIS_PASSWORD")),
        short_limits());
    EXPECT_EQ(driver->get_rows("2", "string", 10, 0, {}).rows_json(), R"([["s1","v",-1]])");

    auto url = ostrel_lib::db::redis::parse_url(driver->build_url("redis", 2));
    auto session =
        ostrel_lib::db::redis::RedisConnection::open(url, ostrel_lib::db::redis::Probe::None, Clock::now() + 5s, 1s);
    proxy.stall();
    auto started = Clock::now();
    EXPECT_THROW(session->pipeline({{"GET", "s1"}, {"TTL", "s1"}}), ostrel_lib::db::redis::ClientError);
    EXPECT_LT(seconds_since(started), 10.0);
    // A connection that timed out is given up: the next command fails at
    // once with that, not at a limit of its own.
    std::string given_up = "<no error>";
    try {
        session->command({"PING"});
    } catch (const ostrel_lib::db::redis::ClientError& error) {
        given_up = error.what();
        EXPECT_FALSE(error.timed_out);
    }
    EXPECT_EQ(given_up, "the connection was given up after an earlier failure");

    struct Operation {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Operation> operations = {
        {"get_rows", [&] { driver->get_rows("2", "string", 10, 0, {}); }},
        {"list_tables", [&] { driver->list_tables("2"); }},
        {"list_databases", [&] { driver->list_databases(); }},
        {"update_row",
         [&] {
             driver->update_row("2", "string", Json{{"key", "s1"}}, Json{{"value", "w"}});
         }},
    };
    for (const auto& operation : operations) {
        started = Clock::now();
        const std::string text = failure_text(operation.run);
        EXPECT_LT(seconds_since(started), 10.0) << operation.name;
        EXPECT_NE(text.find("timed out"), std::string::npos) << operation.name << ": " << text;
    }
    proxy.resume();
    EXPECT_EQ(driver->get_rows("2", "string", 10, 0, {}).rows_json(), R"([["s1","v",-1]])");
}

// A server that answers a byte at a time holds neither a connect nor an
// operation past its limit: the limits are deadlines, not waits per read.
TEST_F(RedisServer, ATricklingServerEndsConnectsAndOperationsAtTheirDeadlines) {
    ostrel_test::StallProxy proxy("127.0.0.1", static_cast<std::uint16_t>(std::stoi(env("OSTREL_TEST_REDIS_PORT"))));
    const auto through =
        config_for(std::to_string(proxy.port()), env("OSTREL_TEST_REDIS_USER"), env("OSTREL_TEST_REDIS_PASSWORD"));
    // Each reply of the connect comes well within a read's limit, all of
    // them together well past the connect limit.
    proxy.trickle(900ms);
    auto started = Clock::now();
    std::string text = failure_text([&] { RedisDriver::create(through, short_limits())->test_connection(); });
    EXPECT_LT(seconds_since(started), 4.0) << text;
    EXPECT_NE(text.find(ostrel_lib::db::pool::kConnectTimeoutText), std::string::npos) << text;

    // A page whose value takes minutes to arrive ends at the reply limit.
    proxy.resume();
    cli({"SET", "slow", std::string(2000, 'v')});
    WaitLimits limits = short_limits();
    limits.connect = 30s;
    const auto driver = RedisDriver::create(through, limits);
    ASSERT_NO_THROW(driver->test_connection());
    proxy.trickle(20ms);
    started = Clock::now();
    text = failure_text([&] { driver->get_rows("2", "string", 10, 0, {}); });
    EXPECT_LT(seconds_since(started), 10.0) << text;
    EXPECT_NE(text.find(ostrel_lib::db::redis::kReplyTimeoutText), std::string::npos) << text;
}

// A blocking console command waits past the reply limit for its answer.
TEST_F(RedisServer, AFreeQueryWaitsAsLongAsTheServerRunsIt) {
    const auto driver = RedisDriver::create(main_config(), short_limits());
    auto reply = std::async(std::launch::async, [&] { return driver->execute_query("BLPOP waited 0", "2"); });
    EXPECT_EQ(reply.wait_for(2500ms), std::future_status::timeout);
    cli({"RPUSH", "waited", "here"});
    EXPECT_EQ(reply.get().rows_json(), R"([["waited","here"]])");
}

// Closing the connection (its disconnect, or a second connect under its id)
// ends a console command whose connection is still opening on a server that
// stopped answering, at whatever step the opening waits, and refuses the next.
TEST_F(RedisServer, ClosingTheConnectionEndsAFreeQueryStillConnecting) {
    ostrel_test::SilentServer silent;
    ostrel_test::UnreachablePort unreachable;
    ostrel_test::StallProxy stalled("127.0.0.1", static_cast<std::uint16_t>(std::stoi(env("OSTREL_TEST_REDIS_PORT"))));
    stalled.stall();
    const auto at = [](std::uint16_t port, const char* scheme) {
        auto config =
            config_for(std::to_string(port), env("OSTREL_TEST_REDIS_USER"), env("OSTREL_TEST_REDIS_PASSWORD"));
        if (scheme != nullptr)
            config.connection_string = std::string(scheme) + "://u:secret@127.0.0.1:" + std::to_string(port);
        return config;
    };
    struct Case {
        const char* waits_on;
        ConnectionConfig config;
    };
    const std::vector<Case> cases = {
        {"the TCP connect", at(unreachable.port(), nullptr)},
        {"the plain probe", at(silent.port(), nullptr)},
        {"AUTH", at(silent.port(), "redis")},
        {"the TLS handshake", at(silent.port(), "rediss")},
        {"a proxy that holds every byte", at(stalled.port(), nullptr)},
    };
    const std::string closed = std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waits_on);
        // The connect limit stays far beyond the wait below.
        const auto driver = RedisDriver::create(c.config);
        auto answer =
            std::async(std::launch::async, [&] { return failure_text([&] { driver->execute_query("PING", "2"); }); });
        ASSERT_EQ(answer.wait_for(300ms), std::future_status::timeout) << answer.get();
        const auto ended = Clock::now();
        driver->end_running();
        EXPECT_EQ(answer.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(answer.get(), closed) << seconds_since(ended) << " s after the end";
        EXPECT_EQ(failure_text([&] { driver->execute_query("PING", "2"); }), closed);
    }
}

std::string harness_path() {
    std::array<char, 4096> self{};
    const ssize_t size = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string path(self.data(), size > 0 ? static_cast<std::size_t>(size) : 0);
    return path.substr(0, path.rfind('/') + 1) + "ostrel_harness";
}

// End of input ends the harness although a console BLPOP still waits.
TEST_F(RedisServer, HarnessEndsWhileAFreeQueryBlocks) {
    const std::string out = "/tmp/ostrel-redis-harness-" + std::to_string(::getpid()) + ".out";
    const std::string command = "timeout 30 " + harness_path() + " > " + out;
    FILE* harness = popen(command.c_str(), "w");
    ASSERT_NE(harness, nullptr);
    Json config = {{"id", "r"},
                   {"name", "r"},
                   {"driver", "redis"},
                   {"host", "127.0.0.1"},
                   {"port", std::stoi(env("OSTREL_TEST_REDIS_PORT"))},
                   {"username", env("OSTREL_TEST_REDIS_USER")},
                   {"password", env("OSTREL_TEST_REDIS_PASSWORD")}};
    const Json connect = {{"id", 1}, {"cmd", "connect"}, {"args", {{"config", config}}}};
    const Json blpop = {{"id", 2},
                        {"cmd", "execute_query"},
                        {"args", {{"connectionId", "r"}, {"query", "BLPOP never 0"}, {"database", "2"}}}};
    const auto file_text = [&out] {
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(out.c_str(), "r"), std::fclose);
        std::string text;
        std::array<char, 4096> buffer{};
        while (file != nullptr && std::fgets(buffer.data(), buffer.size(), file.get()) != nullptr)
            text += buffer.data();
        return text;
    };
    std::fputs((connect.dump() + "\n").c_str(), harness);
    std::fflush(harness);
    for (int i = 0; i < 200 && file_text().empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(file_text().rfind(R"({"id":1,"ok":true)", 0), 0u) << file_text();
    std::fputs((blpop.dump() + "\n").c_str(), harness);
    std::fflush(harness);
    for (int i = 0; i < 100 && cli({"CLIENT", "LIST"}).find("cmd=blpop") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(cli({"CLIENT", "LIST"}).find("cmd=blpop"), std::string::npos) << "the BLPOP never started";
    const auto started = Clock::now();
    const int status = pclose(harness);
    EXPECT_LT(seconds_since(started), 10.0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(file_text().find(R"("id":2)"), std::string::npos) << "the BLPOP cannot have been answered";
    std::remove(out.c_str());
}

// ---- the scripted server -----------------------------------------------------------------

class ScriptedServer : public testing::Test {
protected:
    std::shared_ptr<RedisDriver> as(const std::string& user) {
        if (env("OSTREL_TEST_RESP_SCRIPT_PORT").empty()) ADD_FAILURE() << "OSTREL_TEST_RESP_SCRIPT_PORT is not set";
        auto config = config_for(env("OSTREL_TEST_RESP_SCRIPT_PORT"), user, "pw");
        config.connection_string = "redis://" + user + ":pw@127.0.0.1:" + env("OSTREL_TEST_RESP_SCRIPT_PORT");
        return RedisDriver::create(config);
    }
    static std::string result_of(const std::shared_ptr<RedisDriver>& driver, const std::string& line) {
        try {
            const QueryResult result = driver->execute_query(line, std::nullopt);
            return result.columns[0].name + " " + result.rows_json();
        } catch (const AppError& error) {
            return error.display();
        }
    }
};

TEST_F(ScriptedServer, ReplyKindsOfTheNewerProtocol) {
    const auto driver = as("plain");
    struct Case {
        std::string line, shown;
    };
    const std::vector<Case> cases = {
        {"DOUBLE", R"x(result [["double(1.5)"]])x"},
        {"ATTRIBUTE",
         R"x(result [["attribute(data: simple-string(\"value\"), attributes: [(simple-string(\"ttl\"), int(3600))])"]])x"},
        {"PUSH", R"x(result [["push(\"message\", [bulk-string('\"news\"'), bulk-string('\"hi\"')])"]])x"},
        {"BOOLEAN", R"x(result [["boolean(true)"]])x"},
        {"VERBATIM", R"x(result [["verbatim-string(\"txt\",\"hello\")"]])x"},
        {"SETREPLY", R"x(result [["set([bulk-string('\"a\"'), int(1)])"]])x"},
        {"BADBYTES", "result [[\"a\xEF\xBF\xBD"
                     "b\"]]"},
        {"NESTEDERROR", "Database error: Redis error: ERR inner failure"},
        {"GARBAGE", "Database error: Redis error: protocol error: unexpected byte in reply: 63 (\"?\")"},
        {"DEEP", "Database error: Redis error: protocol error: reply nested too deeply"},
        // Refused at its length, before a byte of it is read.
        {"HUGE", std::string("Database error: ") + ostrel_lib::db::results::kReplyTooLargeText},
    };
    for (const auto& c : cases) EXPECT_EQ(result_of(driver, c.line), c.shown) << c.line;
}

TEST_F(ScriptedServer, CountsPingsAndScans) {
    EXPECT_EQ(as("count300")->list_databases().size(), 16u);
    EXPECT_TRUE(as("count0")->list_databases().empty());
    EXPECT_EQ(as("countsimple")->list_databases().size(), 16u);
    EXPECT_EQ(as("countmap")->list_databases().size(), 7u);
    EXPECT_EQ(as("configerror")->list_databases().size(), 16u);
    try {
        as("lowerpong")->test_connection();
        ADD_FAILURE();
    } catch (const AppError& error) {
        EXPECT_EQ(error.display(), "Database error: Unexpected PING response: pong");
    }
    // Duplicates shown once; a name that is not UTF-8 shown with U+FFFD.
    EXPECT_EQ(as("dups")->get_rows("0", "string", 10, 0, {}).rows_json(),
              "[[\"k1\",\"v\",-1],[\"k2\",\"v\",-1],[\"k\xEF\xBF\xBD\",\"v\",-1]]");
    // A cursor that never ends: every type is listed once the bound is reached.
    EXPECT_EQ(as("endless")->list_tables("0").size(), 5u);
}

}  // namespace
