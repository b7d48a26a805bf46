// The pool as the server engines meet it: five connections, a sixth borrower
// that waits (and gives up with the pool's text), free queries that leave a
// connection for the rest, and a server that dies under a running statement
// and comes back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "engines.hpp"

namespace ostrel_test {
namespace {

namespace fs = std::filesystem;
using ostrel_lib::ErrorKind;
using ostrel_lib::db::pool::Settings;

constexpr const char* kTimeoutText = "Database error: pool timed out while waiting for an open connection";

bool is_pg(const Engine& engine) { return engine.server == Server::Postgres; }

// A statement that holds its connection for `seconds`, carrying `tag` so
// that an observer can find it, and answering its session id.
std::string sleeper(const Engine& engine, const std::string& tag, int seconds) {
    const std::string n = std::to_string(seconds);
    return is_pg(engine) ? "SELECT pg_sleep(" + n + "), pg_backend_pid(), '" + tag + "'"
                         : "SELECT SLEEP(" + n + "), CONNECTION_ID(), '" + tag + "'";
}

std::string session_id_query(const Engine& engine) {
    return is_pg(engine) ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()";
}

// How many statements carrying `tag` the server is running (the observer's
// own statement, which carries the tag too, not counted).
std::int64_t running_with_tag(DriverHandle& observer, const Engine& engine, const std::string& tag) {
    const std::string sql = is_pg(engine)
                                ? "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" +
                                      tag + "%' AND pid <> pg_backend_pid()"
                                : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" + tag +
                                      "%' AND ID <> CONNECTION_ID()";
    return observer->execute_query(sql, std::nullopt).rows().at(0).at(0).get<std::int64_t>();
}

// Waits (a bounded while) until `count` tagged statements run.
bool await_running(DriverHandle& observer, const Engine& engine, const std::string& tag, std::int64_t count) {
    for (int attempt = 0; attempt < 400; ++attempt) {
        if (running_with_tag(observer, engine, tag) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class ServerFixture : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        ServerAddress address;
        ASSERT_TRUE(configured_server(GetParam().server, address));
        config_ = connection_config(GetParam(), address);
    }
    ConnectionConfig config_;
};

// ---- the sixth borrower -----------------------------------------------------------

using PoolSuite = ServerFixture;

TEST_P(PoolSuite, TheSixthBorrowerTimesOutWhileFiveAreLent) {
    Settings settings;
    settings.acquire_timeout = std::chrono::seconds(1);
    settings.max_free_query_connections = 6;  // only the pool bounds the free queries here
    // The pool's waits are what is measured here, so its connections skip
    // TLS: five set-ups at once take longer than the short wait under the
    // sanitizers (the MariaDB client library loads the system's root
    // certificates for each, and they queue on the TLS library's locks).
    ConnectionConfig plain = config_;
    plain.ssl_mode = is_pg(GetParam()) ? "disable" : "disabled";
    auto driver = build_with_settings(plain, settings);
    auto observer = build(config_);
    const std::string tag = unique_name();
    // Every call that borrows a connection meets the same wait.
    struct Borrower {
        std::string what;
        std::function<void()> call;
    };
    const std::vector<Borrower> borrowers = {
        {"a query", [&] { driver->execute_query("SELECT 1", std::nullopt); }},
        {"test_connection", [&] { driver->test_connection(); }},
    };
    std::vector<std::string> errors;
    std::mutex errors_mutex;
    std::vector<std::thread> five;
    for (int i = 0; i < 5; ++i) {
        five.emplace_back([&] {
            const auto text = failure_text([&] { driver->execute_query(sleeper(GetParam(), tag, 8), std::nullopt); });
            std::lock_guard guard(errors_mutex);
            if (text != "<no error>") errors.push_back(text);
        });
    }
    const bool all_running = await_running(observer, GetParam(), tag, 5);
    EXPECT_TRUE(all_running) << "the five statements did not all start";
    if (all_running) {
        EXPECT_EQ(running_with_tag(observer, GetParam(), tag), 5);
        for (const auto& borrower : borrowers) EXPECT_EQ(failure_text(borrower.call), kTimeoutText) << borrower.what;
    }
    for (auto& thread : five) thread.join();
    EXPECT_TRUE(errors.empty()) << errors.front();
    // The connections came back: the driver serves again.
    EXPECT_EQ(driver->execute_query("SELECT 1", std::nullopt).rows().size(), 1u);
    for (const auto& borrower : borrowers) EXPECT_EQ(failure_text(borrower.call), "<no error>") << borrower.what;
}

TEST_P(PoolSuite, TheSixthBorrowerIsServedByAConnectionThatCameBack) {
    Settings settings;                        // the default 30 s to wait
    settings.max_free_query_connections = 6;  // only the pool bounds the free queries here
    auto driver = build_with_settings(config_, settings);
    auto observer = build(config_);
    const std::string tag = unique_name();
    std::set<Json> sleeper_sessions;
    std::mutex sessions_mutex;
    std::vector<std::thread> five;
    // Long enough that all five are seen running together even when opening
    // the connections is slow on a loaded machine.
    for (int i = 0; i < 5; ++i) {
        five.emplace_back([&] {
            auto result = driver->execute_query(sleeper(GetParam(), tag, 6), std::nullopt);
            std::lock_guard guard(sessions_mutex);
            sleeper_sessions.insert(result.rows().at(0).at(1));
        });
    }
    const bool all_running = await_running(observer, GetParam(), tag, 5);
    if (!all_running) {
        for (auto& thread : five) thread.join();
        FAIL() << "the five statements did not all start";
    }
    // No sixth connection may open: the answer comes from one of the five sessions.
    const auto sixth = driver->execute_query(session_id_query(GetParam()), std::nullopt).rows().at(0).at(0);
    for (auto& thread : five) thread.join();
    EXPECT_EQ(sleeper_sessions.size(), 5u);
    EXPECT_TRUE(sleeper_sessions.count(sixth)) << sixth.dump();
}

// Free queries may wait on the server as long as their text says; they hold
// at most four of the five connections, so a page, the tree and a ping still
// find one, and a free query past the four is refused at once.
TEST_P(PoolSuite, BlockedFreeQueriesLeaveAConnectionForEverythingElse) {
    Scratch scratch(GetParam());  // a driver with the settings the program runs with
    ASSERT_TRUE(scratch.ready());
    scratch.run("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    auto& driver = scratch.driver();
    auto observer = build(config_);
    const std::string tag = unique_name();
    const std::string refused =
        "Database error: too many queries are running on this connection: at most 4 run at once, so that its other "
        "pooled connections stay free for browsing and editing; wait until one ends, or disconnect to end them";
    // Query tabs that each run a statement blocking for `seconds`; their
    // texts, and how many have come back with the statement's answer.
    std::vector<std::string> texts;
    std::mutex texts_mutex;
    std::atomic<int> answered{0};
    auto open_tabs = [&](int count, int seconds) {
        std::vector<std::thread> tabs;
        for (int i = 0; i < count; ++i) {
            tabs.emplace_back([&, seconds] {
                const auto text =
                    failure_text([&] { driver.execute_query(sleeper(GetParam(), tag, seconds), std::nullopt); });
                if (text == "<no error>") ++answered;
                std::lock_guard guard(texts_mutex);
                texts.push_back(text);
            });
        }
        return tabs;
    };
    auto tabs = open_tabs(6, 8);
    const bool four_running = await_running(observer, GetParam(), tag, 4);
    EXPECT_TRUE(four_running) << "four of the statements did not start";
    if (four_running) {
        EXPECT_EQ(failure_text([&] { driver.get_rows(scratch.db(), "t", 50, 0, {}); }), "<no error>");
        EXPECT_EQ(failure_text([&] { driver.list_tables(scratch.db()); }), "<no error>");
        EXPECT_EQ(failure_text([&] { driver.test_connection(); }), "<no error>");
        EXPECT_EQ(answered, 0) << "the page, the tree and the ping waited for a blocked query to end";
        EXPECT_EQ(failure_text([&] { driver.execute_query("SELECT 1", std::nullopt); }), refused);
    }
    for (auto& tab : tabs) tab.join();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts,
              (std::vector<std::string>{"<no error>", "<no error>", "<no error>", "<no error>", refused, refused}));
    // The refused ones kept no share: four block together again.
    texts.clear();
    auto again = open_tabs(4, 2);
    for (auto& tab : again) tab.join();
    EXPECT_EQ(texts, std::vector<std::string>(4, "<no error>"));
}

INSTANTIATE_TEST_SUITE_P(Servers, PoolSuite, testing::ValuesIn(server_engines()), engine_name);

// ---- a server that dies and comes back ---------------------------------------------

// A server of its own (started by tests/servers.sh in a private state dir),
// so that killing it disturbs no test running beside this one.
class PrivateServer {
public:
    explicit PrivateServer(const Engine& engine) : which_(is_pg(engine) ? "pg" : "mariadb") {
        const char* script = std::getenv("OSTREL_TEST_SERVERS_SCRIPT");
        if (script == nullptr || *script == '\0') {
            problem_ = "missing OSTREL_TEST_SERVERS_SCRIPT: start the test servers with `tests/servers.sh start` and "
                       "`source build/test-servers.env` before running the driver tests";
            return;
        }
        script_ = script;
        std::string pattern = (fs::temp_directory_path() / "ostrel-crash-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            problem_ = "mkdtemp failed";
            return;
        }
        state_dir_ = pattern;
        if (!servers("start", "--only " + which_)) {
            problem_ = "tests/servers.sh could not start a private " + which_ + " server";
            return;
        }
        address_ = address_from_env_file(engine.server, state_dir_ / "test-servers.env", problem_);
    }
    ~PrivateServer() {
        if (!state_dir_.empty()) {
            servers("stop", "");
            std::error_code ignored;
            fs::remove_all(state_dir_, ignored);
        }
    }

    const std::optional<ServerAddress>& address() const { return address_; }
    const std::string& problem() const { return problem_; }
    bool crash() { return servers("crash " + which_, ""); }
    bool revive() { return servers("revive " + which_, ""); }

private:
    static std::string shell_quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    bool servers(const std::string& command, const std::string& tail) {
        const std::string line = shell_quoted(script_) + " " + command + " " + shell_quoted(state_dir_.string()) + " " +
                                 tail + " >/dev/null";
        return std::system(line.c_str()) == 0;
    }

    std::string which_;
    std::string script_;
    fs::path state_dir_;
    std::optional<ServerAddress> address_;
    std::string problem_;
};

using CrashSuite = testing::TestWithParam<Engine>;

TEST_P(CrashSuite, AStatementCutByACrashFailsAndTheSameDriverWorksAfterARestart) {
    PrivateServer server(GetParam());
    ASSERT_TRUE(server.address()) << server.problem();
    const auto config = connection_config(GetParam(), *server.address());
    Settings settings;
    settings.acquire_timeout = std::chrono::seconds(3);  // while the server is down
    auto driver = build_with_settings(config, settings);
    auto observer = build_with_settings(config, settings);
    ASSERT_EQ(driver->execute_query("SELECT 1", std::nullopt).rows().size(), 1u);

    const std::string tag = unique_name();
    std::string cut_text;
    std::thread long_statement([&] {
        try {
            driver->execute_query(sleeper(GetParam(), tag, 60), std::nullopt);
            cut_text = "<no error>";
        } catch (const AppError& error) {
            cut_text = error.kind() == ErrorKind::Database ? "" : error.display();
        }
    });
    const bool started = await_running(observer, GetParam(), tag, 1);
    const bool crashed = server.crash();
    long_statement.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(crashed);
    EXPECT_EQ(cut_text, "") << "the cut statement should fail with a database error";

    // While the server is away every operation fails, and nothing else.
    EXPECT_TRUE(fails_with_kind([&] { driver->execute_query("SELECT 1", std::nullopt); }, ErrorKind::Database));
    EXPECT_TRUE(fails_with_kind([&] { driver->list_databases(); }, ErrorKind::Database));

    ASSERT_TRUE(server.revive());
    // The same driver, its pool holding dead connections, works at once.
    EXPECT_EQ(driver->execute_query("SELECT 2", std::nullopt).rows(), (std::vector<Json>{Json::array({2})}));
    EXPECT_FALSE(driver->list_databases().empty());
    driver->test_connection();
}

INSTANTIATE_TEST_SUITE_P(Servers, CrashSuite, testing::ValuesIn(server_engines()), engine_name);

}  // namespace
}  // namespace ostrel_test
