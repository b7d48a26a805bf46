// Connection commands: test, connect, ping and disconnect, the only commands
// that reach the factory rather than a connected driver.
#include <chrono>
#include <cstdint>

#include "commands/commands.hpp"
#include "db/connect.hpp"

namespace ostrel_lib::commands::connection {
namespace {

// The driver built and tested as one command of the opening, so that a
// disconnect, or a later connect under the same id, ends whatever it waits
// on (a server that holds the login, a file locked by another program)
// with the closed text.
db::DriverHandle opened_driver(const db::types::ConnectionConfig& config, db::free_queries::FreeQueries& opening) {
    const db::free_queries::Command command(opening, CommandKind::Read);
    try {
        auto driver = db::build_driver(config);
        driver->test_connection();
        return driver;
    } catch (...) {
        if (command.ended()) command.fail_closed();
        throw;
    }
}

// Forgets the opening on every road out of a connect.
struct OpeningEntry {
    AppState& state;
    const std::string& id;
    const AppState::Opening& opening;
    ~OpeningEntry() { state.abandon_opening(id, opening); }
};

}  // namespace

ReplyValue test_connection(AppState&, const Args& args) {
    auto config = args.config("config");
    auto driver = db::build_driver(config);
    driver->test_connection();
    return "Connection successful";
}

ReplyValue connect(AppState& state, const Args& args) {
    auto config = args.config("config");
    std::string id = config.id;
    const auto opening = std::make_shared<db::free_queries::FreeQueries>();
    // The later connect wins: the user has asked for its settings.
    if (auto superseded = state.begin_opening(id, opening)) superseded->end_all();
    const OpeningEntry entry{state, id, opening};
    auto driver = opened_driver(config, *opening);
    // The displaced driver (if any) is dropped here, after the lock is gone.
    // It is closed as by a disconnect: nothing could reach its running
    // commands any more, and they would hold their sessions and workers.
    db::DriverHandle displaced;
    if (!state.finish_opening(id, opening, std::move(driver), displaced))
        throw AppError::database(db::free_queries::kConnectionClosedText);
    if (displaced) displaced->end_running();
    displaced.reset();
    return id;
}

ReplyValue ping_connection(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    auto elapsed = run_command(state, id, CommandKind::Read, [](db::DatabaseDriver& driver) {
        auto started = std::chrono::steady_clock::now();
        driver.test_connection();
        return std::chrono::steady_clock::now() - started;
    });
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds).count();
    // Whole milliseconds in unsigned 32-bit arithmetic, wrapping like the page expects.
    std::uint32_t millis =
        static_cast<std::uint32_t>(seconds.count()) * 1000u + static_cast<std::uint32_t>(nanos / 1000000);
    return millis;
}

ReplyValue disconnect(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    auto removed = state.remove(id);
    if (!removed.driver && !removed.opening) throw AppError::connection_not_found(id);
    // A free query may wait on its server for good, and the other commands
    // until their limits; the connection's close ends them all, and a
    // connect under way as well.
    if (removed.opening) removed.opening->end_all();
    if (removed.driver) removed.driver->end_running();
    removed.driver.reset();
    return nullptr;
}

}  // namespace ostrel_lib::commands::connection
