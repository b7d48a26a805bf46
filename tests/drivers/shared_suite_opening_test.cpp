// Opening a connection on the server engines, through the command road: a
// server that refuses the start-up (no room for another client) is answered
// at once in its own words, and a connect under way whose server holds its
// start-up is ended by a disconnect and by a later connect under its id.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "await.hpp"
#include "command_road.hpp"
#include "db/free_queries/free_queries.hpp"
#include "engines.hpp"
#include "startup_front.hpp"

namespace ostrel_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kClosed = std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText;

class OpeningSuite : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override { ASSERT_TRUE(configured_server(GetParam().server, address_)); }

    StartupFront::Protocol protocol() const {
        return GetParam().family == Family::Postgres ? StartupFront::Protocol::Postgres : StartupFront::Protocol::MySql;
    }
    // The engine's saved connection under one id, in its kind's default TLS
    // mode (which goes on in the clear when the server declines TLS).
    Json saved_at(const std::string& host, std::uint16_t port) const {
        return {{"id", "opening-" + GetParam().name},
                {"name", "opening"},
                {"driver", ostrel_lib::db::types::driver_type_name(GetParam().kind)},
                {"host", host},
                {"port", port},
                {"username", address_.user},
                {"password", address_.password}};
    }
    Json front_config(const StartupFront& front) const { return saved_at("127.0.0.1", front.port()); }
    Json server_config() const { return saved_at(address_.host, address_.port); }

    ServerAddress address_;
};

// In the kind's default TLS mode the server's refusal comes before any TLS,
// which the client says besides the server's words; in the clear it is the
// server's words alone.
TEST_P(OpeningSuite, AServerWithNoRoomForAnotherClientIsAnsweredAtOnceInItsOwnWords) {
    const std::string in_the_clear = GetParam().family == Family::Postgres ? "disable" : "disabled";
    for (const Json& ssl_mode : {Json(nullptr), Json(in_the_clear)}) {
        SCOPED_TRACE(ssl_mode.dump());
        StartupFront front(protocol(), StartupFront::Answer::TooManyClients);
        Json config = front_config(front);
        if (!ssl_mode.is_null()) config["sslMode"] = ssl_mode;
        ostrel_lib::AppState state;
        const auto started = Clock::now();
        const std::string text = call(state, "connect", {{"config", config}});
        EXPECT_LT(Clock::now() - started, 1s);
        EXPECT_EQ(text.rfind("Database error: ", 0), 0u) << text;
        EXPECT_NE(text.find(StartupFront::refusal(protocol())), std::string::npos) << text;
        EXPECT_GE(front.startups(), 1);
        // Nothing was registered.
        const std::string id = config["id"];
        EXPECT_EQ(call(state, "ping_connection", {{"connectionId", id}}), "Connection not found: " + id);
    }
}

TEST_P(OpeningSuite, AConnectWhoseServerHoldsItsStartUpIsEndedByDisconnectAndByALaterConnect) {
    for (const bool later_connect : {false, true}) {
        SCOPED_TRACE(later_connect ? "a later connect" : "disconnect");
        StartupFront front(protocol(), StartupFront::Answer::Nothing);
        const Json config = front_config(front);
        ostrel_lib::AppState state;
        auto opening = send(state, "connect", {{"config", config}});
        ASSERT_TRUE(eventually("the front has the start-up", [&] { return front.startups() >= 1; }));
        const auto ended_at = Clock::now();
        // The later connect ends the first as it starts, before its own
        // connection is open.
        auto ending = later_connect ? send(state, "connect", {{"config", server_config()}})
                                    : send(state, "disconnect", {{"connectionId", config["id"]}});
        EXPECT_EQ(outcome(opening, 10s), kClosed);
        EXPECT_LT(Clock::now() - ended_at, 1s);
        EXPECT_EQ(outcome(ending), "<ok>");
        // The later connect's driver is the one registered; after a
        // disconnect there is none.
        EXPECT_EQ(call(state, "ping_connection", {{"connectionId", config["id"]}}),
                  later_connect ? "<ok>" : "Connection not found: " + config["id"].get<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, OpeningSuite, testing::ValuesIn(server_engines()), engine_name);

}  // namespace
}  // namespace ostrel_test
