// Connection commands: test, connect, ping and disconnect, the only commands
// that reach the factory rather than a connected driver.
#include <chrono>
#include <cstdint>

#include "commands/commands.hpp"
#include "db/connect.hpp"

namespace ostrel_lib::commands::connection {

ReplyValue test_connection(AppState&, const Args& args) {
    auto config = args.config("config");
    auto driver = db::build_driver(config);
    driver->test_connection();
    return "Connection successful";
}

ReplyValue connect(AppState& state, const Args& args) {
    auto config = args.config("config");
    std::string id = config.id;
    auto driver = db::build_driver(config);
    driver->test_connection();
    // The displaced driver (if any) is dropped here, after the lock is gone.
    // It is closed as by a disconnect: nothing could reach its running
    // commands any more, and they would hold their sessions and workers.
    auto displaced = state.insert(id, std::move(driver));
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
    if (!removed) throw AppError::connection_not_found(id);
    // A free query may wait on its server for good, and the other commands
    // until their limits; the connection's close ends them all.
    removed->end_running();
    removed.reset();
    return nullptr;
}

}  // namespace ostrel_lib::commands::connection
