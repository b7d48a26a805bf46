#pragma once
// The Redis driver: numbered databases whose five key types stand as tables
// of key / value / ttl, a console for single command lines, and key edits.
// It holds no connection: every operation opens its own and drops it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/driver.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/redis/connection.hpp"
#include "db/redis/options.hpp"
#include "db/redis/resp/value.hpp"

namespace ostrel_lib::db::redis {

// Which encryption the attempts use: a connection string's scheme is kept to.
// Host and port first ask, without credentials, whether the server answers
// in plain: only then does the password go in plain, otherwise TLS is tried.
// (A TLS hello sent first would leave a plain server waiting for its line
// end forever.)
enum class Attempts { PlainOnly, TlsOnly, ProbeThenTls };

class RedisDriver : public DatabaseDriver {
public:
    static std::shared_ptr<RedisDriver> create(const types::ConnectionConfig& config, WaitLimits limits = {});

    RedisDriver(RedisSettings settings, Attempts attempts, WaitLimits limits = {})
        : settings_(std::move(settings)), attempts_(attempts), limits_(limits) {}

    std::string build_url(std::string_view scheme, std::uint8_t index) const;
    // One attempt, given up at the deadline or once `end` is ended.
    std::unique_ptr<RedisConnection> try_connect(std::string_view scheme, std::uint8_t index,
                                                 Clock::time_point deadline, Probe probe = Probe::None,
                                                 bool* answered_plain = nullptr,
                                                 const std::shared_ptr<EndSwitch>& end = nullptr) const;
    // Every attempt of one connection shares the connect limit, and `end`.
    std::unique_ptr<RedisConnection> get_conn(std::uint8_t index,
                                              const std::shared_ptr<EndSwitch>& end = nullptr) const;

    const RedisSettings& settings() const { return settings_; }
    Attempts attempts() const { return attempts_; }
    const WaitLimits& limits() const { return limits_; }

    OSTREL_DRIVER_OPERATIONS

private:
    RedisSettings settings_;
    Attempts attempts_;
    WaitLimits limits_;
};

// Sends one command; a failure of the link or an error reply at any depth
// becomes a database error with the client's text.
resp::Value checked_command(RedisConnection& connection, const std::vector<std::string>& args);

// ---- browsing --------------------------------------------------------------------

extern const std::vector<std::string> KEY_TYPES;
// Byte-equal to one of the five type names.
bool is_key_type(const std::string& table);
// The command that reads a whole value of the type; empty for another name.
std::vector<std::string> value_read_command(const std::string& table, const std::string& key);
// The grid shows text only: what a value holding bytes that are not UTF-8
// shows instead, whatever its type, and what keeps it from being rewritten.
inline constexpr const char* kBinaryValueText = "(binary data: cannot be shown or edited here)";
// True when a bulk string at any depth is not valid UTF-8.
bool holds_binary(const resp::Value& reply);
// The SCAN pattern the filters ask for: the first filter on "key" decides,
// and its value matches literally apart from the "like" wildcards.
std::string key_pattern(const std::vector<FilterCondition>& filters);
// A score as the shortest text that reads back the same, with a fractional
// part when it is integral ("2.0").
std::string score_text(double score);

}  // namespace ostrel_lib::db::redis
