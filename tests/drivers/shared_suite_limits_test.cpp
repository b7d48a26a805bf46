// Time limits on the server engines, with shortened limits: a connection
// attempt to a server that accepts and never answers, or holds an answer of
// the opening one byte short or the test after it, and operations on a
// connection whose server stops answering (a proxy that stops passing bytes,
// so the shared servers other tests use are never stopped).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "answer_proxy.hpp"
#include "engines.hpp"
#include "stall_server.hpp"

namespace ostrel_test {
namespace {

using namespace std::chrono_literals;
using ostrel_lib::db::pool::Clock;
using ostrel_lib::db::pool::kConnectTimeoutText;
using ostrel_lib::db::pool::kStatementTimeoutText;
using ostrel_lib::db::pool::Settings;
using ostrel_lib::db::types::ColumnInfo;

// Far above the shortened limits and far below the real ones (15 s, 60 s).
constexpr auto kGenerousBound = 10s;

std::string database_error(const char* text) { return std::string("Database error: ") + text; }

std::string session_id_query(const Engine& engine) {
    return engine.family == Family::Postgres ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()";
}

class LimitsSuite : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override { ASSERT_TRUE(configured_server(GetParam().server, address_)); }
    // The engine's saved connection, pointed at a loopback port of the test's.
    ConnectionConfig config_on(std::uint16_t port) const {
        ConnectionConfig config = connection_config(GetParam(), address_);
        config.host = "127.0.0.1";
        config.port = port;
        return config;
    }
    ServerAddress address_;
};

TEST_P(LimitsSuite, AConnectionAttemptToASilentServerEndsWithTheConnectText) {
    SilentServer silent;
    Settings settings;
    settings.connect_timeout = 500ms;  // the acquire limit stays 30 s
    const auto started = Clock::now();
    const std::string text = failure_text([&] { build_with_settings(config_on(silent.port()), settings); });
    EXPECT_EQ(text, database_error(kConnectTimeoutText));
    EXPECT_LT(Clock::now() - started, kGenerousBound);
    EXPECT_GE(silent.accepted(), 1);
}

// Each answer of the opening (the MySQL family's greeting, the TLS
// handshake, the login, the session's set-up) held one byte short: the
// connect limit covers the whole opening, not only its first steps.
TEST_P(LimitsSuite, AnOpeningWhoseAnswerIsOneByteShortEndsWithinTheConnectLimit) {
    AnswerProxy proxy(address_.host, address_.port);
    proxy.arm_opening(AnswerProxy::kNever, AnswerProxy::Fault::Hold);
    build(config_on(proxy.port()));
    std::vector<std::size_t> points;
    for (const std::size_t mark : proxy.marks())
        if (mark > 0) points.push_back(mark - 1);
    points.push_back(proxy.answered() - 1);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    ASSERT_GE(points.size(), 3u);
    Settings settings;
    settings.connect_timeout = 500ms;  // the acquire limit stays 30 s
    for (const std::size_t after : points) {
        SCOPED_TRACE("held after " + std::to_string(after) + " of " + std::to_string(proxy.answered()));
        proxy.arm_opening(after, AnswerProxy::Fault::Hold);
        const auto started = Clock::now();
        const std::string text = failure_text([&] { build_with_settings(config_on(proxy.port()), settings); });
        EXPECT_EQ(text, database_error(kConnectTimeoutText));
        EXPECT_LT(Clock::now() - started, kGenerousBound);
    }
}

// A connect ends with the test of the connection it opened: a server that
// answers the opening whole and then not the test (or, out of step after a
// set-up packet shorter than it said, seems not to) is held to the connect
// limit, not to the statement limit.
TEST_P(LimitsSuite, AConnectWhoseTestIsNotAnsweredEndsWithinTheConnectLimit) {
    AnswerProxy proxy(address_.host, address_.port);
    std::size_t test_request = 0;
    {
        proxy.arm_opening(AnswerProxy::kNever, AnswerProxy::Fault::Hold);
        const auto driver = build(config_on(proxy.port()));
        driver->test_connection();
        ASSERT_FALSE(proxy.marks().empty());
        test_request = proxy.marks().back();
    }
    Settings settings;
    settings.connect_timeout = 500ms * kConnectSlowdown;  // the statement limit stays 60 s
    proxy.arm_opening(test_request, AnswerProxy::Fault::Hold);
    const auto started = Clock::now();
    const std::string text =
        failure_text([&] { build_with_settings(config_on(proxy.port()), settings)->test_connection(); });
    // The server's bytes come in an order of its own (TLS tickets among
    // them), so the hold may fall at the end of the login as well.
    EXPECT_TRUE(text == database_error(kStatementTimeoutText) || text == database_error(kConnectTimeoutText)) << text;
    EXPECT_LT(Clock::now() - started, kGenerousBound);
    EXPECT_TRUE(proxy.faulted());
}

TEST_P(LimitsSuite, OperationsOnAStalledConnectionFailAndTheConnectionIsNotReused) {
    Scratch scratch(GetParam());
    ASSERT_TRUE(scratch.ready());
    const std::string t = scratch.engine().quoted("t");
    scratch.run_all({"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20))",
                     "INSERT INTO " + t + " VALUES (1, 'one'), (2, 'two')"});
    if (HasFatalFailure()) return;
    StallProxy proxy(address_.host, address_.port);
    Settings settings;
    settings.statement_timeout = 1s;
    settings.connect_timeout = 1s * kConnectSlowdown;  // the new session after each stall opens within it
    auto driver = build_with_settings(config_on(proxy.port()), settings);
    const std::string db = scratch.db();
    const auto page = [&] { return driver->get_rows(db, "t", 10, 0, {}).rows(); };
    ASSERT_EQ(page().size(), 2u);

    struct Operation {
        std::string what;
        std::function<void()> call;
    };
    const std::vector<Operation> operations = {
        {"a page", [&] { page(); }},
        {"the table list", [&] { driver->list_tables(db); }},
        {"the column list", [&] { driver->list_columns(db, "t"); }},
        {"the DDL text", [&] { driver->get_table_ddl(db, "t"); }},
        {"a row insert",
         [&] {
             driver->insert_row(db, "t", Json{{"id", 3}, {"name", "three"}});
         }},
        {"a column change", [&] { driver->add_column(db, "t", "extra", "INTEGER", true, std::nullopt); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.what);
        proxy.resume();
        const Json before = driver->execute_query(session_id_query(GetParam()), std::nullopt).rows().at(0).at(0);
        proxy.stall();
        const auto started = Clock::now();
        EXPECT_EQ(failure_text(operation.call), database_error(kStatementTimeoutText));
        EXPECT_LT(Clock::now() - started, kGenerousBound);
        proxy.resume();
        // The stalled connection was closed: the next one is a new session.
        const Json after = driver->execute_query(session_id_query(GetParam()), std::nullopt).rows().at(0).at(0);
        EXPECT_NE(after, before);
    }
    // Statements that reached the server before it stalled may still have run
    // there once it went on; the driver itself serves again.
    EXPECT_GE(page().size(), 2u);
}

// A free query may run for hours: the statement limit does not apply to it,
// however long its server takes.
TEST_P(LimitsSuite, AFreeQueryOutlastsTheStatementLimit) {
    StallProxy proxy(address_.host, address_.port);
    Settings settings;
    settings.statement_timeout = 500ms;
    auto driver = build_with_settings(config_on(proxy.port()), settings);
    proxy.stall();
    auto query = std::async(std::launch::async, [&] { return driver->execute_query("SELECT 7", std::nullopt); });
    EXPECT_EQ(query.wait_for(2s), std::future_status::timeout);
    proxy.resume();
    ASSERT_EQ(query.wait_for(kGenerousBound), std::future_status::ready);
    EXPECT_EQ(query.get().rows(), std::vector<Json>{Json::array({7})});
}

INSTANTIATE_TEST_SUITE_P(Servers, LimitsSuite, testing::ValuesIn(server_engines()), engine_name);

// Passes the real MariaDB server's greeting on to one client, then stays
// silent: a server that stalls in the TLS handshake or the login after it.
class GreetThenSilent {
public:
    GreetThenSilent(std::string host, std::uint16_t port)
        : host_(std::move(host)), port_(port), serving_([this] { serve(); }) {}
    ~GreetThenSilent() {
        stopping_ = true;
        listener_.close();
        serving_.join();
    }
    std::uint16_t port() const { return listener_.port(); }

private:
    static bool read_exactly(int fd, char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t got = ::read(fd, data, size);
            if (got <= 0) return false;
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    void serve() {
        const int client = listener_.accept_client();
        if (client < 0) return;
        const int server = connect_tcp(host_, port_);
        char header[4];
        if (server >= 0 && read_exactly(server, header, 4)) {
            const std::size_t length = static_cast<unsigned char>(header[0]) |
                                       static_cast<unsigned char>(header[1]) << 8 |
                                       static_cast<unsigned char>(header[2]) << 16;
            std::string greeting(header, 4);
            greeting.resize(4 + length);
            if (read_exactly(server, greeting.data() + 4, length))
                (void)::send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        }
        char buffer[4096];
        while (!stopping_) {
            pollfd waiting{client, POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0 && ::read(client, buffer, sizeof buffer) <= 0) break;
        }
        ::close(client);
        if (server >= 0) ::close(server);
    }

    std::string host_;
    std::uint16_t port_;
    LoopbackListener listener_;
    std::atomic<bool> stopping_{false};
    std::thread serving_;
};

TEST(MariaDbLimits, AServerThatStallsAfterItsGreetingEndsTheAttempt) {
    const Engine* mariadb = nullptr;
    for (const auto& engine : server_engines())
        if (engine.family == Family::MySql) mariadb = &engine;
    ASSERT_NE(mariadb, nullptr);
    ServerAddress address;
    ASSERT_TRUE(configured_server(Server::MariaDb, address));
    // With TLS the handshake stalls, without it the login.
    for (const char* mode : {"required", "disabled"}) {
        SCOPED_TRACE(mode);
        GreetThenSilent server(address.host, address.port);
        ConnectionConfig config = connection_config(*mariadb, address);
        config.host = "127.0.0.1";
        config.port = server.port();
        config.ssl_mode = mode;
        Settings settings;
        settings.connect_timeout = 1s;
        const auto started = Clock::now();
        EXPECT_EQ(failure_text([&] { build_with_settings(config, settings); }), database_error(kConnectTimeoutText));
        EXPECT_LT(Clock::now() - started, kGenerousBound);
    }
}

}  // namespace
}  // namespace ostrel_test
