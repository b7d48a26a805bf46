// Redis driver: construction, the connection attempts and the connection
// test.
#include "db/redis/driver.hpp"

#include "db/text/text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::redis {

namespace {

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size() + 3) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != scheme[i]) return false;
    }
    return url.substr(scheme.size(), 3) == "://";
}

// Only a connection string that is more than white space can pin the encryption, and then the
// scheme is read from base_url. With any other scheme there, or none, the choice falls back to
// probing, as it does for host and port.
Attempts attempts_for(const types::ConnectionConfig& config, const RedisSettings& settings) {
    const bool from_string = config.connection_string &&
                             !text::trim_unicode_white_space(*config.connection_string).empty();
    if (!from_string) return Attempts::ProbeThenTls;
    if (starts_with_scheme(settings.base_url, "rediss")) return Attempts::TlsOnly;
    if (starts_with_scheme(settings.base_url, "redis")) return Attempts::PlainOnly;
    return Attempts::ProbeThenTls;
}

constexpr std::string_view kConnectFailed = "Redis connection failed: ";

// What one attempt's failure says beyond the opening every attempt shares.
std::string cause_of(const AppError& error) {
    std::string_view text = error.message();
    if (text.starts_with(kConnectFailed)) text.remove_prefix(kConnectFailed.size());
    return std::string(text);
}

}  // namespace

std::shared_ptr<RedisDriver> RedisDriver::create(const types::ConnectionConfig& config, WaitLimits limits) {
    RedisSettings settings = derive_settings(config);
    try {
        // The parsed result is dropped: this call only makes a malformed URL fail at creation
        // instead of at the first operation.
        parse_url(client_url(settings));
    } catch (const UrlError& error) {
        throw AppError::database(std::string("Invalid Redis URL: ") + error.what());
    }
    const Attempts attempts = attempts_for(config, settings);
    return std::make_shared<RedisDriver>(std::move(settings), attempts, limits);
}

std::string RedisDriver::build_url(std::string_view scheme, std::uint8_t index) const {
    std::string url(scheme);
    url += "://";
    // Without a password the user name is left out as well.
    if (!settings_.password.empty()) {
        url += percent_encode_userinfo(settings_.username);
        url += ":";
        url += percent_encode_userinfo(settings_.password);
        url += "@";
    }
    const std::string_view base = settings_.base_url;
    const auto separator = base.find("://");
    url += separator == std::string_view::npos ? base : base.substr(separator + 3);
    url += "/";
    url += std::to_string(index);
    return url;
}

std::unique_ptr<RedisConnection> RedisDriver::try_connect(std::string_view scheme, std::uint8_t index,
                                                          Clock::time_point deadline, Probe probe, bool* answered_plain,
                                                          const std::shared_ptr<EndSwitch>& end) const {
    ParsedUrl url;
    try {
        url = parse_url(build_url(scheme, index));
    } catch (const UrlError& error) {
        throw AppError::database(error.what());
    }
    try {
        return RedisConnection::open(url, probe, deadline, limits_.reply, end);
    } catch (const ClientError& error) {
        // Session is the stage at which the server has already answered, which get_conn uses to
        // decide whether TLS is still worth trying. A URL that fails to parse leaves the flag
        // untouched.
        if (answered_plain != nullptr) *answered_plain = error.stage == ClientError::Stage::Session;
        throw AppError::database(std::string(kConnectFailed) + error.what());
    }
}

std::unique_ptr<RedisConnection> RedisDriver::get_conn(std::uint8_t index,
                                                       const std::shared_ptr<EndSwitch>& given) const {
    // A command's opening ends with the connection's close, from the TCP
    // connect on; a free query brings its own switch.
    const std::shared_ptr<EndSwitch> end = given ? given : std::make_shared<EndSwitch>();
    // The lambda holds its own reference to the switch, and the object lives until this function
    // returns, so it covers both attempts.
    const free_queries::CommandWait closing([end] { end->end(); }, free_queries::Sends::Nothing);
    // Taken once, before the first attempt: whatever time the plain attempt uses up is missing
    // from the TLS attempt.
    const Clock::time_point deadline = Clock::now() + limits_.connect;
    if (attempts_ == Attempts::PlainOnly) return try_connect("redis", index, deadline, Probe::None, nullptr, end);
    if (attempts_ == Attempts::TlsOnly) return try_connect("rediss", index, deadline, Probe::None, nullptr, end);
    std::string plain_failure;
    bool answered_plain = false;
    try {
        return try_connect("redis", index, deadline, Probe::PlainFirst, &answered_plain, end);
    } catch (const AppError& error) {
        // A server that answered in plain refused the session itself (the
        // password, the database number): that is the whole cause, and a
        // TLS hello would leave such a server waiting for ever.
        if (answered_plain) throw;
        // Kept without the shared opening, so that the combined message below does not repeat it.
        plain_failure = cause_of(error);
    }
    try {
        return try_connect("rediss", index, deadline, Probe::None, nullptr, end);
    } catch (const AppError& error) {
        const std::string tls_failure = cause_of(error);
        // Both attempts failed for the same cause, so the TLS error goes on as it is instead of
        // naming that cause twice.
        if (tls_failure == plain_failure) throw;
        throw AppError::database("Redis connection failed. Plain (redis://): " + plain_failure +
                                 ". TLS (rediss://): " + tls_failure);
    }
}

resp::Value checked_command(RedisConnection& connection, const std::vector<std::string>& args) {
    resp::Value reply;
    try {
        reply = connection.command(args);
    } catch (const ClientError& error) {
        throw AppError::database(error.what());
    }
    // A Nil reply is not an error and is returned: insert_row and run_transaction read it as a
    // write that did not happen.
    if (const resp::Value* failure = resp::find_error(reply)) throw AppError::database(resp::lossy_utf8(failure->text));
    return reply;
}

void RedisDriver::test_connection() {
    auto connection = get_conn(settings_.db_index);
    const resp::Value reply = checked_command(*connection, {"PING"});
    // Stays empty for any other kind of reply, which then fails the comparison below and is
    // reported with nothing after the colon.
    std::string text;
    if (reply.kind == resp::Kind::Okay) text = "OK";
    if (reply.kind == resp::Kind::Simple || reply.kind == resp::Kind::Bulk) text = resp::lossy_utf8(reply.text);
    if (reply.kind == resp::Kind::Integer) text = std::to_string(reply.integer);
    if (text != "PONG") throw AppError::database("Unexpected PING response: " + text);
}

}  // namespace ostrel_lib::db::redis
