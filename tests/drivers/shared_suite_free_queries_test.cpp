// Free queries the same way on every kind, through the command road: a free
// query that waits on its server is ended by `disconnect` and by a `connect`
// under the same id, and so are pages, the tree, edits and pings that wait
// on a server that holds every byte; on the pooled kinds, free queries that never end hold
// at most four of the five connections, so a page, the tree, an edit and a
// ping still answer, and a failed free query gives its place back. What a
// kind needs to make its server wait (a stand-in, a proxy that stops
// passing bytes) is part of its row below.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "await.hpp"
#include "command_road.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/pool/pool.hpp"
#include "engines.hpp"
#include "stall_server.hpp"
#include "tds_server.hpp"

namespace ostrel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kClosed = std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText;
const std::string kShareFull = "Database error: " + ostrel_lib::db::pool::free_queries_full_text({});

std::string env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

// The servers a kind's connection reaches, for the length of one test.
class Peer {
public:
    virtual ~Peer() = default;
    // The saved connection whose free queries wait.
    virtual Json config() const = 0;
    // A saved connection under the same id that answers while the first one waits.
    virtual Json replacement() const { return config(); }
    // From now on the server keeps the kind's waiting query waiting.
    virtual void stall() {}
    // Behind a stalled proxy: how many connections have bytes held at it.
    virtual int held() const { return 0; }
};

Json saved(const std::string& driver, Json fields) {
    Json config = {{"id", "fq-" + driver}, {"name", "fq-" + driver}, {"driver", driver}, {"host", ""}, {"port", 0},
                   {"username", ""},       {"password", ""}};
    for (const auto& [key, value] : fields.items()) config[key] = value;
    return config;
}

