// Connection options of the PostgreSQL driver. libpq fills every option left
// unset (or empty) from its own environment variables, service files and the
// user's ~/.postgresql files; so every option is given explicitly here, seeded
// only from the twelve variables read once when the program starts.
#include "db/postgres/options.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ostrel_lib::db::postgres {
namespace {

// A path that can never exist (its parent is not a directory): libpq then
// uses no such file, and never falls back to the user's own.
constexpr const char* kNoFile = "/dev/null/ostrel-none";
constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

// Result text depends on these; they follow whatever PGOPTIONS set, so the
// later settings win. The date order and the time zone stay the database's
// (or those libpq's PGDATESTYLE and PGTZ give every libpq client): they
// decide what the server makes of a typed date or of now(), which must be
// what its other clients get.
constexpr const char* kSessionOptions = "-c extra_float_digits=2 -c IntervalStyle=postgres -c bytea_output=hex";

std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The seeds. Host, port, user, password, database and TLS mode are always
// replaced by the saved connection; they are read only to keep the set whole.
struct EnvSeeds {
    std::optional<std::string> hostaddr = read_env("PGHOSTADDR");
    std::optional<std::string> host = read_env("PGHOST");
    std::optional<std::string> port = read_env("PGPORT");
    std::optional<std::string> user = read_env("PGUSER");
    std::optional<std::string> database = read_env("PGDATABASE");
    std::optional<std::string> password = read_env("PGPASSWORD");
    std::optional<std::string> sslmode = read_env("PGSSLMODE");
    std::optional<std::string> sslrootcert = read_env("PGSSLROOTCERT");
    std::optional<std::string> sslcert = read_env("PGSSLCERT");
    std::optional<std::string> sslkey = read_env("PGSSLKEY");
    std::optional<std::string> appname = read_env("PGAPPNAME");
    std::optional<std::string> options = read_env("PGOPTIONS");
};

// Read while the program starts, before any thread could change them.
const EnvSeeds kSeeds;

bool present(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }

enum class TlsMode { Disable, Prefer, Require, VerifyCa, VerifyFull };

TlsMode tls_mode(const std::optional<std::string>& ssl_mode) {
    const std::string text = ssl_mode.value_or("prefer");
    if (text == "disable" || text == "allow") return TlsMode::Disable;
    if (text == "require") return TlsMode::Require;
    if (text == "verify-ca") return TlsMode::VerifyCa;
    if (text == "verify-full") return TlsMode::VerifyFull;
    return TlsMode::Prefer;
}

const char* libpq_ssl_mode(TlsMode mode) {
    switch (mode) {
        case TlsMode::Disable: return "disable";
        case TlsMode::Require: return "require";
        case TlsMode::VerifyCa: return "verify-ca";
        case TlsMode::VerifyFull: return "verify-full";
        case TlsMode::Prefer: break;
    }
    return "prefer";
}

// libpq checks the chain whenever a root file exists, even for "require";
// only the verifying modes get one.
std::string root_certificates(TlsMode mode) {
    if (mode != TlsMode::VerifyCa && mode != TlsMode::VerifyFull) return kNoFile;
    return present(kSeeds.sslrootcert) ? *kSeeds.sslrootcert : kSystemRoots;
}

// libpq cannot send an empty user name; it would take PGUSER or the login
// name instead. The login name is taken here, without the environment.
std::string login_name() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return {};
}

std::string session_options() {
    if (!present(kSeeds.options)) return kSessionOptions;
    return *kSeeds.options + " " + kSessionOptions;
}

}  // namespace

ConnectOptions build_connect_options(const types::ConnectionConfig& config) {
    const TlsMode mode = tls_mode(config.ssl_mode);
    const std::string user = config.username.empty() ? login_name() : config.username;
    // The server reads an empty database name as the user's name; libpq would
    // read PGDATABASE instead, so the user's name is sent.
    std::string database = config.database.value_or("postgres");
    if (database.empty()) database = user;

    ConnectOptions options;
    options.host = config.host;
    options.socket_directory = !config.host.empty() && config.host.front() == '/';
    options.tls_required = mode == TlsMode::Require || mode == TlsMode::VerifyCa || mode == TlsMode::VerifyFull;
    options.keywords = {
        {"port", std::to_string(config.port)},
        {"user", user},
        {"password", config.password},
        {"dbname", database},
        {"passfile", kNoFile},
        {"sslmode", libpq_ssl_mode(mode)},
        {"sslrootcert", root_certificates(mode)},
        {"sslcert", present(kSeeds.sslcert) ? *kSeeds.sslcert : kNoFile},
        {"sslkey", present(kSeeds.sslkey) ? *kSeeds.sslkey : kNoFile},
        {"sslcrl", kNoFile},
        {"sslcrldir", kNoFile},
        {"sslcompression", "0"},
        {"sslsni", "1"},
        {"ssl_min_protocol_version", "TLSv1.2"},
        {"ssl_max_protocol_version", "TLSv1.3"},
        {"gssencmode", "disable"},
        {"krbsrvname", "postgres"},
        {"gsslib", "gssapi"},
        {"channel_binding", "prefer"},
        {"connect_timeout", "0"},
        {"client_encoding", "UTF8"},
        {"target_session_attrs", "any"},
        {"options", session_options()},
    };
    if (present(config.app_name)) {
        options.keywords.emplace_back("application_name", *config.app_name);
    } else if (present(kSeeds.appname)) {
        options.keywords.emplace_back("application_name", *kSeeds.appname);
    }
    return options;
}

}  // namespace ostrel_lib::db::postgres