class SqliteFile : public Peer {
public:
    SqliteFile() {
        std::string pattern = (fs::temp_directory_path() / "ostrel-fq-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    ~SqliteFile() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    Json config() const override { return saved("sqlite", {{"filePath", (dir_ / "fq.db").string()}}); }

private:
    fs::path dir_;
};

class SqlServer : public Peer {
public:
    SqlServer(const std::string& waiting, const std::string& gate)
        : gate_(gate),
          server_(Json{{"rules", Json::array({{{"sql", waiting}, {"reply", Json::array({{{"hold", gate}}})}}})}}) {}
    // The gate is never opened: the stand-in holds the answer until it is ended.
    ~SqlServer() override { fs::remove(gate_); }
    Json config() const override {
        return saved("sqlserver", {{"host", "127.0.0.1"},
                                   {"port", server_.port()},
                                   {"username", "ostrel"},
                                   {"password", "pw"},
                                   {"database", "Sales"},
                                   {"trustServerCertificate", true}});
    }

private:
    std::string gate_;
    TdsServer server_;
};

// A real server named by the test environment.
class Environment : public Peer {
public:
    Environment(std::string driver, std::string prefix, Json extra)
        : driver_(std::move(driver)), prefix_(std::move(prefix)), extra_(std::move(extra)) {}
    Json config() const override {
        Json fields = {{"host", env(prefix_ + "HOST")},
                       {"port", std::atoi(env(prefix_ + "PORT").c_str())},
                       {"username", env(prefix_ + "USER")},
                       {"password", env(prefix_ + "PASSWORD")}};
        for (const auto& [key, value] : extra_.items()) fields[key] = value;
        return saved(driver_, fields);
    }

private:
    std::string driver_, prefix_;
    Json extra_;
};

// DynamoDB Local behind a proxy that stops passing bytes; the replacement
// goes to DynamoDB Local itself.
class StalledDynamoDb : public Peer {
public:
    StalledDynamoDb() : endpoint_(env("OSTREL_TEST_DYNAMODB_ENDPOINT")), proxy_("127.0.0.1", local_port()) {}
    Json config() const override { return at(proxy_.port()); }
    Json replacement() const override { return at(local_port()); }
    void stall() override { proxy_.stall(); }
    int held() const override { return proxy_.held(); }

private:
    std::uint16_t local_port() const {
        return static_cast<std::uint16_t>(std::atoi(endpoint_.substr(endpoint_.rfind(':') + 1).c_str()));
    }
    static Json at(std::uint16_t port) {
        return saved("dynamodb", {{"host", "127.0.0.1"},
                                  {"port", port},
                                  {"username", "fqsuite"},
                                  {"password", "secret"},
                                  {"database", "us-east-1"}});
    }
    std::string endpoint_;
    StallProxy proxy_;
};

// The MongoDB stand-in behind a proxy that stops passing bytes; the
// replacement goes to the stand-in itself.
class StalledMongo : public Peer {
public:
    StalledMongo()
        : port_(static_cast<std::uint16_t>(std::atoi(env("OSTREL_TEST_MONGO_PORT").c_str()))),
          proxy_(env("OSTREL_TEST_MONGO_HOST"), port_) {}
    Json config() const override { return at(proxy_.port()); }
    Json replacement() const override { return at(port_); }
    void stall() override { proxy_.stall(); }
    int held() const override { return proxy_.held(); }

private:
    static Json at(std::uint16_t port) {
        return saved("mongodb", {{"host", env("OSTREL_TEST_MONGO_HOST")},
                                 {"port", port},
                                 {"username", env("OSTREL_TEST_MONGO_USER")},
                                 {"password", env("OSTREL_TEST_MONGO_PASSWORD")},
                                 {"database", "fqsuite"}});
    }
    std::uint16_t port_;
    StallProxy proxy_;
};

// A kind as this suite meets it; a new kind is one more row.
struct FreeQueryKind {
    std::string name;
    std::function<std::unique_ptr<Peer>()> peer;
    // A free query that waits until its connection is closed, and the
    // database it runs in (none: the connection's own).
    std::string waiting;
    Json database;
    // Pooled kinds: free queries hold at most four of the five connections.
    // `prepare` makes a table `t` with an integer key `id` in `namespace_`
    // (run on another connection, and `clean_up` after the test).
    bool pooled;
    std::function<std::vector<std::string>(const std::string& space)> prepare;
    std::function<std::vector<std::string>(const std::string& space)> clean_up;
    std::string failing;  // a free query the server refuses
};

const std::string kMarker = "ost_fq_" + std::to_string(::getpid());

std::vector<std::string> none(const std::string&) { return {}; }

// PostgreSQL and CockroachDB: the one PostgreSQL server, reached as either kind.
FreeQueryKind postgres_family(const std::string& kind) {
    return {kind,
            [kind] {
                return std::make_unique<Environment>(kind, "OSTREL_TEST_PG_", Json{{"sslMode", "require"}});
            },
            "SELECT pg_sleep(600) AS " + kMarker,
            nullptr,
            true,
            [](const std::string& space) {
                return std::vector<std::string>{"CREATE SCHEMA " + space,
                                                "CREATE TABLE " + space + ".t (id INTEGER PRIMARY KEY)"};
            },
            [](const std::string& space) { return std::vector<std::string>{"DROP SCHEMA " + space + " CASCADE"}; },
            "SELECT * FROM no_such_table"};
}

const std::vector<FreeQueryKind>& kinds() {
    static const std::vector<FreeQueryKind> rows = {
        {"sqlite", [] { return std::make_unique<SqliteFile>(); },
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c", nullptr, true,
         [](const std::string&) { return std::vector<std::string>{"CREATE TABLE t (id INTEGER PRIMARY KEY)"}; }, none,
         "SELECT * FROM no_such_table"},
        postgres_family("postgres"),
        postgres_family("cockroachdb"),
        {"mariadb",
         [] {
             return std::make_unique<Environment>("mariadb", "OSTREL_TEST_MARIADB_", Json{{"sslMode", "required"}});
         },
         "SELECT SLEEP(600) AS " + kMarker, nullptr, true,
         [](const std::string& space) {
             return std::vector<std::string>{"CREATE DATABASE " + space,
                                             "CREATE TABLE " + space + ".t (id INTEGER PRIMARY KEY)"};
         },
         [](const std::string& space) { return std::vector<std::string>{"DROP DATABASE " + space}; },
         "SELECT * FROM no_such_table"},
        {"sqlserver",
         [] {
             const auto gate = (fs::temp_directory_path() / (kMarker + "_" + unique_name())).string();
             return std::make_unique<SqlServer>("WAITFOR DELAY '01:00:00'", gate);
         },
         "WAITFOR DELAY '01:00:00'", nullptr, true, none, none, ""},
        {"redis", [] { return std::make_unique<Environment>("redis", "OSTREL_TEST_REDIS_", Json::object()); },
         "BLPOP " + kMarker + " 0", "3", false, none, none, "NO_SUCH_COMMAND"},
        {"dynamodb", [] { return std::make_unique<StalledDynamoDb>(); }, "SELECT * FROM fq_never_answered", nullptr,
         false, none, none, "SELECT * FROM"},
        {"mongodb", [] { return std::make_unique<StalledMongo>(); }, R"({"find": "fq_never_answered"})", nullptr, false,
         none, none, ""},
    };
    return rows;
}

std::string kind_name(const testing::TestParamInfo<FreeQueryKind>& info) { return info.param.name; }
void PrintTo(const FreeQueryKind& kind, std::ostream* out) { *out << kind.name; }

Json query_args(const Json& config, const std::string& text, const Json& database) {
    Json args = {{"connectionId", config["id"]}, {"query", text}};
    if (!database.is_null()) args["database"] = database;
    return args;
}

class FreeQuerySuite : public testing::TestWithParam<FreeQueryKind> {
protected:
    void SetUp() override {
        setenv("SSL_CERT_FILE", TlsFiles::get().ca.c_str(), 0);
        peer_ = GetParam().peer();
        config_ = peer_->config();
    }
    void TearDown() override {
        if (!space_.empty()) {
            ostrel_lib::AppState admin;
            Json config = peer_->replacement();
            config["id"] = "fq-admin";
            if (call(admin, "connect", {{"config", config}}) == "<ok>") {
                for (const auto& statement : GetParam().clean_up(space_))
                    EXPECT_EQ(call(admin, "execute_query", query_args(config, statement, nullptr)), "<ok>");
            }
        }
    }

    // Makes the kind's table on a connection of its own; answers the
    // database argument its operations take.
    std::string prepare() {
        space_ = unique_name();
        ostrel_lib::AppState admin;
        Json config = peer_->replacement();
        config["id"] = "fq-admin";
        EXPECT_EQ(call(admin, "connect", {{"config", config}}), "<ok>");
        for (const auto& statement : GetParam().prepare(space_))
            EXPECT_EQ(call(admin, "execute_query", query_args(config, statement, nullptr)), "<ok>");
        return GetParam().name == "sqlite" ? "main" : GetParam().name == "sqlserver" ? "Sales" : space_;
    }

    std::unique_ptr<Peer> peer_;
    Json config_;
    std::string space_;
};

// What ends a connection's free queries: its disconnect, or a connect under
// its id, which puts a new driver in the old one's place.
struct Ending {
    std::string name;
    std::function<std::string(ostrel_lib::AppState&, const Peer&)> end;
};

const std::vector<Ending>& endings() {
    static const std::vector<Ending> rows = {
        {"disconnect",
         [](ostrel_lib::AppState& state, const Peer& peer) {
             return call(state, "disconnect", {{"connectionId", peer.config()["id"]}});
         }},
        {"a second connect",
         [](ostrel_lib::AppState& state, const Peer& peer) {
             return call(state, "connect", {{"config", peer.replacement()}});
         }},
    };
    return rows;
}

TEST_P(FreeQuerySuite, AWaitingFreeQueryIsEndedByDisconnectAndByASecondConnect) {
    for (const auto& ending : endings()) {
        SCOPED_TRACE(ending.name);
        peer_ = GetParam().peer();
        config_ = peer_->config();
        ostrel_lib::AppState state;
        ASSERT_EQ(call(state, "connect", {{"config", config_}}), "<ok>");
        peer_->stall();
        auto waiting = send(state, "execute_query", query_args(config_, GetParam().waiting, GetParam().database));
        ASSERT_EQ(waiting.wait_for(1500ms), std::future_status::timeout) << outcome(waiting);
        const auto ended_at = std::chrono::steady_clock::now();
        EXPECT_EQ(ending.end(state, *peer_), "<ok>");
        EXPECT_EQ(outcome(waiting, 10s), kClosed);
        EXPECT_LT(std::chrono::steady_clock::now() - ended_at, 5s);
    }
}

TEST_P(FreeQuerySuite, TheShareLeavesPagesTheTreeAndEditsAConnection) {
    if (!GetParam().pooled) GTEST_SKIP() << GetParam().name << " holds no pool of connections";
    const std::string db = prepare();
    ostrel_lib::AppState state;
    ASSERT_EQ(call(state, "connect", {{"config", config_}}), "<ok>");
    const Json id = config_["id"];
    // Failed free queries, more of them than the share, each give their place back.
    if (!GetParam().failing.empty()) {
        for (int i = 0; i < 6; ++i)
            EXPECT_NE(call(state, "execute_query", query_args(config_, GetParam().failing, db)), "<ok>");
    }
    std::vector<std::future<ostrel_lib::Reply>> waiting;
    for (int i = 0; i < 5; ++i)
        waiting.push_back(send(state, "execute_query", query_args(config_, GetParam().waiting, GetParam().database)));
    // The share refuses the fifth only while the other four hold it.
    EXPECT_TRUE(eventually("the share refuses a fifth free query", [&] { return ready_count(waiting) > 0; }));
    EXPECT_EQ(ready_count(waiting), 1u);
    const std::vector<std::pair<std::string, Json>> others = {
        {"get_rows", {{"connectionId", id}, {"database", db}, {"table", "t"}, {"limit", 100}, {"offset", 0}}},
        {"list_tables", {{"connectionId", id}, {"database", db}}},
        {"insert_row", {{"connectionId", id}, {"database", db}, {"table", "t"}, {"data", {{"id", 7}}}}},
        {"ping_connection", {{"connectionId", id}}},
    };
    for (const auto& [name, args] : others) {
        auto reply = send(state, name, args);
        EXPECT_EQ(outcome(reply, 20s), "<ok>") << name;
    }
    // The database list too is the tree's, whatever the server answers it
    // (PostgreSQL refuses what the CockroachDB kind asks).
    auto databases = send(state, "list_databases", {{"connectionId", id}});
    const std::string listed = outcome(databases, 20s);
    EXPECT_TRUE(listed == "<ok>" || listed.find("databases") != std::string::npos) << listed;
    EXPECT_EQ(call(state, "disconnect", {{"connectionId", id}}), "<ok>");
    std::vector<std::string> answers;
    for (auto& reply : waiting) answers.push_back(outcome(reply, 10s));
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{kClosed, kClosed, kClosed, kClosed, kShareFull}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FreeQuerySuite, testing::ValuesIn(kinds()), kind_name);

// ---- the other commands ------------------------------------------------------

const std::string kEditNotWritten =
    std::string("Database error: ") + ostrel_lib::db::free_queries::kClosedBeforeWriteText;
const std::string kEditNotKnown = std::string("Database error: ") + ostrel_lib::db::free_queries::kClosedAfterWriteText;

// A kind's server behind a proxy that passes the connection's opening and
// then holds every byte; the replacement goes to the server itself.
class Proxied : public Peer {
public:
    Proxied(std::string driver, std::string host, std::uint16_t port, Json fields)
        : driver_(std::move(driver)),
          host_(std::move(host)),
          port_(port),
          fields_(std::move(fields)),
          proxy_(host_, port_) {}
    Json config() const override { return at(proxy_.port()); }
    Json replacement() const override { return at(port_); }
    void stall() override { proxy_.stall(); }
    int held() const override { return proxy_.held(); }

private:
    Json at(std::uint16_t port) const {
        Json fields = fields_;
        fields["host"] = host_;
        fields["port"] = port;
        return saved(driver_, fields);
    }
    std::string driver_, host_;
    std::uint16_t port_;
    Json fields_;
    StallProxy proxy_;
};

// A server of the test environment, behind the proxy.
std::unique_ptr<Peer> proxied_environment(const std::string& driver, const std::string& prefix, Json extra) {
    Json fields = {{"username", env(prefix + "USER")}, {"password", env(prefix + "PASSWORD")}};
    for (const auto& [key, value] : extra.items()) fields[key] = value;
    return std::make_unique<Proxied>(driver, env(prefix + "HOST"),
                                     static_cast<std::uint16_t>(std::atoi(env(prefix + "PORT").c_str())), fields);
}

// The SQL Server stand-in, with no rules of its own, behind the proxy.
class ProxiedSqlServer : public Peer {
public:
    ProxiedSqlServer() : server_(Json{{"rules", Json::array()}}), proxy_("127.0.0.1", server_.port()) {}
    Json config() const override { return at(proxy_.port()); }
    Json replacement() const override { return at(server_.port()); }
    void stall() override { proxy_.stall(); }
    int held() const override { return proxy_.held(); }

private:
    static Json at(std::uint16_t port) {
        return saved("sqlserver", {{"host", "127.0.0.1"},
                                   {"port", port},
                                   {"username", "ostrel"},
                                   {"password", "pw"},
                                   {"database", "Sales"},
                                   {"trustServerCertificate", true}});
    }
    TdsServer server_;
    StallProxy proxy_;
};

// A kind whose commands wait on a server that holds every byte.
struct HeldKind {
    std::string name;
    std::function<std::unique_ptr<Peer>()> peer;
    std::string database;  // what the page, the tree and the edit name
    std::string table;
    Json row;  // an insert the driver sends as it is
    // What the held insert answers once ended: whether the request that may
    // store it had gone out, or the kind was still before it: opening the
    // connection it sends it on, or, on PostgreSQL and the MySQL family,
    // reading the columns' types or beginning its transaction.
    std::string edit_answer;
};

// PostgreSQL and CockroachDB: the one PostgreSQL server, reached as either kind.
HeldKind held_postgres_family(const std::string& kind) {
    auto peer = [kind] { return proxied_environment(kind, "OSTREL_TEST_PG_", {{"sslMode", "require"}}); };
    return {kind, peer, "public", "t", {{"id", 1}}, kEditNotWritten};
}

const std::vector<HeldKind>& held_kinds() {
    static const std::vector<HeldKind> rows = {
        held_postgres_family("postgres"),
        held_postgres_family("cockroachdb"),
        {"mariadb",
         [] {
             return proxied_environment("mariadb", "OSTREL_TEST_MARIADB_", {{"sslMode", "required"}});
         },
         "mysql",
         "t",
         {{"id", 1}},
         kEditNotWritten},
        {"sqlserver", [] { return std::make_unique<ProxiedSqlServer>(); }, "Sales", "t", {{"id", 1}}, kEditNotKnown},
        // Each operation opens a connection of its own, and the proxy holds its opening.
        {"redis",
         [] { return proxied_environment("redis", "OSTREL_TEST_REDIS_", Json::object()); },
         "0",
         "string",
         {{"key", kMarker}, {"value", "v"}},
         kEditNotWritten},
        {"dynamodb",
         [] { return std::make_unique<StalledDynamoDb>(); },
         "us-east-1",
         "fq_held",
         {{"id", "1"}},
         kEditNotKnown},
        {"mongodb", [] { return std::make_unique<StalledMongo>(); }, "fqsuite", "fq_held", {{"_id", 1}}, kEditNotKnown},
    };
    return rows;
}

std::string held_kind_name(const testing::TestParamInfo<HeldKind>& info) { return info.param.name; }
void PrintTo(const HeldKind& kind, std::ostream* out) { *out << kind.name; }

class HeldCommandSuite : public testing::TestWithParam<HeldKind> {
protected:
    void SetUp() override { setenv("SSL_CERT_FILE", TlsFiles::get().ca.c_str(), 0); }
};

// A page, the tree, a ping and an edit wait on a server that holds every
// byte until their own limits (up to a minute); the connection's close ends
// each at once, and the edit says whether it may have been stored.
TEST_P(HeldCommandSuite, DisconnectAndASecondConnectEndEveryCommand) {
    const HeldKind& kind = GetParam();
    struct Held {
        std::string name;
        Json args;
        std::string answer;
    };
    for (const auto& ending : endings()) {
        // The edit on a connection of its own: it then goes out on the
        // connection the pooled kinds opened, as the others may not.
        for (const bool edit : {false, true}) {
            SCOPED_TRACE(ending.name + (edit ? ", an edit" : ", a page, the tree and a ping"));
            const auto peer = kind.peer();
            const Json id = peer->config()["id"];
            ostrel_lib::AppState state;
            ASSERT_EQ(call(state, "connect", {{"config", peer->config()}}), "<ok>");
            peer->stall();
            std::vector<Held> held;
            if (edit) {
                held.push_back(
                    {"insert_row",
                     {{"connectionId", id}, {"database", kind.database}, {"table", kind.table}, {"data", kind.row}},
                     kind.edit_answer});
            } else {
                held.push_back({"get_rows",
                                {{"connectionId", id},
                                 {"database", kind.database},
                                 {"table", kind.table},
                                 {"limit", 100},
                                 {"offset", 0}},
                                kClosed});
                held.push_back({"list_tables", {{"connectionId", id}, {"database", kind.database}}, kClosed});
                held.push_back({"ping_connection", {{"connectionId", id}}, kClosed});
            }
            std::vector<std::future<ostrel_lib::Reply>> replies;
            for (const auto& command : held) replies.push_back(send(state, command.name, command.args));
            EXPECT_TRUE(eventually("every command waits on the stalled server",
                                   [&] { return peer->held() >= static_cast<int>(held.size()); }));
            for (std::size_t i = 0; i < held.size(); ++i)
                ASSERT_EQ(replies[i].wait_for(0s), std::future_status::timeout)
                    << held[i].name << ": " << outcome(replies[i]);
            EXPECT_EQ(ending.end(state, *peer), "<ok>");
            for (std::size_t i = 0; i < held.size(); ++i)
                EXPECT_EQ(outcome(replies[i], 10s), held[i].answer) << held[i].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeldCommandSuite, testing::ValuesIn(held_kinds()), held_kind_name);

}  // namespace
}  // namespace ostrel_test
