// The MongoDB driver against the wire-protocol stand-in tests/servers.sh
// starts (source the test-servers.env it writes). Documents are seeded and
// read back with a plain libmongoc client of the test's own, and the stand-in
// answers the exact commands it received, so the filters and edits are
// checked as the documents (and BSON types) that went over the wire.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/connect.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/mongo/driver.hpp"
#include "db/mongo/endable_clients.hpp"
#include "db/mongo/options.hpp"
#include "db/mongo/values.hpp"
#include "db/pool/pool.hpp"
#include "corrupting_proxy.hpp"
#include "error.hpp"
#include "stall_server.hpp"

namespace {

using ostrel_lib::AppError;
using ostrel_lib::ErrorKind;
using ostrel_lib::Json;
using ostrel_lib::db::DriverHandle;
using ostrel_lib::db::QueryResult;
using ostrel_lib::db::mongo::Document;
using ostrel_lib::db::types::ConnectionConfig;
using ostrel_lib::db::types::DriverType;
using ostrel_lib::db::types::FilterCondition;

struct Server {
    std::string host, user, password;
    std::uint16_t port = 0;
};

std::optional<Server> stand_in() {
    const char* host = std::getenv("OSTREL_TEST_MONGO_HOST");
    const char* port = std::getenv("OSTREL_TEST_MONGO_PORT");
    const char* user = std::getenv("OSTREL_TEST_MONGO_USER");
    const char* password = std::getenv("OSTREL_TEST_MONGO_PASSWORD");
    if (!host || !port || !user || !password) return std::nullopt;
    return Server{host, user, password, static_cast<std::uint16_t>(std::stoi(port))};
}

Json canonical(const bson_t* doc) {
    char* text = bson_as_canonical_extended_json(doc, nullptr);
    Json parsed = Json::parse(text);
    bson_free(text);
    return parsed;
}

// Documents the test builds itself, owned as the driver owns its own: a
// std::unique_ptr<bson_t> would drop the alignment libbson declares for
// bson_t, and clang then warns at every call that passes it.
Document from_extended(const std::string& text) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     static_cast<ssize_t>(text.size()), &error);
    if (!doc) throw std::runtime_error(std::string("bad extended JSON: ") + error.message + ": " + text);
    return Document(doc);
}

std::string error_of(const std::function<void()>& action, ErrorKind* kind = nullptr) {
    try {
        action();
    } catch (const AppError& error) {
        if (kind) *kind = error.kind();
        return error.display();
    }
    return "(no error)";
}

FilterCondition filter(std::string logic, std::string column, std::string op, std::optional<std::string> value = {}) {
    return FilterCondition{std::move(logic), std::move(column), std::move(op), std::move(value)};
}

// A client of the test's own, logged in without the driver's URL building.
class RawClient {
public:
    explicit RawClient(const Server& server) {
        mongoc_init();
        mongoc_uri_t* uri = mongoc_uri_new_for_host_port(server.host.c_str(), server.port);
        mongoc_uri_set_username(uri, server.user.c_str());
        mongoc_uri_set_password(uri, server.password.c_str());
        mongoc_uri_set_auth_mechanism(uri, "SCRAM-SHA-256");
        mongoc_uri_set_appname(uri, "ostrel-driver-tests");
        client_ = mongoc_client_new_from_uri(uri);
        mongoc_uri_destroy(uri);
    }
    ~RawClient() { mongoc_client_destroy(client_); }

    // As insert commands, which the client sends unchecked, so field names
    // holding "." or beginning with "$" are seeded as they are.
    void seed(const std::string& db, const std::string& collection, const std::vector<std::string>& documents) {
        for (const std::string& text : documents) {
            Document doc = from_extended(text);
            Document command;
            BSON_APPEND_UTF8(command.get(), "insert", collection.c_str());
            bson_t list;
            BSON_APPEND_ARRAY_BEGIN(command.get(), "documents", &list);
            BSON_APPEND_DOCUMENT(&list, "0", doc.get());
            bson_append_array_end(command.get(), &list);
            bson_t reply;
            bson_error_t error;
            const bool ok = mongoc_client_command_simple(client_, db.c_str(), command.get(), nullptr, &reply, &error);
            bson_iter_t errors;
            if (!ok || bson_iter_init_find(&errors, &reply, "writeErrors"))
                ADD_FAILURE() << "seeding failed: " << (ok ? canonical(&reply).dump() : error.message);
            bson_destroy(&reply);
        }
    }

    // The stored documents in natural order, canonical extended JSON.
    std::vector<Json> stored(const std::string& db, const std::string& collection) {
        mongoc_collection_t* handle = mongoc_client_get_collection(client_, db.c_str(), collection.c_str());
        Document empty;
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(handle, empty.get(), nullptr, nullptr);
        std::vector<Json> documents;
        const bson_t* doc = nullptr;
        while (mongoc_cursor_next(cursor, &doc)) documents.push_back(canonical(doc));
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(handle);
        return documents;
    }

    // Drops every collection of `db`, after which the stand-in lists the
    // database no more.
    void drop_collections(const std::string& db) {
        mongoc_database_t* handle = mongoc_client_get_database(client_, db.c_str());
        bson_error_t error;
        char** names = mongoc_database_get_collection_names_with_opts(handle, nullptr, &error);
        for (char** name = names; name && *name; ++name) {
            mongoc_collection_t* collection = mongoc_database_get_collection(handle, *name);
            if (!mongoc_collection_drop(collection, &error)) ADD_FAILURE() << "drop failed: " << error.message;
            mongoc_collection_destroy(collection);
        }
        bson_strfreev(names);
        mongoc_database_destroy(handle);
    }

    Json admin_command(const std::string& extended) {
        Document command = from_extended(extended);
        bson_t reply;
        bson_error_t error;
        const bool ok = mongoc_client_command_simple(client_, "admin", command.get(), nullptr, &reply, &error);
        Json answer = ok ? canonical(&reply) : Json();
        bson_destroy(&reply);
        if (!ok) ADD_FAILURE() << "admin command failed: " << error.message;
        return answer;
    }

    // The commands the stand-in received that name `collection` of `db`.
    std::vector<Json> recorded(const std::string& db, const std::string& collection) {
        const Json reply = admin_command(Json{{"recordedCommands", collection}, {"db", db}}.dump());
        return reply.value("commands", Json::array()).get<std::vector<Json>>();
    }

    // The last command of that name sent for the collection.
    Json last(const std::string& db, const std::string& collection, const std::string& name) {
        const std::vector<Json> commands = recorded(db, collection);
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (it->begin().key() == name) return *it;
        ADD_FAILURE() << "no " << name << " command recorded for " << collection;
        return Json::object();
    }

private:
    mongoc_client_t* client_;
};

class MongoDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto server = stand_in();
        if (!server) GTEST_FAIL() << "OSTREL_TEST_MONGO_* are not set: run tests/servers.sh start and source the env";
        server_ = *server;
        raw_ = std::make_unique<RawClient>(server_);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        db_ = "ost_" + std::string(info->name()) + "_" + std::to_string(getpid());
        driver_ = ostrel_lib::db::build_driver(config());
    }

    // The end-to-end tests that share the stand-in find their database in
    // a tree that shows only a window of rows: each test's go.
    void TearDown() override {
        if (!raw_) return;
        for (const std::string& db : {db_, db_ + "_other"}) raw_->drop_collections(db);
    }

    // A driver with time limits short enough for a test to wait them out.
    DriverHandle short_limits_driver(ConnectionConfig config) const {
        return limited_driver(std::move(config), std::chrono::milliseconds(400), std::chrono::milliseconds(800));
    }

    // A driver whose operations time out soon, for tests that stall a server
    // that has answered: opening its connections keeps room for a stand-in
    // busy with the tests beside it, which a connect limit of 400 ms did not.
    DriverHandle short_operations_driver(ConnectionConfig config) const {
        return limited_driver(std::move(config), std::chrono::milliseconds(3000), std::chrono::milliseconds(3000));
    }

    static DriverHandle limited_driver(ConnectionConfig config, std::chrono::milliseconds connect,
                                       std::chrono::milliseconds selection) {
        ostrel_lib::db::mongo::Limits limits;
        limits.connect_timeout = connect;
        limits.server_selection_timeout = selection;
        limits.operation_timeout = std::chrono::milliseconds(700);
        return ostrel_lib::db::mongo::MongoDriver::connect(config, limits);
    }

    ConnectionConfig config() const {
        ConnectionConfig config;
        config.id = "mongo-test";
        config.name = "mongo";
        config.driver = DriverType::MongoDb;
        config.host = server_.host;
        config.port = server_.port;
        config.username = server_.user;
        config.password = server_.password;
        config.database = db_;
        return config;
    }

    std::vector<Json> rows(const QueryResult& result) const { return result.rows(); }
    std::vector<std::string> names(const QueryResult& result) const {
        std::vector<std::string> out;
        for (const auto& column : result.columns) out.push_back(column.name);
        return out;
    }
    // The value of column `column` in every row.
    std::vector<Json> column_values(const QueryResult& result, const std::string& column) const {
        std::size_t at = 0;
        while (at < result.columns.size() && result.columns[at].name != column) ++at;
        std::vector<Json> values;
        for (const Json& row : result.rows()) values.push_back(at < row.size() ? row[at] : Json("(no column)"));
        return values;
    }

    Server server_;
    std::unique_ptr<RawClient> raw_;
    std::string db_;
    DriverHandle driver_;
};

// ---- connection ---------------------------------------------------------------------------

TEST_F(MongoDriverTest, PasswordWithUrlCharactersLogsInAndTheHandshakeSaysOstrel) {
    EXPECT_NE(server_.password.find_first_of("@:/% #?[]"), std::string::npos) << "the stand-in's password";
    driver_->test_connection();

    // A connection string naming another application still says Ostrel.
    ConnectionConfig from_string = config();
    from_string.connection_string = "mongodb://" + ostrel_lib::db::mongo::percent_encode(server_.user) + ":" +
                                    ostrel_lib::db::mongo::percent_encode(server_.password) + "@" + server_.host + ":" +
                                    std::to_string(server_.port) + "/?appname=SomethingElse";
    ostrel_lib::db::build_driver(from_string)->test_connection();
    const Json clients = raw_->admin_command(R"({"handshakes": 1})")["clients"];
    bool ostrel = false;
    for (const Json& client : clients) {
        const std::string name = client.value("application", Json::object()).value("name", "");
        EXPECT_NE(name, "SomethingElse");
        ostrel = ostrel || name == "Ostrel";
    }
    EXPECT_TRUE(ostrel) << clients.dump();
}

TEST_F(MongoDriverTest, WrongPasswordAndUnreachableServerFailAtTheFirstOperation) {
    ConnectionConfig wrong = config();
    wrong.password = "not-the-password-x9";
    DriverHandle driver = ostrel_lib::db::build_driver(wrong);  // contacts nothing
    ErrorKind kind{};
    const std::string text = error_of([&] { driver->test_connection(); }, &kind);
    EXPECT_EQ(kind, ErrorKind::Database);
    EXPECT_NE(text.find("Authentication failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("not-the-password-x9"), std::string::npos) << text;

    ConnectionConfig unreachable = config();
    unreachable.connection_string = "mongodb://u:hidden-pw@127.0.0.1:1/?serverSelectionTimeoutMS=200";
    driver = ostrel_lib::db::build_driver(unreachable);
    const std::string down = error_of([&] { driver->list_databases(); }, &kind);
    EXPECT_EQ(kind, ErrorKind::Database);
    EXPECT_EQ(down.rfind("Database error: ", 0), 0u) << down;
    EXPECT_EQ(down.find("hidden-pw"), std::string::npos) << down;
}

TEST_F(MongoDriverTest, BadConnectionStringsAreDatabaseErrorsWithoutThePassword) {
    for (const char* url :
         {"http://u:topsecret1@h:1", "mongodb://u:topsecret1@h:1/?tls=perhaps", "mongodb://u:top/secret1@h:1"}) {
        ConnectionConfig bad = config();
        bad.connection_string = url;
        ErrorKind kind{};
        const std::string text = error_of([&] { ostrel_lib::db::build_driver(bad); }, &kind);
        EXPECT_EQ(kind, ErrorKind::Database) << url;
        EXPECT_EQ(text.find("secret1"), std::string::npos) << text;
    }
}

TEST(MongoRedaction, PasswordsGoWhereTheyStandAndOtherWordsKeepTheirLetters) {
    struct Case {
        std::vector<std::string> secrets;
        std::string text;
        std::string redacted;
    };
    const std::vector<Case> cases = {
        {{"x"}, "the session expired", "the session expired"},
        {{"x"}, "password x refused", "password **** refused"},
        {{"x"}, "bad URI mongodb://u:x@h:1/?tls=no: x", "bad URI mongodb://u:****@h:1/?tls=no: ****"},
        // A URL's password is masked whatever it is; a known one even with a blank in it.
        {{}, "Invalid URI 'mongodb://user:p@ss/w@host:1'", "Invalid URI 'mongodb://user:****@host:1'"},
        {{"p@ss/w rd"}, "Invalid URI 'mongodb://user:p@ss/w rd@host:1'", "Invalid URI 'mongodb://user:****@host:1'"},
        {{},
         "mongodb://host:1 and mongodb+srv://u:pw@h and mongodb://u@h",
         "mongodb://host:1 and mongodb+srv://u:****@h and mongodb://u@h"},
        {{"p#1"}, "said p#1, and p#1x", "said ****, and p#1x"},
        {{"#@!"}, "a#@!b", "a****b"},
        {{"n"}, "Authentication failed.", "Authentication failed."},
    };
    for (const Case& c : cases) {
        const ostrel_lib::db::mongo::Secrets secrets{c.secrets};
        EXPECT_EQ(secrets.redact(c.text), c.redacted) << c.text;
    }
}

// ---- time limits ------------------------------------------------------------------------------

TEST_F(MongoDriverTest, ASilentServerEndsTheConnectAttemptWithTheConnectTimeoutText) {
    ostrel_test::SilentServer silent;
    ConnectionConfig quiet = config();
    quiet.port = silent.port();
    DriverHandle driver = short_limits_driver(quiet);
    const auto started = std::chrono::steady_clock::now();
    ErrorKind kind{};
    const std::string text = error_of([&] { driver->test_connection(); }, &kind);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(kind, ErrorKind::Database);
    EXPECT_EQ(text, std::string("Database error: ") + ostrel_lib::db::pool::kConnectTimeoutText);
    EXPECT_GE(silent.accepted(), 1);
}

TEST_F(MongoDriverTest, AStalledServerFailsAPageAndTheNextOneAfterItAnswersSucceeds) {
    raw_->seed(db_, "p", {R"({"_id": 1})", R"({"_id": 2})"});
    ostrel_test::StallProxy proxy(server_.host, server_.port);
    ConnectionConfig through = config();
    through.port = proxy.port();
    DriverHandle driver = short_operations_driver(through);
    ASSERT_EQ(driver->get_rows(db_, "p", 10, 0, {}).rows().size(), 2u);

    proxy.stall();
    // The session stopped answering in the middle of the page: a stalled
    // server, as the SQL pools say it, not one that never took the connection.
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { driver->get_rows(db_, "p", 10, 0, {}); }),
              std::string("Database error: ") + ostrel_lib::db::pool::kStatementTimeoutText);
    EXPECT_LT(std::chrono::steady_clock::now() - first, std::chrono::seconds(10));
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { driver->get_rows(db_, "p", 10, 0, {}); },
             [&] { driver->list_tables(db_); },
             [&] {
                 driver->update_row(db_, "p", Json{{"_id", 1}}, Json{{"a", 1}});
             },
         }) {
        const auto started = std::chrono::steady_clock::now();
        ErrorKind kind{};
        const std::string text = error_of(operation, &kind);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << text;
        EXPECT_EQ(kind, ErrorKind::Database) << text;
    }
    proxy.resume();
    EXPECT_EQ(driver->get_rows(db_, "p", 10, 0, {}).rows().size(), 2u);
}

// ---- malformed replies ------------------------------------------------------------------------

// Every road of the driver given a reply changed on its way: the command
// fails (with the malformed text where the check can tell, as with flips and
// lengths that lie) or, where the change left a reply that can be read,
// answers; the process lives on, and the same command answers next time.
TEST_F(MongoDriverTest, ACorruptedReplyFailsOnlyItsOwnCommand) {
    std::vector<std::string> documents;
    const std::string filler(400, 'w');
    for (int i = 0; i < 20; ++i)
        documents.push_back("{\"_id\": " + std::to_string(i) + ", \"text\": \"" + filler +
                            "\", \"n\": {\"i\": " + std::to_string(i) + "}}");
    raw_->seed(db_, "mangled", documents);
    using ostrel_test::WireBytes;
    const auto flip_from = [](std::size_t offset) {
        return [offset](WireBytes& bytes) {
            for (std::size_t at = offset; at < bytes.size(); ++at) bytes[at] ^= 0xff;
        };
    };
    const auto cut_at = [](std::size_t offset) {
        return [offset](WireBytes& bytes) { bytes.resize(std::min(offset, bytes.size())); };
    };
    const auto set_i32 = [](std::size_t at, const std::function<std::int64_t(std::int64_t)>& value) {
        return [at, value](WireBytes& bytes) {
            std::uint32_t old = 0;
            std::memcpy(&old, bytes.data() + at, sizeof old);
            const auto now = static_cast<std::uint32_t>(value(static_cast<std::int32_t>(old)));
            std::memcpy(bytes.data() + at, &now, sizeof now);
        };
    };
    enum class Outcome { Malformed, Fails };
    struct Pattern {
        std::string what;
        std::function<void(WireBytes&)> change;
        bool close_after;
        Outcome outcome;
    };
    const std::vector<Pattern> patterns = {
        {"flipped from byte 4", flip_from(4), false, Outcome::Malformed},
        {"flipped from byte 20", flip_from(20), false, Outcome::Malformed},
        {"flipped from byte 1000", flip_from(1000), false, Outcome::Malformed},
        {"flipped from byte 3000", flip_from(3000), false, Outcome::Malformed},
        {"flipped from byte 6000", flip_from(6000), false, Outcome::Malformed},
        {"cut at byte 3", cut_at(3), true, Outcome::Fails},
        {"cut at byte 20", cut_at(20), true, Outcome::Fails},
        {"cut at byte 1000", cut_at(1000), true, Outcome::Fails},
        {"cut at byte 6000", cut_at(6000), true, Outcome::Fails},
        {"a length 1000 too long", set_i32(0, [](std::int64_t n) { return n + 1000; }), true, Outcome::Fails},
        {"a length past any server's", set_i32(0, [](std::int64_t) { return 0x7fffffff; }), false, Outcome::Malformed},
        {"a length 100 too short", set_i32(0, [](std::int64_t n) { return n - 100; }), false, Outcome::Malformed},
        {"a length below the header's", set_i32(0, [](std::int64_t) { return 5; }), false, Outcome::Malformed},
        {"a body 100 bytes too long", set_i32(21, [](std::int64_t n) { return n + 100; }), false, Outcome::Malformed},
        {"a body 100 bytes too short", set_i32(21, [](std::int64_t n) { return n - 100; }), false, Outcome::Malformed},
    };
    struct Road {
        std::string what;
        // A word of the request whose reply is changed.
        std::string marker;
        std::function<void(DriverHandle&)> run;
        // The request changes data: a lost answer leaves it unknown whether it did.
        bool writes = false;
    };
    const std::vector<Road> roads = {
        {"console find", "mangled", [&](DriverHandle& d) { d->execute_query(R"({"find": "mangled"})", db_); }},
        {"console insert", "mangled",
         [&](DriverHandle& d) { d->execute_query(R"({"insert": "mangled", "documents": [{"v": 1}]})", db_); }, true},
        {"page", "mangled", [&](DriverHandle& d) { d->get_rows(db_, "mangled", 100, 0, {}); }},
        {"databases", "listDatabases", [&](DriverHandle& d) { d->list_databases(); }},
        {"collections", "listCollections", [&](DriverHandle& d) { d->list_tables(db_); }},
        {"columns", "mangled", [&](DriverHandle& d) { d->list_columns(db_, "mangled"); }},
        {"insert", "mangled",
         [&](DriverHandle& d) {
             d->insert_row(db_, "mangled", Json{{"v", 2}});
         },
         true},
    };
    const std::string malformed = std::string("Database error: ") + ostrel_lib::db::mongo::kMalformedReplyText;
    const std::string not_known = ostrel_lib::db::mongo::kStoredNotKnownText;
    for (const Road& road : roads) {
        for (const Pattern& pattern : patterns) {
            const std::string where = road.what + ", " + pattern.what;
            ostrel_test::CorruptingProxy proxy(server_.host, server_.port, road.marker, pattern.change,
                                               pattern.close_after);
            ConnectionConfig through = config();
            through.port = proxy.port();
            DriverHandle driver = ostrel_lib::db::build_driver(through);
            ErrorKind kind{};
            const std::string text = error_of([&] { road.run(driver); }, &kind);
            ASSERT_GT(proxy.original_size(), 0u) << where << ": no reply was changed";
            if (!proxy.changed()) {
                EXPECT_EQ(text, "(no error)") << where;
            } else if (pattern.outcome == Outcome::Malformed) {
                EXPECT_EQ(text, malformed + (road.writes ? not_known : ""))
                    << where << " (" << proxy.original_size() << " bytes)";
            } else {
                EXPECT_EQ(kind, ErrorKind::Database) << where << ": " << text;
                EXPECT_NE(text, "(no error)") << where;
                EXPECT_EQ(text.ends_with(not_known), road.writes) << where << ": " << text;
            }
            EXPECT_EQ(error_of([&] { road.run(driver); }), "(no error)") << where << ", the command after";
        }
    }
}

namespace mangle {

using ostrel_test::WireBytes;

std::uint32_t u32_at(const WireBytes& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}
void put_u32_at(WireBytes& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// The reply sent with the noop compressor, `extra` bytes past the size it states.
void noop_compressed_past(WireBytes& reply, std::size_t extra) {
    WireBytes payload(reply.begin() + 12, reply.begin() + 16);
    payload.resize(9);
    put_u32_at(payload, 4, static_cast<std::uint32_t>(reply.size() - 16));
    payload[8] = 0;
    payload.insert(payload.end(), reply.begin() + 16, reply.end());
    payload.insert(payload.end(), extra, 'Z');
    reply.resize(16);
    reply.insert(reply.end(), payload.begin(), payload.end());
    put_u32_at(reply, 0, static_cast<std::uint32_t>(reply.size()));
    put_u32_at(reply, 12, 2012);
}

// A find's answer whose first row (an element of the batch) and the
// document inside it no longer end: their last bytes changed.
void first_row_ends_changed(WireBytes& reply) {
    const std::string key("\x04"
                          "firstBatch",
                          12);
    const auto found = std::search(reply.begin(), reply.end(), key.begin(), key.end());
    const std::size_t row = static_cast<std::size_t>(found - reply.begin()) + key.size() + 4 + 3;
    const std::size_t row_end = row + u32_at(reply, row) - 1;
    const std::size_t inner = row + 4 + 1 + std::strlen(reinterpret_cast<const char*>(reply.data() + row + 5)) + 1;
    if (reply[row + 4] == 0x03) reply[inner + u32_at(reply, inner) - 1] = 0x41;
    reply[row_end] = 0x41;
}

// A legacy hello with 20 bytes inserted before its document's end: an
// embedded document whose last byte is not its terminator, every length
// around it made to agree.
void twenty_bytes_inserted(WireBytes& reply) {
    const std::size_t document = 36;
    const std::size_t end = document + u32_at(reply, document) - 1;
    const WireBytes inserted = {0x03, 'k', 'k', 0, 16, 0, 0, 0, 0x10, 'a', 0, 1, 0, 0, 0, 0x08, 'b', 0, 1, 'A'};
    reply.insert(reply.begin() + static_cast<std::ptrdiff_t>(end), inserted.begin(), inserted.end());
    put_u32_at(reply, document, u32_at(reply, document) + 20);
    put_u32_at(reply, 0, static_cast<std::uint32_t>(reply.size()));
}

}  // namespace mangle

// Three replies that passed the check once and then ended the process in
// libmongoc or libbson: a hello sent uncompressed with its payload past the
// size it states, a find's answer whose rows do not end, and a legacy hello
// with 20 bytes inserted. Each is refused as malformed; the process lives,
// and the next command answers.
TEST_F(MongoDriverTest, RepliesThatOnceEndedTheProcessAreRefused) {
    std::vector<std::string> documents;
    for (int i = 0; i < 60; ++i)
        documents.push_back("{\"_id\": " + std::to_string(i) + ", \"n\": {\"i\": " + std::to_string(i) +
                            "}, \"tags\": [{\"k\": \"a\"}, 2.5]}");
    raw_->seed(db_, "sixty", documents);
    struct Case {
        std::string what;
        std::string marker;
        std::function<void(ostrel_test::WireBytes&)> change;
        std::function<void(DriverHandle&)> run;
    };
    const auto databases = [](DriverHandle& d) { d->list_databases(); };
    const std::vector<Case> cases = {
        {"a noop-compressed hello 4,096 bytes past its size", "Ostrel",
         [](ostrel_test::WireBytes& reply) { mangle::noop_compressed_past(reply, 4096); }, databases},
        {"a noop-compressed hello 1 MiB past its size", "Ostrel",
         [](ostrel_test::WireBytes& reply) { mangle::noop_compressed_past(reply, 1 << 20); }, databases},
        {"a find of 60 documents whose rows do not end", "sixty", mangle::first_row_ends_changed,
         [&](DriverHandle& d) { d->execute_query(R"({"find": "sixty"})", db_); }},
        {"a page of them", "sixty", mangle::first_row_ends_changed,
         [&](DriverHandle& d) { d->get_rows(db_, "sixty", 100, 0, {}); }},
        {"a hello with 20 bytes inserted", "Ostrel", mangle::twenty_bytes_inserted, databases},
    };
    const std::string malformed = std::string("Database error: ") + ostrel_lib::db::mongo::kMalformedReplyText;
    for (const Case& c : cases) {
        ostrel_test::CorruptingProxy proxy(server_.host, server_.port, c.marker, c.change, false);
        ConnectionConfig through = config();
        through.port = proxy.port();
        DriverHandle driver = ostrel_lib::db::build_driver(through);
        EXPECT_EQ(error_of([&] { c.run(driver); }), malformed) << c.what;
        EXPECT_TRUE(proxy.changed()) << c.what;
        EXPECT_EQ(error_of([&] { c.run(driver); }), "(no error)") << c.what << ", the command after";
    }
}

// An edit whose request went out whole and whose answer was lost (cut at a
// point, or malformed) may have been stored, and the stand-in did store it:
// the failure says the outcome is not known. One whose connection's
// handshake was lost, before its request left, says nothing of the kind and
// stored nothing.
TEST_F(MongoDriverTest, AnEditWhoseAnswerIsLostSaysWhetherItWasStoredIsNotKnown) {
    using ostrel_test::WireBytes;
    const std::string not_known = ostrel_lib::db::mongo::kStoredNotKnownText;
    struct Edit {
        std::string what;
        std::function<void(DriverHandle&, int id, const std::string& value)> run;
        // The stored document holds the change.
        std::function<bool(const Json& stored, const std::string& value)> stored;
    };
    // The value of "v" of document `id` as the stand-in holds it, or "(gone)".
    const auto stored_value = [&](int id) -> Json {
        const std::string digits = std::to_string(id);
        for (const Json& doc : raw_->stored(db_, "lost")) {
            const Json& key = doc["_id"];
            if (key.value("$numberInt", "") == digits || key.value("$numberLong", "") == digits)
                return doc.value("v", Json());
        }
        return Json("(gone)");
    };
    const auto holds_value = [](const Json& stored, const std::string& value) { return stored == Json(value); };
    const std::vector<Edit> edits = {
        {"insert",
         [&](DriverHandle& d, int id, const std::string& value) {
             d->insert_row(db_, "lost", Json{{"_id", id}, {"v", value}});
         },
         holds_value},
        {"update",
         [&](DriverHandle& d, int id, const std::string& value) {
             d->update_row(db_, "lost", Json{{"_id", id}}, Json{{"v", value}});
         },
         holds_value},
        {"replace",
         [&](DriverHandle& d, int id, const std::string& value) {
             d->replace_document(db_, "lost", Json{{"_id", id}}, Json{{"v", value}});
         },
         holds_value},
        {"delete",
         [&](DriverHandle& d, int id, const std::string&) {
             d->delete_row(db_, "lost", Json{{"_id", id}});
         },
         [](const Json& stored, const std::string&) { return stored == Json("(gone)"); }},
    };
    struct Loss {
        std::string what;
        std::function<void(WireBytes&)> change;
        bool close_after;
    };
    const auto cut_at = [](std::size_t at) {
        return [at](WireBytes& bytes) { bytes.resize(std::min(at, bytes.size())); };
    };
    const std::vector<Loss> losses = {
        {"no byte of it", cut_at(0), true},
        {"cut after 1 byte", cut_at(1), true},
        {"cut after its length", cut_at(4), true},
        {"cut after its header", cut_at(16), true},
        {"cut inside its body", cut_at(30), true},
        {"cut before its last byte", [](WireBytes& b) { b.pop_back(); }, true},
        {"malformed", [](WireBytes& b) { b.back() = 0x41; }, false},
    };
    int id = 0;
    for (const Edit& edit : edits) {
        for (const Loss& loss : losses) {
            const std::string where = edit.what + ", answer " + loss.what;
            const std::string value = edit.what + "-" + std::to_string(++id);
            if (edit.what != "insert")
                raw_->seed(db_, "lost", {"{\"_id\": " + std::to_string(id) + ", \"v\": \"before\"}"});
            // A word of the write request alone, not of the read an update
            // or a replacement makes first: its new value, or the command.
            const std::string marker = edit.what == "delete" ? "delete" : value;
            ostrel_test::CorruptingProxy proxy(server_.host, server_.port, marker, loss.change, loss.close_after);
            ConnectionConfig through = config();
            through.port = proxy.port();
            DriverHandle driver = ostrel_lib::db::build_driver(through);
            const std::string text = error_of([&] { edit.run(driver, id, value); });
            ASSERT_TRUE(proxy.changed()) << where;
            EXPECT_TRUE(edit.stored(stored_value(id), value)) << where << ": the stand-in did not store it";
            EXPECT_TRUE(text.starts_with("Database error: ")) << where << ": " << text;
            EXPECT_TRUE(text.ends_with(not_known)) << where << ": " << text;
            EXPECT_EQ(error_of([&] { driver->list_tables(db_); }), "(no error)") << where << ", the command after";
        }
    }
    // The handshake's answer lost: the insert never left.
    ostrel_test::CorruptingProxy proxy(server_.host, server_.port, "Ostrel", cut_at(20), true);
    ConnectionConfig through = config();
    through.port = proxy.port();
    DriverHandle driver = ostrel_lib::db::build_driver(through);
    const std::string text = error_of([&] { driver->insert_row(db_, "lost", Json{{"_id", 9999}, {"v", "never"}}); });
    EXPECT_TRUE(text.starts_with("Database error: ")) << text;
    EXPECT_FALSE(text.ends_with(not_known)) << text;
    EXPECT_EQ(stored_value(9999), Json("(gone)"));
}

TEST_F(MongoDriverTest, AFreeQueryOutwaitsTheOperationLimit) {
    raw_->seed(db_, "q", {R"({"_id": 1})"});
    ostrel_test::StallProxy proxy(server_.host, server_.port);
    ConnectionConfig through = config();
    through.port = proxy.port();
    DriverHandle driver = short_operations_driver(through);
    ASSERT_EQ(driver->execute_query(R"({"find": "q"})", db_).rows().size(), 1u);
    proxy.stall();
    auto answer = std::async(std::launch::async, [&] { return driver->execute_query(R"({"find": "q"})", db_); });
    // Three operation limits pass without an answer; the query still waits.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(2100)), std::future_status::timeout);
    proxy.resume();
    EXPECT_EQ(answer.get().rows().size(), 1u);
}

// Closing the connection ends a free query that waits on a server which
// stopped answering, finds and commands alike, and refuses later ones.
TEST_F(MongoDriverTest, ClosingTheConnectionEndsAFreeQueryOnAStalledServer) {
    raw_->seed(db_, "q", {R"({"_id": 1})"});
    const std::string closed = std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText;
    for (const char* query : {R"({"find": "q"})", R"({"insert": "q", "documents": [{"_id": 2}]})"}) {
        SCOPED_TRACE(query);
        ostrel_test::StallProxy proxy(server_.host, server_.port);
        ConnectionConfig through = config();
        through.port = proxy.port();
        DriverHandle driver = short_operations_driver(through);
        // Leaves a client with an open connection for the next free query.
        ASSERT_EQ(driver->execute_query(R"({"find": "q", "filter": {"_id": 0}})", db_).rows().size(), 0u);
        proxy.stall();
        auto answer =
            std::async(std::launch::async, [&] { return error_of([&] { driver->execute_query(query, db_); }); });
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
        driver->end_running();
        const bool ended = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        proxy.resume();  // so that a query that was not ended comes back
        EXPECT_TRUE(ended);
        EXPECT_EQ(answer.get(), closed);
        EXPECT_EQ(error_of([&] { driver->execute_query(R"({"find": "q"})", db_); }), closed);
    }
}

// With the driver's own limits, which a stalled server would otherwise hold
// the query to: closing the connection ends the find at once, whether the
// server stopped before the free query's client had a connection or while a
// client kept from an earlier query held one open. The driver's monitors
// check the server every half second, so one is always waiting on it when
// the query's worker drops the driver's last share.
TEST_F(MongoDriverTest, ClosingTheConnectionEndsAStalledFreeQueryAtOnce) {
    raw_->seed(db_, "q", {R"({"_id": 1})"});
    const std::string closed = std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText;
    for (const bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "a reused client" : "a fresh client");
        ostrel_test::StallProxy proxy(server_.host, server_.port);
        ConnectionConfig through = config();
        through.port = proxy.port();
        through.connection_string = ostrel_lib::db::mongo::connection_url(through) + "/?heartbeatFrequencyMS=500";
        DriverHandle driver = ostrel_lib::db::mongo::MongoDriver::connect(through);
        // As the program does on connecting and opening the tree: the driver's
        // own clients hold connections and sessions on the server too.
        driver->test_connection();
        ASSERT_EQ(driver->get_rows(db_, "q", 10, 0, {}).rows().size(), 1u);
        if (reused) {
            ASSERT_EQ(driver->execute_query(R"({"find": "q"})", db_).rows().size(), 1u);
        }
        proxy.stall();
        auto answer = std::async(std::launch::async, [this, running = driver]() mutable {
            const std::string text = error_of([&] { running->execute_query(R"({"find": "q"})", db_); });
            running.reset();  // as the command's worker drops its share before it answers
            return text;
        });
        ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout) << answer.get();
        const auto ended = std::chrono::steady_clock::now();
        driver->end_running();
        // As a disconnect drops it: the running query holds the last share of the driver.
        driver.reset();
        const bool answered = answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        proxy.resume();  // so that a query that was not ended comes back
        EXPECT_TRUE(answered);
        EXPECT_EQ(answer.get(), closed)
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count() << " s after the end";
    }
}

// A local socket that forwards every connection to the stand-in's TCP port.
class LocalSocketForwarder {
public:
    LocalSocketForwarder(const std::string& path, std::uint16_t port) : path_(path), port_(port) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on " + path);
        acceptor_ = std::thread([this] { serve(); });
    }
    ~LocalSocketForwarder() {
        ::shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(fd_);
        for (auto& pump : pumps_) pump.join();
        ::unlink(path_.c_str());
    }

private:
    void serve() {
        for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
            const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                ::close(target);
                continue;
            }
            pumps_.emplace_back([client, target] { pump(client, target); });
        }
    }
    static void pump(int client, int target) {
        std::array<char, 16384> buffer{};
        pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        for (bool open = true; open && ::poll(ends, 2, -1) > 0;)
            for (int side = 0; side < 2 && open; ++side) {
                if (!(ends[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::read(ends[side].fd, buffer.data(), buffer.size());
                open = got > 0 &&
                       ::send(ends[1 - side].fd, buffer.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL) == got;
            }
        ::close(client);
        ::close(target);
    }

    std::string path_;
    std::uint16_t port_;
    int fd_ = -1;
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};

// Reached through a link to its local socket, the peer's address is not the
// one the connection was opened to, so the free query's socket cannot be
// told apart from another's: closing the connection could not end the query,
// and it is refused instead of running unendable. Pages do not need it.
TEST_F(MongoDriverTest, AFreeQueryWhoseSocketCannotBeFoundIsRefused) {
    raw_->seed(db_, "q", {R"({"_id": 1})"});
    const std::string dir = "/tmp/ostrel-mongo-link-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    {
        LocalSocketForwarder forwarder(dir + "/server.sock", server_.port);
        std::filesystem::create_symlink(dir + "/server.sock", dir + "/link.sock");
        ConnectionConfig through = config();
        through.connection_string = "mongodb://" + ostrel_lib::db::mongo::percent_encode(server_.user) + ":" +
                                    ostrel_lib::db::mongo::percent_encode(server_.password) + "@" +
                                    ostrel_lib::db::mongo::percent_encode(dir + "/link.sock");
        DriverHandle driver = ostrel_lib::db::mongo::MongoDriver::connect(through);
        EXPECT_EQ(driver->get_rows(db_, "q", 10, 0, {}).rows().size(), 1u);
        EXPECT_EQ(error_of([&] { driver->execute_query(R"({"find": "q"})", db_); }),
                  std::string("Database error: ") + ostrel_lib::db::mongo::kUnendableQueryText);
    }
    std::filesystem::remove_all(dir);
}

// ---- catalog --------------------------------------------------------------------------------

TEST_F(MongoDriverTest, DatabasesCollectionsAndInferredColumns) {
    raw_->seed(db_, "people", {R"({"_id": 1, "name": null, "b": 1, "B": 2})", R"({"_id": 2, "name": "x", "a": true})"});
    raw_->seed(db_, "empty_later", {R"({"_id": 1})"});
    const auto databases = driver_->list_databases();
    EXPECT_NE(std::find(databases.begin(), databases.end(), db_), databases.end());

    Json tables = Json::array();
    for (const auto& table : driver_->list_tables(db_)) tables.push_back(ostrel_lib::db::types::to_json(table));
    EXPECT_EQ(tables, Json::parse(R"([{"name": "people", "tableType": "collection", "rowCount": null},
                                      {"name": "empty_later", "tableType": "collection", "rowCount": null}])"));
    EXPECT_TRUE(driver_->list_tables(db_ + "_none").empty());

    Json columns = Json::array();
    for (const auto& column : driver_->list_columns(db_, "people"))
        columns.push_back(ostrel_lib::db::types::to_json(column));
    // An insert without an _id gets one: the key is filled for the user.
    EXPECT_EQ(columns, Json::parse(R"([
        {"name": "_id", "dataType": "Int32", "isNullable": true, "isPrimaryKey": true, "hasDefault": true},
        {"name": "B", "dataType": "Int32", "isNullable": true, "isPrimaryKey": false},
        {"name": "a", "dataType": "Boolean", "isNullable": true, "isPrimaryKey": false},
        {"name": "b", "dataType": "Int32", "isNullable": true, "isPrimaryKey": false},
        {"name": "name", "dataType": "Null", "isNullable": true, "isPrimaryKey": false}])"));
    const Json find = raw_->last(db_, "people", "find");
    EXPECT_EQ(find["filter"], Json::object());
    EXPECT_EQ(find["limit"], Json::parse(R"({"$numberLong": "50"})"));
    EXPECT_TRUE(driver_->list_columns(db_, "missing").empty());
}

// ---- pages and filters ------------------------------------------------------------------------

TEST_F(MongoDriverTest, PagesFollowLimitAndOffset) {
    std::vector<std::string> documents;
    for (int i = 0; i < 130; ++i) documents.push_back("{\"_id\": " + std::to_string(i) + "}");
    raw_->seed(db_, "many", documents);
    struct Case {
        std::uint32_t limit, offset;
        std::size_t count;
        int first;
    };
    for (const Case c : {Case{10, 5, 10, 5}, Case{0, 0, 130, 0}, Case{0, 120, 10, 120}, Case{200, 100, 30, 100}}) {
        const QueryResult page = driver_->get_rows(db_, "many", c.limit, c.offset, {});
        ASSERT_EQ(page.rows().size(), c.count) << c.limit << "/" << c.offset;
        EXPECT_EQ(page.rows().front()[0], c.first);
        const Json find = raw_->last(db_, "many", "find");
        const Json skip = {{"$numberLong", std::to_string(c.offset)}};
        EXPECT_EQ(find["skip"], skip);
        EXPECT_EQ(find["filter"], Json::object());
    }
    const QueryResult past = driver_->get_rows(db_, "many", 10, 500, {});
    EXPECT_TRUE(past.columns.empty());
    EXPECT_TRUE(past.rows().empty());
    EXPECT_EQ(past.affected_rows, 0u);
}

TEST_F(MongoDriverTest, EveryFilterAsSentAndWhatItMatches) {
    raw_->seed(db_, "f",
               {
                   R"({"_id": 1, "v": {"$numberInt": "5"}, "s": "ABxy"})",
                   R"({"_id": 2, "v": {"$numberLong": "10"}, "s": "abc"})",
                   R"({"_id": 3, "v": "5", "s": "ab"})",
                   R"({"_id": 4, "v": "10", "s": "a.b"})",
                   R"({"_id": 5, "v": {"$numberDouble": "5.0"}, "s": null})",
                   R"({"_id": 6, "s": "axb"})",
               });
    struct Case {
        std::vector<FilterCondition> filters;
        std::string sent;  // canonical extended JSON of the filter
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {{filter("OR", "v", "eq", "5")}, R"({"v": {"$in": ["5", {"$numberLong": "5"}]}})", {1, 3, 5}},
        {{filter("AND", "v", "neq", "5")}, R"({"v": {"$nin": ["5", {"$numberLong": "5"}]}})", {2, 4, 6}},
        {{filter("AND", "v", "gt", "5")},
         R"({"$or": [{"v": {"$gt": "5"}}, {"v": {"$gt": {"$numberLong": "5"}}}]})",
         {2}},
        {{filter("AND", "v", "gte", "5")},
         R"({"$or": [{"v": {"$gte": "5"}}, {"v": {"$gte": {"$numberLong": "5"}}}]})",
         {1, 2, 3, 5}},
        {{filter("AND", "v", "lt", "5")},
         R"({"$or": [{"v": {"$lt": "5"}}, {"v": {"$lt": {"$numberLong": "5"}}}]})",
         {4}},
        {{filter("AND", "v", "lte", "10")},
         R"({"$or": [{"v": {"$lte": "10"}}, {"v": {"$lte": {"$numberLong": "10"}}}]})",
         {1, 2, 4, 5}},
        {{filter("AND", "s", "gt", "abc")}, R"({"s": {"$gt": "abc"}})", {6}},
        {{filter("AND", "s", "like", "ab%_")}, R"({"s": {"$regex": "^ab.*.$", "$options": "i"}})", {1, 2}},
        {{filter("AND", "s", "like", "a.b")}, R"({"s": {"$regex": "^a\\.b$", "$options": "i"}})", {4}},
        {{filter("AND", "s", "not_like", "ab%")},
         R"({"s": {"$not": {"$regex": "^ab.*$", "$options": "i"}}})",
         {4, 5, 6}},
        {{filter("AND", "s", "is_null")}, R"({"s": {"$eq": null}})", {5}},
        {{filter("AND", "v", "is_null")}, R"({"v": {"$eq": null}})", {6}},
        {{filter("AND", "v", "is_not_null")}, R"({"v": {"$ne": null}})", {1, 2, 3, 4, 5}},
        {{filter("AND", "s", "like", "a%"), filter("AND", "v", "eq", "5")},
         R"({"$and": [{"s": {"$regex": "^a.*$", "$options": "i"}}, {"v": {"$in": ["5", {"$numberLong": "5"}]}}]})",
         {1, 3}},
        // (s LIKE a% AND v = 5) OR _id = ... : the OR does not loosen the AND.
        {{filter("AND", "s", "like", "a%"), filter("AND", "v", "eq", "5"), filter("or", "s", "eq", "axb")},
         R"({"$or": [{"$and": [{"s": {"$regex": "^a.*$", "$options": "i"}}, {"v": {"$in": ["5", {"$numberLong": "5"}]}}]},
                     {"s": "axb"}]})",
         {1, 3, 6}},
        {{filter("or", "s", "eq", "ab"), filter("OR", "s", "eq", "abc")},
         R"({"$or": [{"s": "ab"}, {"s": "abc"}]})",
         {2, 3}},
    };
    for (const Case& c : cases) {
        const QueryResult page = driver_->get_rows(db_, "f", 100, 0, c.filters);
        EXPECT_EQ(raw_->last(db_, "f", "find")["filter"], Json::parse(c.sent)) << c.sent;
        std::vector<int> ids;
        for (const Json& id : column_values(page, "_id")) ids.push_back(id.get<int>());
        EXPECT_EQ(ids, c.ids) << c.sent;
    }
}

TEST_F(MongoDriverTest, ObjectIdFiltersAndRefusedFiltersSendNothing) {
    raw_->seed(
        db_, "ids",
        {R"({"_id": {"$oid": "507f1f77bcf86cd799439011"}, "n": 1})", R"({"_id": "507f1f77bcf86cd79943901", "n": 2})"});
    auto ids = [&](const std::string& value) {
        return column_values(driver_->get_rows(db_, "ids", 10, 0, {filter("AND", "_id", "eq", value)}), "n");
    };
    EXPECT_EQ(ids("507f1f77bcf86cd799439011"), std::vector<Json>{1});
    EXPECT_EQ(ids("507F1F77BCF86CD799439011"), std::vector<Json>{1});
    EXPECT_EQ(ids("507f1f77bcf86cd79943901"), std::vector<Json>{2});

    const std::size_t before = raw_->recorded(db_, "ids").size();
    for (const auto& [bad, text] : std::vector<std::pair<FilterCondition, std::string>>{
             {filter("AND", "$where", "eq", "sleep(100)"),
              "Invalid input: Filter column name cannot begin with \"$\": $where"},
             {filter("AND", "", "EQ", "x"), "Invalid input: Filter column name is empty"},
             {filter("AND", "n", "EQ", "x"), "Invalid input: Unknown filter operator: EQ"}}) {
        ErrorKind kind{};
        const FilterCondition& refused = bad;  // clang 14 cannot capture a structured binding
        EXPECT_EQ(error_of([&] { driver_->get_rows(db_, "ids", 10, 0, {refused}); }, &kind), text);
        EXPECT_EQ(kind, ErrorKind::InvalidInput);
    }
    EXPECT_EQ(raw_->recorded(db_, "ids").size(), before);
}

TEST_F(MongoDriverTest, PageColumnsComeFromThePage) {
    raw_->seed(db_, "shape", {R"({"_id": 1, "name": null})", R"({"_id": 2, "name": "x", "late": 1.5})"});
    const QueryResult page = driver_->get_rows(db_, "shape", 10, 0, {});
    EXPECT_EQ(names(page), (std::vector<std::string>{"_id", "name", "late"}));
    EXPECT_EQ(page.columns[1].data_type, "String");
    EXPECT_EQ(page.columns[2].data_type, "Double");
    EXPECT_EQ(page.rows()[0], Json::parse(R"([1, null, {"$undefined": true}])"));
}

// ---- the console --------------------------------------------------------------------------------

TEST_F(MongoDriverTest, ConsoleRefusals) {
    ConnectionConfig no_default = config();
    no_default.database.reset();
    DriverHandle bare = ostrel_lib::db::build_driver(no_default);
    const std::string not_json =
        "Invalid input: MongoDB queries must be JSON. Use {\"find\": \"collection\", \"filter\": {...}} format";
    const std::string unsupported =
        "Invalid input: Unsupported operation. Use {\"find\": \"...\"}, {\"insert\": \"...\"}, {\"update\": "
        "\"...\"} or {\"delete\": \"...\"}";
    struct Case {
        DriverHandle driver;
        std::string query;
        std::string error;
    };
    const std::vector<Case> cases = {
        {driver_, "", not_json},
        {driver_, "db.c.find({})", not_json},
        {driver_, R"({"find": "c"} extra)", not_json},
        {driver_, "[1]", "Invalid input: Query must be a JSON object"},
        {driver_, "null", "Invalid input: Query must be a JSON object"},
        {bare, R"({"find": "c"})", "Invalid input: No database specified"},
        {bare, R"({"aggregate": "c"})", "Invalid input: No database specified"},
        {driver_, R"({"aggregate": "c"})", unsupported},
        {driver_, R"({"find": 5})", unsupported},
    };
    for (const Case& c : cases) {
        ErrorKind kind{};
        EXPECT_EQ(error_of([&] { c.driver->execute_query(c.query, std::nullopt); }, &kind), c.error) << c.query;
        EXPECT_EQ(kind, ErrorKind::InvalidInput) << c.query;
    }
}

TEST_F(MongoDriverTest, ConsoleWritesAnswerTheReplyAndItsCount) {
    const QueryResult inserted = driver_->execute_query(
        R"({"insert": "c", "documents": [{"_id": 1, "k": "a"}, {"_id": 2, "k": "b"}, {"_id": 3, "k": "b"}], "ordered": true, "db": "ignored"})",
        db_);
    EXPECT_EQ(inserted.affected_rows, 3u);
    ASSERT_EQ(inserted.columns.size(), 1u);
    EXPECT_EQ(ostrel_lib::db::types::to_json(inserted.columns[0]),
              Json::parse(R"({"name": "result", "dataType": "Document", "isNullable": false, "isPrimaryKey": false})"));
    EXPECT_EQ(inserted.rows(), std::vector<Json>{Json::array({Json::parse(R"({"n": 3, "ok": 1})")})});
    const Json sent = raw_->last(db_, "c", "insert");
    std::vector<std::string> keys;
    for (const auto& item : sent.items()) keys.push_back(item.key());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"insert", "documents", "ordered", "db"}));
    EXPECT_EQ(sent["documents"][0]["_id"], Json::parse(R"({"$numberLong": "1"})"));

    const QueryResult updated = driver_->execute_query(
        R"({"update": "c", "updates": [{"q": {"k": "b"}, "u": {"$set": {"k": "c"}}, "multi": true}, {"q": {"_id": 1}, "u": {"$set": {"k": "a"}}}]})",
        std::nullopt);
    EXPECT_EQ(updated.affected_rows, 2u);  // three matched, two changed
    EXPECT_EQ(updated.rows()[0][0]["n"], 3);

    const QueryResult deleted =
        driver_->execute_query(R"({"delete": "c", "deletes": [{"q": {"k": "c"}, "limit": 0}]})", db_);
    EXPECT_EQ(deleted.affected_rows, 2u);

    ErrorKind kind{};
    const std::string failed =
        error_of([&] { driver_->execute_query(R"({"update": "c", "updates": "not a list"})", std::nullopt); }, &kind);
    EXPECT_EQ(kind, ErrorKind::Database) << failed;
}

// A refusal of megabytes reaches the user in the server's words, cut where
// every error is.
TEST_F(MongoDriverTest, ALongRefusalIsCut) {
    driver_->execute_query(R"({"insert": "c", "documents": [{"_id": 1}]})", db_);
    const std::string expression = "$" + std::string(std::size_t{8} << 20, 'z');
    const std::string update =
        R"({"update": "c", "updates": [{"q": {}, "u": [{"$replaceWith": {")" + expression + R"(": 1}}]}]})";
    const std::string failed = error_of([&] { driver_->execute_query(update, db_); });
    const std::string words = "the command's writes failed in part, and what it did besides stays (0 done): at index "
                              "0: Unrecognized expression '" +
                              expression + "'";
    const std::size_t kept = ostrel_lib::kErrorTextBound;
    EXPECT_EQ(failed, "Database error: " + words.substr(0, kept) + "\u2026 (" + std::to_string(words.size() - kept) +
                          " more bytes not shown)");
}

TEST_F(MongoDriverTest, ConsoleFindChoosesDatabaseFilterAndLimit) {
    std::vector<std::string> documents;
    for (int i = 0; i < 120; ++i)
        documents.push_back("{\"_id\": " + std::to_string(i) + ", \"even\": " + (i % 2 ? "false" : "true") + "}");
    raw_->seed(db_, "c", documents);
    raw_->seed(db_ + "_other", "c", {R"({"_id": "other"})"});
    struct Case {
        std::string query;
        std::optional<std::string> database;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {R"({"find": "c"})", std::nullopt, 100},
        {R"({"find": "c", "limit": 5})", std::nullopt, 5},
        {R"({"find": "c", "limit": 10.0})", std::nullopt, 100},
        {R"({"find": "c", "limit": 0})", std::nullopt, 120},
        {R"({"find": "c", "filter": {"even": true}, "limit": 0})", std::nullopt, 60},
        {R"({"find": "c", "filter": "even", "limit": 0})", std::nullopt, 120},
        {R"({"find": "c", "filter": [1], "limit": 0})", std::nullopt, 120},
        {R"({"find": "c", "db": ")" + db_ + R"(_other"})", std::nullopt, 1},
        {R"({"find": "c", "db": ")" + db_ + R"(_other"})", db_, 100},
        {R"({"find": "c", "insert": "c"})", db_ + "_other", 1},
        {R"({"find": "nothing"})", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const QueryResult result = driver_->execute_query(c.query, c.database);
        EXPECT_EQ(result.rows().size(), c.count) << c.query;
        EXPECT_EQ(result.affected_rows, 0u);
        if (c.count == 0) {
            EXPECT_TRUE(result.columns.empty());
        }
    }
}

// ---- edits -----------------------------------------------------------------------------------------

TEST_F(MongoDriverTest, UpdateKeepsStoredTypesAndReportsNoMatch) {
    raw_->seed(db_, "e",
               {R"({"_id": {"$oid": "507f1f77bcf86cd799439011"}, "n": {"$numberInt": "5"},
                              "when": {"$date": {"$numberLong": "0"}}, "bin": {"$binary": {"base64": "AQI=", "subType": "00"}},
                              "price": {"$numberDecimal": "1.50"}, "s": "x"})",
                R"({"_id": "507f1f77bcf86cd799439012", "n": 1})"});
    driver_->update_row(db_, "e", Json{{"_id", Json{{"$oid", "507f1f77bcf86cd799439011"}}}},
                        Json{{"_id", "ignored"},
                             {"n", "42"},
                             {"when", "1960-01-01T00:00:00Z"},
                             {"bin", "Binary { subtype: Generic, bytes: [1, 2] }"},
                             {"price", "2.75"},
                             {"s", "5"},
                             {"gone", Json{{"$undefined", true}}}});
    EXPECT_EQ(raw_->stored(db_, "e")[0], Json::parse(R"({"_id": {"$oid": "507f1f77bcf86cd799439011"},
        "n": {"$numberInt": "42"}, "when": {"$date": {"$numberLong": "-315619200000"}},
        "bin": {"$binary": {"base64": "AQI=", "subType": "00"}}, "price": {"$numberDecimal": "2.75"}, "s": "5"})"));

    const std::string no_match =
        "Database error: No document matched the supplied _id (it may have been deleted or the type does not match)";
    struct Case {
        Json key;
        Json data;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json::parse(R"({"_id": {"$oid": "507f1f77bcf86cd799439012"}})"), Json{{"n", 2}}, no_match},  // stored as text
        {Json{{"_id", "507f1f77bcf86cd799439011"}}, Json{{"n", 2}}, no_match},  // stored as ObjectId
        {Json::parse(R"({"_id": {"$oid": "507f1f77bcf86cd799439011"}, "n": 1})"), Json{{"n", 2}}, no_match},
        {Json{{"_id", "x"}}, nullptr, "Invalid input: Expected JSON object for update"},
        {Json{{"_id", "x"}}, Json{{"$date", "2024-01-01T00:00:00Z"}}, "Invalid input: Expected JSON object for update"},
        {nullptr, nullptr, "Invalid input: Expected JSON object for primary key"},
        {Json::array({1}), Json::object(), "Invalid input: Expected JSON object for primary key"},
        {Json::object(), Json::object(), "Invalid input: Primary key filter is empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { driver_->update_row(db_, "e", c.key, c.data); }), c.error) << c.key << c.data;
    // Equal values still match: success.
    driver_->update_row(db_, "e", Json::parse(R"({"_id": {"$oid": "507f1f77bcf86cd799439011"}})"), Json{{"s", "5"}});
}

TEST_F(MongoDriverTest, ReplaceKeepsUnchangedNonJsonValues) {
    raw_->seed(db_, "r", {R"({"_id": 7, "i32": {"$numberInt": "1"}, "i64": {"$numberLong": "9007199254740993"},
                              "bin": {"$binary": {"base64": "AQI=", "subType": "04"}}, "ts": {"$timestamp": {"t": 5, "i": 6}},
                              "re": {"$regularExpression": {"pattern": "^a", "options": "i"}},
                              "nested": {"k": {"$numberInt": "3"}, "j": {"$numberInt": "4"}}, "drop": 1})"});
    const Json shown = driver_->get_rows(db_, "r", 10, 0, {}).rows()[0];
    Json replacement = Json::object();
    const QueryResult page = driver_->get_rows(db_, "r", 10, 0, {});
    for (std::size_t i = 0; i < page.columns.size(); ++i) replacement[page.columns[i].name] = shown[i];
    replacement["nested"]["j"] = 40;
    replacement["drop"] = Json{{"$undefined", true}};
    replacement["added"] = "new";
    driver_->replace_document(db_, "r", Json{{"_id", 7}}, replacement);
    EXPECT_EQ(raw_->stored(db_, "r")[0], Json::parse(R"({"_id": {"$numberInt": "7"}, "i32": {"$numberInt": "1"},
        "i64": {"$numberLong": "9007199254740993"}, "bin": {"$binary": {"base64": "AQI=", "subType": "04"}},
        "ts": {"$timestamp": {"t": 5, "i": 6}}, "re": {"$regularExpression": {"pattern": "^a", "options": "i"}},
        "nested": {"k": {"$numberInt": "3"}, "j": {"$numberInt": "40"}}, "added": "new"})"));
    // The replacement went without its _id.
    EXPECT_FALSE(raw_->last(db_, "r", "update")["updates"][0]["u"].contains("_id"));

    EXPECT_EQ(error_of([&] {
                  driver_->replace_document(db_, "r", Json{{"_id", 8}}, Json::object());
              }),
              "Database error: No document matched the supplied _id");
    EXPECT_EQ(error_of([&] {
                  driver_->replace_document(db_, "r", Json{{"_id", 7}}, Json::array());
              }),
              "Invalid input: replacement must be a JSON object");
    EXPECT_EQ(error_of([&] { driver_->replace_document(db_, "r", Json("7"), Json::object()); }),
              "Invalid input: Expected JSON object for primary key");
}

TEST_F(MongoDriverTest, InsertDeleteAndFieldOperations) {
    driver_->insert_row(db_, "d", Json::parse(R"({"_id": 1, "a": "x", "b": {"$date": "2040-02-29T00:00:00Z"}})"));
    driver_->insert_row(db_, "d", Json::parse(R"({"_id": 2, "a": "y"})"));
    driver_->insert_row(db_, "d", Json::parse(R"({"_id": 3, "a": "y"})"));
    EXPECT_EQ(raw_->stored(db_, "d")[0]["b"], Json::parse(R"({"$date": {"$numberLong": "2214086400000"}})"));
    for (const char* bad : {R"({"$oid": "507f1f77bcf86cd799439011"})", "[1]", "null"})
        EXPECT_EQ(error_of([&] { driver_->insert_row(db_, "d", Json::parse(bad)); }),
                  "Invalid input: Expected JSON object")
            << bad;
    ErrorKind kind{};
    EXPECT_NE(error_of([&] { driver_->insert_row(db_, "d", Json::parse(R"({"_id": 1})")); }, &kind).find("E11000"),
              std::string::npos);
    EXPECT_EQ(kind, ErrorKind::Database);

    driver_->delete_row(db_, "d", Json{{"a", "y"}});  // two match, one goes
    EXPECT_EQ(raw_->stored(db_, "d").size(), 2u);
    driver_->delete_row(db_, "d", Json{{"_id", 1}});
    EXPECT_EQ(error_of(
                  [&] {
                      driver_->delete_row(db_, "d", Json{{"_id", 1}});
                  },
                  &kind),
              "Database error: No document matched the supplied _id (it may have already been deleted)");
    EXPECT_EQ(kind, ErrorKind::Database);

    driver_->rename_column(db_, "d", "a", "z");
    EXPECT_EQ(raw_->last(db_, "d", "update")["updates"][0],
              Json::parse(R"({"q": {}, "u": {"$rename": {"a": "z"}}, "multi": true})"));
    driver_->drop_column(db_, "d", "z");
    EXPECT_EQ(raw_->last(db_, "d", "update")["updates"][0],
              Json::parse(R"({"q": {}, "u": {"$unset": {"z": ""}}, "multi": true})"));
    driver_->drop_column(db_, "d", "never_there");
    EXPECT_EQ(raw_->stored(db_, "d"), std::vector<Json>{Json::parse(R"({"_id": {"$numberLong": "3"}})")});

    driver_->add_column(db_, "d", "new", "String", true, std::nullopt);
    EXPECT_EQ(driver_->list_columns(db_, "d").size(), 1u);
    EXPECT_EQ(error_of([&] { driver_->modify_column(db_, "d", "a", "x", true, std::nullopt); }),
              "Invalid input: MongoDB does not support column type modifications");
    EXPECT_EQ(error_of([&] { driver_->get_table_ddl(db_, "d"); }), "Invalid input: DDL is not supported for MongoDB");
    EXPECT_TRUE(driver_->list_foreign_keys(db_).empty());
}

// ---- values that must survive a round trip ---------------------------------------------------------

std::string deep_array(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each row is one request that once reached another document or field than
// the user's, or crashed: the refusals send nothing, the edits change the
// one field named.
TEST_F(MongoDriverTest, KeysFieldNamesAndDepthEditOnlyWhatTheyName) {
    const std::string seeded =
        R"({"_id": {"$numberInt": "1"}, "a": {"b": {"$numberInt": "1"}}, "a.b": {"$numberInt": "2"},
            "$p": {"$numberInt": "3"}, "k": {"$numberInt": "4"}})";
    const std::string other = R"({"_id": {"$numberInt": "2"}, "k": {"$numberInt": "5"}})";
    const std::string refused_key = "Invalid input: Primary key field names cannot begin with \"$\": ";
    const std::string too_deep = "Invalid input: nested too deeply";
    const Json key = Json{{"_id", 1}};
    struct Case {
        std::string name;
        std::function<void()> action;
        std::string error;        // empty: succeeds
        std::string first_after;  // canonical extended JSON of the first document afterwards
    };
    const std::vector<Case> cases = {
        {"update by an operator key",
         [&] {
             driver_->update_row(db_, "v", Json::parse(R"({"_id": {"$gt": -1}})"), Json{{"k", 9}});
         },
         refused_key + "$gt", seeded},
        {"delete by an operator key",
         [&] { driver_->delete_row(db_, "v", Json::parse(R"({"_id": {"$in": [1, 2]}})")); }, refused_key + "$in",
         seeded},
        {"replace by an operator key",
         [&] {
             driver_->replace_document(db_, "v", Json::parse(R"({"_id": {"$gte": 0}})"), Json{{"k", 9}});
         },
         refused_key + "$gte", seeded},
        {"nested operator in a key",
         [&] { driver_->delete_row(db_, "v", Json::parse(R"({"_id": 1, "a": [{"b": {"$ne": 0}}]})")); },
         refused_key + "$ne", seeded},
        {"top-level operator key", [&] { driver_->delete_row(db_, "v", Json::parse(R"({"$where": "true"})")); },
         refused_key + "$where", seeded},
        {"dotted field set literally",
         [&] {
             driver_->update_row(db_, "v", key, Json{{"a.b", 20}});
         },
         "",
         R"({"_id": {"$numberInt": "1"}, "a": {"b": {"$numberInt": "1"}}, "a.b": {"$numberInt": "20"},
             "$p": {"$numberInt": "3"}, "k": {"$numberInt": "4"}})"},
        {"dollar field set literally, with a plain one",
         [&] {
             driver_->update_row(db_, "v", key, Json{{"$p", "30"}, {"$q", "$k"}, {"k", "40"}});
         },
         "",
         R"({"_id": {"$numberInt": "1"}, "a": {"b": {"$numberInt": "1"}}, "a.b": {"$numberInt": "2"},
             "$p": {"$numberInt": "30"}, "k": {"$numberInt": "40"}, "$q": "$k"})"},
        {"replacement keeping an empty field name",
         [&] {
             driver_->replace_document(db_, "v", key, Json{{"", 6}, {"a.b", 2}, {"k", 4}});
         },
         "",
         R"({"_id": {"$numberInt": "1"}, "": {"$numberLong": "6"}, "a.b": {"$numberInt": "2"}, "k": {"$numberInt": "4"}})"},
        {"dotted field dropped literally", [&] { driver_->drop_column(db_, "v", "a.b"); }, "",
         R"({"_id": {"$numberInt": "1"}, "a": {"b": {"$numberInt": "1"}}, "$p": {"$numberInt": "3"},
             "k": {"$numberInt": "4"}})"},
        {"dotted field rename refused", [&] { driver_->rename_column(db_, "v", "a.b", "c"); },
         "Invalid input: MongoDB cannot rename a field whose name holds \".\" or begins with \"$\": a.b", seeded},
        {"rename onto a dotted name refused", [&] { driver_->rename_column(db_, "v", "k", "x.y"); },
         "Invalid input: MongoDB cannot rename a field whose name holds \".\" or begins with \"$\": x.y", seeded},
        {"deep insert",
         [&] {
             driver_->insert_row(db_, "v", Json{{"deep", Json::parse(deep_array(10000))}});
         },
         too_deep, seeded},
        {"deep update",
         [&] {
             driver_->update_row(db_, "v", key, Json{{"deep", Json::parse(deep_array(10000))}});
         },
         too_deep, seeded},
        {"deep key",
         [&] {
             driver_->delete_row(db_, "v", Json{{"_id", Json::parse(deep_array(10000))}});
         },
         too_deep, seeded},
        {"deep console insert",
         [&] { driver_->execute_query(R"({"insert": "v", "documents": [{"deep": )" + deep_array(10000) + "}]}", db_); },
         too_deep, seeded},
    };
    for (const Case& c : cases) {
        const std::string collection = "v";
        // The same two documents before every case.
        driver_->execute_query(R"({"delete": "v", "deletes": [{"q": {}, "limit": 0}]})", db_);
        raw_->seed(db_, collection, {seeded, other});
        const std::size_t sent_before = raw_->recorded(db_, collection).size();
        ErrorKind kind{};
        const std::string error = error_of(c.action, &kind);
        if (c.error.empty()) {
            EXPECT_EQ(error, "(no error)") << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
            EXPECT_EQ(kind, ErrorKind::InvalidInput) << c.name;
            EXPECT_EQ(raw_->recorded(db_, collection).size(), sent_before) << c.name << ": a refusal sent a command";
        }
        const std::vector<Json> stored = raw_->stored(db_, collection);
        EXPECT_EQ(stored, (std::vector<Json>{Json::parse(c.first_after), Json::parse(other)})) << c.name;
    }
    // A typed id in a key is a value, not an operator.
    raw_->seed(db_, "typed", {R"({"_id": {"$oid": "507f1f77bcf86cd799439011"}})"});
    driver_->delete_row(db_, "typed", Json::parse(R"({"_id": {"$oid": "507f1f77bcf86cd799439011"}})"));
    EXPECT_TRUE(raw_->stored(db_, "typed").empty());
}

// ---- what the page shows, written back -----------------------------------------------------------

// The answer of Debian's pymongo (through the end-to-end tests' peer script)
// to one request.
Json pymongo_answer(const Json& request) {
    const std::filesystem::path peer = std::filesystem::path(OSTREL_TESTS_DIR) / "e2e" / "lib" / "mongo_peer.py";
    // Debian's interpreter, which has pymongo, before any other on the PATH.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string command = "printf '%s' '" + request.dump() + "' | " + python + " '" + peer.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), got);
    const Json answer = Json::parse(out, nullptr, false);
    if (!answer.is_array()) ADD_FAILURE() << "pymongo answered: " << out;
    return answer.is_array() ? answer : Json::array();
}

// The stored documents as pymongo reads them, in canonical Extended JSON.
std::vector<Json> pymongo_stored(const std::string& db, const std::string& collection) {
    return pymongo_answer(Json{{"op", "find"}, {"db", db}, {"collection", collection}}).get<std::vector<Json>>();
}

// The same from the very bytes pymongo received, read by libbson: every
// BSON type shows, a Symbol too.
std::vector<Json> pymongo_raw_stored(const std::string& db, const std::string& collection) {
    std::vector<Json> documents;
    for (const Json& hex : pymongo_answer(Json{{"op", "find_raw"}, {"db", db}, {"collection", collection}})) {
        const std::string& text = hex.get_ref<const std::string&>();
        std::vector<std::uint8_t> bytes;
        for (std::size_t at = 0; at + 1 < text.size(); at += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16)));
        bson_t doc;
        if (!bson_init_static(&doc, bytes.data(), bytes.size())) {
            ADD_FAILURE() << "pymongo answered bytes that are no BSON: " << text;
            continue;
        }
        documents.push_back(canonical(&doc));
    }
    return documents;
}

// The text a grid cell shows for a value and sends back when edited: a text
// as it is, anything else as its compact JSON.
std::string cell_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// What the page shows of a row (a row's _id as the key, a cell's shown text
// as its edit, the shown document from the editor), written back and the
// result read with pymongo: each case once wrote something other than what
// the page showed, or reached another document than the row's.
class MongoWriteBackTest : public MongoDriverTest {
protected:
    using Row = const Json&;  // the shown row: column name to cell
    using Write = std::function<void(const std::string& collection, Row)>;

    struct Case {
        std::string name;
        std::vector<std::string> seeded;
        std::size_t row;  // the shown row acted on
        Write write;
        std::string error;                // empty: succeeds
        std::vector<std::string> stored;  // empty with an error: as seeded
        // This pymongo holds dates in Python's datetime, which ends with the
        // year 9999: the test's own libmongoc client reads those.
        bool read_by_libmongoc = false;
    };

    Write remove() {
        return [this](const std::string& collection, Row row) {
            driver_->delete_row(db_, collection, Json{{"_id", row["_id"]}});
        };
    }

    Write edit(const std::string& field, std::function<Json(Row)> text) {
        return [this, field, text](const std::string& collection, Row row) {
            driver_->update_row(db_, collection, Json{{"_id", row["_id"]}}, Json{{field, text(row)}});
        };
    }

    static std::function<Json(Row)> as_shown(const std::string& field) {
        return [field](Row row) { return cell_text(row[field]); };
    }

    static std::function<Json(Row)> typed(const std::string& text) {
        return [text](Row) { return Json(text); };
    }

    // Each case in a collection of its own.
    void expect_written_back(const std::vector<Case>& cases) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const std::string collection = "c" + std::to_string(i + 1);
            raw_->seed(db_, collection, c.seeded);
            const QueryResult page = driver_->get_rows(db_, collection, 100, 0, {});
            ASSERT_LT(c.row, page.rows().size()) << c.name;
            Json shown = Json::object();
            for (std::size_t at = 0; at < page.columns.size(); ++at)
                shown[page.columns[at].name] = page.rows()[c.row][at];
            EXPECT_EQ(error_of([&] { c.write(collection, shown); }), c.error.empty() ? "(no error)" : c.error)
                << c.name;
            std::vector<Json> expected;
            for (const std::string& text : c.error.empty() ? c.stored : c.seeded)
                expected.push_back(canonical(from_extended(text).get()));
            const std::vector<Json> stored = c.read_by_libmongoc ? raw_->stored(db_, collection)
                                                                 : pymongo_stored(db_, collection);
            EXPECT_EQ(stored, expected) << c.name << " (shown: " << shown << ")";
        }
    }
};

const std::string kOid = R"({"$oid": "507f1f77bcf86cd799439011"})";
const std::string kUuid = R"({"$binary": {"base64": "c//SZESzTGmQ6OfR38A11A==", "subType": "04"}})";
const std::string kDate = R"({"$date": {"$numberLong": "1714566896500"}})";

TEST_F(MongoWriteBackTest, AShownIdReachesItsOwnDocument) {
    const std::string uuid_text = "Binary { subtype: Uuid, bytes: [115, 255, 210, 100, 68, 179, 76, 105, 144, 232, "
                                  "231, 209, 223, 192, 53, 212] }";
    expect_written_back({
        {"string id beside the ObjectId of its digits: delete the string's row",
         {R"({"_id": )" + kOid + R"(, "k": "a"})", R"({"_id": "507f1f77bcf86cd799439011", "k": "b"})"},
         1,
         remove(),
         "",
         {R"({"_id": )" + kOid + R"(, "k": "a"})"}},
        {"string id of 24 hexadecimal digits alone: edit it",
         {R"({"_id": "507f1f77bcf86cd799439011", "k": "a"})"},
         0,
         edit("k", typed("b")),
         "",
         {R"({"_id": "507f1f77bcf86cd799439011", "k": "b"})"}},
        {"NaN id beside a null id: delete the NaN row",
         {R"({"_id": null, "k": "a"})", R"({"_id": {"$numberDouble": "NaN"}, "k": "b"})"},
         1,
         remove(),
         "",
         {R"({"_id": null, "k": "a"})"}},
        {"-Infinity id beside Infinity and null: edit it",
         {R"({"_id": null, "k": "a"})", R"({"_id": {"$numberDouble": "Infinity"}, "k": "a"})",
          R"({"_id": {"$numberDouble": "-Infinity"}, "k": "a"})"},
         2,
         edit("k", typed("b")),
         "",
         {R"({"_id": null, "k": "a"})", R"({"_id": {"$numberDouble": "Infinity"}, "k": "a"})",
          R"({"_id": {"$numberDouble": "-Infinity"}, "k": "b"})"}},
        {"UUID id beside a text id that reads as its description: edit the UUID row",
         {R"({"_id": ")" + uuid_text + R"(", "k": "a"})", R"({"_id": )" + kUuid + R"(, "k": "a"})"},
         1,
         edit("k", typed("b")),
         "",
         {R"({"_id": ")" + uuid_text + R"(", "k": "a"})", R"({"_id": )" + kUuid + R"(, "k": "b"})"}},
        {"Timestamp id: delete it",
         {R"({"_id": "Timestamp { time: 5, increment: 6 }"})", R"({"_id": {"$timestamp": {"t": 5, "i": 6}}})"},
         1,
         remove(),
         "",
         {R"({"_id": "Timestamp { time: 5, increment: 6 }"})"}},
        {"MinKey id beside MaxKey and the text MinKey: delete it",
         {R"({"_id": "MinKey"})", R"({"_id": {"$minKey": 1}})", R"({"_id": {"$maxKey": 1}})"},
         1,
         remove(),
         "",
         {R"({"_id": "MinKey"})", R"({"_id": {"$maxKey": 1}})"}},
        {"regular expression id beside a text it matches: edit it",
         {R"({"_id": "abc", "k": "a"})",
          R"({"_id": {"$regularExpression": {"pattern": "^a", "options": "i"}}, "k": "a"})"},
         1,
         edit("k", typed("b")),
         "",
         {R"({"_id": "abc", "k": "a"})",
          R"({"_id": {"$regularExpression": {"pattern": "^a", "options": "i"}}, "k": "b"})"}},
        {"sub-document id holding a UUID and an Int64: edit it",
         {R"({"_id": {"u": )" + kUuid + R"(, "n": {"$numberLong": "9007199254740993"}}, "k": "a"})"},
         0,
         edit("k", typed("b")),
         "",
         {R"({"_id": {"u": )" + kUuid + R"(, "n": {"$numberLong": "9007199254740993"}}, "k": "b"})"}},
        {"a key that cannot be read back exactly is refused",
         {R"({"_id": )" + kUuid + R"(, "k": "a"})"},
         0,
         [&](const std::string& collection, Row) {
             driver_->delete_row(db_, collection, Json::parse(R"({"_id": {"$binary": "c//SZESzTGmQ6OfR38A11A=="}})"));
         },
         R"(Invalid input: Primary key value is not a valid $binary: {"$binary":"c//SZESzTGmQ6OfR38A11A=="})",
         {}},
    });
}

TEST_F(MongoWriteBackTest, AShownCellWritesBackTheStoredValue) {
    const std::string sub = R"({"big": {"$numberLong": "9007199254740993"}, "bin": )" + kUuid +
                            R"(, "ts": {"$timestamp": {"t": 5, "i": 6}}, "n": {"$numberInt": "1"}})";
    expect_written_back({
        {"a Date written back as shown",
         {R"({"_id": 1, "when": )" + kDate + "}"},
         0,
         edit("when", as_shown("when")),
         "",
         {R"({"_id": {"$numberInt": "1"}, "when": )" + kDate + "}"}},
        {"a Date edited in the form shown",
         {R"({"_id": 1, "when": )" + kDate + "}"},
         0,
         edit("when", typed(R"({"$date":"2025-01-01T00:00:00Z"})")),
         "",
         {R"({"_id": {"$numberInt": "1"}, "when": {"$date": {"$numberLong": "1735689600000"}}})"}},
        {"a Date past the year 9999 written back as shown",
         {R"({"_id": 1, "when": {"$date": {"$numberLong": "568971820800000"}}})"},
         0,
         edit("when", as_shown("when")),
         "",
         {R"({"_id": {"$numberInt": "1"}, "when": {"$date": {"$numberLong": "568971820800000"}}})"},
         true},
        {"a Decimal128 written back as shown",
         {R"({"_id": 1, "price": {"$numberDecimal": "1.50"}})"},
         0,
         edit("price", as_shown("price")),
         "",
         {R"({"_id": {"$numberInt": "1"}, "price": {"$numberDecimal": "1.50"}})"}},
        {"an ObjectId field written back as shown",
         {R"({"_id": 1, "ref": )" + kOid + "}"},
         0,
         edit("ref", as_shown("ref")),
         "",
         {R"({"_id": {"$numberInt": "1"}, "ref": )" + kOid + "}"}},
        {"a sub-document edited as shown: the Int64, Binary and Timestamp inside stay",
         {R"({"_id": 1, "sub": )" + sub + "}"},
         0,
         edit("sub",
              [](Row row) {
                  Json shown = row["sub"];
                  shown["n"] = 2;
                  return Json(shown.dump());
              }),
         "",
         {R"({"_id": {"$numberInt": "1"}, "sub": {"big": {"$numberLong": "9007199254740993"}, "bin": )" + kUuid +
          R"(, "ts": {"$timestamp": {"t": 5, "i": 6}}, "n": {"$numberInt": "2"}}})"}},
        {"an array written back as shown with one more element",
         {R"({"_id": 1, "list": [{"$numberLong": "9007199254740993"}, )" + kUuid + "]}"},
         0,
         edit("list",
              [](Row row) {
                  Json shown = row["list"];
                  shown.push_back("new");
                  return Json(shown.dump());
              }),
         "",
         {R"({"_id": {"$numberInt": "1"}, "list": [{"$numberLong": "9007199254740993"}, )" + kUuid + R"(, "new"]})"}},
        {"an Int32 edited from 1 to 2 in the document editor stays Int32",
         {R"({"_id": 1, "n": {"$numberInt": "1"}, "when": )" + kDate + "}"},
         0,
         [&](const std::string& collection, Row row) {
             Json replacement = row;
             replacement.erase("_id");
             replacement["n"] = 2;
             driver_->replace_document(db_, collection, Json{{"_id", row["_id"]}}, replacement);
         },
         "",
         {R"({"_id": {"$numberInt": "1"}, "n": {"$numberInt": "2"}, "when": )" + kDate + "}"}},
        {"a field stored as text stays text",
         {R"({"_id": 1, "s": "x"})"},
         0,
         edit("s", typed(R"({"$date":"2025-01-01T00:00:00Z"})")),
         "",
         {R"({"_id": {"$numberInt": "1"}, "s": "{\"$date\":\"2025-01-01T00:00:00Z\"}"})"}},
    });
}

TEST_F(MongoWriteBackTest, AnEditItsFieldsTypeCannotHoldIsRefused) {
    expect_written_back({
        {"an Int64 past 2^63 is refused",
         {R"({"_id": 1, "big": {"$numberLong": "5"}})"},
         0,
         edit("big", typed("9223372036854775808")),
         R"(Invalid input: Field "big" holds Int64: the edited text cannot be read as Int64)",
         {}},
        {"1e400 for a Double is refused",
         {R"({"_id": 1, "x": {"$numberDouble": "1.5"}})"},
         0,
         edit("x", typed("1e400")),
         R"(Invalid input: Field "x" holds Double: the edited text cannot be read as Double)",
         {}},
        {"a changed description of a Binary is refused",
         {R"({"_id": 1, "b": )" + kUuid + "}"},
         0,
         edit("b", typed("Binary { subtype: Uuid, bytes: [1] }")),
         R"(Invalid input: Field "b" holds Binary: the edited text cannot be read as Binary)",
         {}},
    });
}

// ---- typed forms below the top level --------------------------------------------------------------

// Every typed form the page shows but DBPointer, which the stand-in keeps as
// the document pymongo reads it as (the unit tests read that one).
const std::string kTypedForms =
    R"~({"n": {"$numberLong": "5"}, "i": {"$numberInt": "6"}, "nan": {"$numberDouble": "NaN"},
        "dec": {"$numberDecimal": "1.50"}, "oid": {"$oid": "507f1f77bcf86cd799439011"},
        "when": {"$date": {"$numberLong": "1714566896500"}}, "bin": {"$binary": {"base64": "AAI=", "subType": "00"}},
        "ts": {"$timestamp": {"t": 7, "i": 8}}, "min": {"$minKey": 1}, "max": {"$maxKey": 1},
        "re": {"$regularExpression": {"pattern": "^a", "options": "i"}}, "sym": {"$symbol": "s"},
        "code": {"$code": "f()"}, "scope": {"$code": "f(x)", "$scope": {"x": {"$numberInt": "1"}}}})~";
const std::string kTypedList =
    R"([{"$numberLong": "5"}, {"$binary": {"base64": "AAI=", "subType": "00"}}, {"$timestamp": {"t": 7, "i": 8}},
        {"$symbol": "s"}])";

// Each row once stored the typed forms below the top level as sub-documents
// with "$" field names: they must arrive as the values they spell, as
// pymongo reads the stored bytes.
TEST_F(MongoDriverTest, TypedFormsBelowTheTopLevelAreStoredAsTheirTypes) {
    const std::string fields = R"("top": {"$numberLong": "5"}, "sub": )" + kTypedForms + R"(, "list": )" + kTypedList;
    const std::string document = R"({"_id": {"$numberInt": "1"}, )" + fields + "}";
    const std::string seeded = R"({"_id": {"$numberInt": "1"}, "top": {"$numberLong": "5"}, "sub": {"n": "old"},
                                   "list": ["old"]})";
    const Json key = Json{{"_id", 1}};
    const Json changed = Json::parse("{" + fields + "}");
    struct Case {
        std::string name;
        bool seed;
        std::function<void(const std::string&)> write;  // given the collection
    };
    const std::vector<Case> cases = {
        {"insert_row", false, [&](const std::string& c) { driver_->insert_row(db_, c, Json::parse(document)); }},
        {"free insert", false,
         [&](const std::string& c) {
             driver_->execute_query(R"({"insert": ")" + c + R"(", "documents": [)" + document + "]}", db_);
         }},
        {"grid edit of a sub-document and an array", true,
         [&](const std::string& c) {
             driver_->update_row(db_, c, key, Json{{"sub", kTypedForms}, {"list", kTypedList}});
         }},
        {"update_row with values", true,
         [&](const std::string& c) {
             driver_->update_row(db_, c, key, Json{{"sub", changed["sub"]}, {"list", changed["list"]}});
         }},
        {"replace_document", true, [&](const std::string& c) { driver_->replace_document(db_, c, key, changed); }},
        {"free update with $set", true,
         [&](const std::string& c) {
             const Json set = Json{{"sub", changed["sub"]}, {"list", changed["list"]}};
             driver_->execute_query(R"({"update": ")" + c + R"(", "updates": [{"q": {"_id": 1}, "u": {"$set": )" +
                                        set.dump() + "}}]}",
                                    db_);
         }},
        {"free update by a replacement", true,
         [&](const std::string& c) {
             driver_->execute_query(
                 R"({"update": ")" + c + R"(", "updates": [{"q": {"_id": 1}, "u": )" + changed.dump() + "}]}", db_);
         }},
    };
    const Json expected = canonical(from_extended(document).get());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string collection = "t" + std::to_string(i + 1);
        if (c.seed) raw_->seed(db_, collection, {seeded});
        EXPECT_EQ(error_of([&] { c.write(collection); }), "(no error)") << c.name;
        EXPECT_EQ(pymongo_raw_stored(db_, collection), std::vector<Json>{expected}) << c.name;
    }
}

// A filter's typed forms are values beside its operators: each query once
// failed with an unknown operator, or matched nothing.
TEST_F(MongoDriverTest, FreeQueriesFindAndDeleteByTypedValues) {
    raw_->seed(db_, "f",
               {R"({"_id": 1, "n": {"$numberLong": "5"}, "bin": {"$binary": {"base64": "AAI=", "subType": "00"}},
                    "ts": {"$timestamp": {"t": 7, "i": 8}}})",
                R"({"_id": 2, "n": {"$numberLong": "6"}, "bin": {"$binary": {"base64": "AAM=", "subType": "00"}},
                    "ts": {"$timestamp": {"t": 9, "i": 1}}})"});
    struct Case {
        std::string filter;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {R"({"n": {"$numberLong": "5"}})", {1}},
        {R"({"bin": {"$binary": {"base64": "AAM=", "subType": "00"}}})", {2}},
        {R"({"ts": {"$timestamp": {"t": 7, "i": 8}}})", {1}},
        {R"({"n": {"$in": [{"$numberLong": "6"}, {"$numberLong": "7"}]}})", {2}},
        {R"({"$or": [{"n": {"$numberLong": "5"}}, {"ts": {"$timestamp": {"t": 9, "i": 1}}}]})", {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<int> ids;
        const std::string query = R"({"find": "f", "filter": )" + c.filter + "}";
        EXPECT_EQ(error_of([&] {
                      for (const Json& id : column_values(driver_->execute_query(query, db_), "_id"))
                          ids.push_back(id.get<int>());
                  }),
                  "(no error)")
            << c.filter;
        EXPECT_EQ(ids, c.ids) << c.filter;
    }
    const QueryResult deleted =
        driver_->execute_query(R"({"delete": "f", "deletes": [{"q": {"n": {"$numberLong": "6"}}, "limit": 1}]})", db_);
    EXPECT_EQ(deleted.affected_rows, 1u);
    EXPECT_EQ(pymongo_raw_stored(db_, "f").size(), 1u);
}

// A "$" member that spells no typed value is refused before it is written,
// never stored as a field name.
TEST_F(MongoDriverTest, ADollarMemberThatIsNoTypedFormIsRefused) {
    const std::string dollar_name =
        R"(Invalid input: Field names inside a value cannot begin with "$" unless they spell an Extended JSON type )"
        R"(such as {"$numberLong": "5"}: )";
    const std::string seeded = R"({"_id": {"$numberInt": "1"}, "sub": {"a": {"$numberInt": "1"}}})";
    const Json key = Json{{"_id", 1}};
    struct Case {
        std::string name;
        std::function<void(const std::string&)> write;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"insert_row",
         [&](const std::string& c) { driver_->insert_row(db_, c, Json::parse(R"({"_id": 2, "sub": {"$foo": 1}})")); },
         dollar_name + "$foo"},
        {"insert_row of a typed form that does not parse",
         [&](const std::string& c) {
             driver_->insert_row(db_, c, Json::parse(R"({"_id": 2, "n": {"$numberLong": 5}})"));
         },
         R"(Invalid input: Value is not a valid $numberLong: {"$numberLong":5})"},
        {"grid edit of a sub-document",
         [&](const std::string& c) {
             driver_->update_row(db_, c, key, Json{{"sub", R"({"a": 1, "$foo": 2})"}});
         },
         dollar_name + "$foo"},
        {"grid edit with a legacy form",
         [&](const std::string& c) {
             driver_->update_row(db_, c, key, Json{{"sub", R"({"a": {"$binary": "AAI="}})"}});
         },
         R"(Invalid input: Value is not a valid $binary: {"$binary":"AAI="})"},
        {"replace_document",
         [&](const std::string& c) {
             driver_->replace_document(db_, c, key, Json::parse(R"({"sub": {"x": {"$gt": 1}}})"));
         },
         dollar_name + "$gt"},
        {"free insert",
         [&](const std::string& c) {
             driver_->execute_query(R"({"insert": ")" + c + R"(", "documents": [{"_id": 2, "sub": {"$foo": 1}}]})",
                                    db_);
         },
         dollar_name + "$foo"},
        {"free find by a typed form that does not parse",
         [&](const std::string& c) {
             driver_->execute_query(R"({"find": ")" + c + R"(", "filter": {"n": {"$numberLong": 5}}})", db_);
         },
         R"(Invalid input: Value is not a valid $numberLong: {"$numberLong":5})"},
    };
    const Json expected = canonical(from_extended(seeded).get());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string collection = "r" + std::to_string(i + 1);
        raw_->seed(db_, collection, {seeded});
        ErrorKind kind{};
        EXPECT_EQ(error_of([&] { c.write(collection); }, &kind), c.error) << c.name;
        EXPECT_EQ(kind, ErrorKind::InvalidInput) << c.name;
        EXPECT_EQ(pymongo_raw_stored(db_, collection), std::vector<Json>{expected}) << c.name;
    }
}

TEST_F(MongoDriverTest, AOneLetterPasswordLeavesTheServersWordsWhole) {
    ConnectionConfig wrong = config();
    wrong.password = "i";
    const std::string text = error_of([&] { ostrel_lib::db::build_driver(wrong)->test_connection(); });
    EXPECT_NE(text.find("Authentication failed"), std::string::npos) << text;
}

// An integer past 64 bits, as the command road hands it over (its token kept),
// was stored as a Double with its last digits gone; on every write road it is
// refused, pointing to the typed form that keeps it, and nothing is written.
TEST_F(MongoDriverTest, IntegersPastSixtyFourBitsAreRefusedOnEveryWriteRoad) {
    const auto refusal = [](const std::string& digits) {
        return "Invalid input: The integer " + digits +
               " does not fit a 64-bit integer, so MongoDB would store it as a Double and lose digits; write it as "
               "{\"$numberDecimal\": \"" +
               digits + "\"} to keep every digit";
    };
    const std::string seeded = R"({"_id": {"$numberInt": "1"}, "n": {"$numberInt": "7"}})";
    const Json key = Json{{"_id", 1}};
    const auto sent = [](const std::string& text) { return ostrel_lib::parse_keeping_exact_numbers(text); };
    const std::vector<std::string> wide = {"123456789012345678901234567890", "9223372036854775808",
                                           "-9223372036854775809"};
    for (std::size_t d = 0; d < wide.size(); ++d) {
        const std::string& digits = wide[d];
        struct Case {
            std::string name;
            std::function<void(const std::string&)> write;  // given the collection
        };
        const std::vector<Case> cases = {
            {"insert_row",
             [&](const std::string& c) { driver_->insert_row(db_, c, sent(R"({"n": )" + digits + "}")); }},
            {"update_row",
             [&](const std::string& c) { driver_->update_row(db_, c, key, sent(R"({"n": )" + digits + "}")); }},
            {"replace_document",
             [&](const std::string& c) { driver_->replace_document(db_, c, key, sent(R"({"n": [)" + digits + "]}")); }},
            {"free insert",
             [&](const std::string& c) {
                 driver_->execute_query(R"({"insert": ")" + c + R"(", "documents": [{"n": {"deep": )" + digits + "}}]}",
                                        db_);
             }},
            {"free update",
             [&](const std::string& c) {
                 driver_->execute_query(R"({"update": ")" + c +
                                            R"(", "updates": [{"q": {"_id": 1}, "u": {"$set": {"n": )" + digits +
                                            "}}}]}",
                                        db_);
             }},
        };
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string collection = "w" + std::to_string(d) + "_" + std::to_string(i);
            raw_->seed(db_, collection, {seeded});
            EXPECT_EQ(error_of([&] { cases[i].write(collection); }), refusal(digits)) << cases[i].name;
            EXPECT_EQ(pymongo_raw_stored(db_, collection), std::vector<Json>{Json::parse(seeded)})
                << cases[i].name << " " << digits;
        }
    }
    // The widest integer that fits is stored as itself, and a long fraction
    // stays the Double it always was.
    driver_->insert_row(db_, "fits", sent(R"({"_id": 1, "n": 9223372036854775807, "x": 0.10000000000000000555})"));
    const std::string fits = R"({"_id": {"$numberLong": "1"}, "n": {"$numberLong": "9223372036854775807"}, "x": 0.1})";
    EXPECT_EQ(pymongo_raw_stored(db_, "fits"), std::vector<Json>{canonical(from_extended(fits).get())});
}

// The server answers ok for a write command some of whose writes failed; the
// console says so, with what was done besides, which pymongo finds stored.
TEST_F(MongoDriverTest, ConsoleWritesThatFailInPartAreReportedAsFailures) {
    ErrorKind kind{};
    const std::string inserted = error_of(
        [&] {
            driver_->execute_query(
                R"({"insert": "e", "documents": [{"_id": 1}, {"_id": 1}, {"_id": 2}], "ordered": false})", db_);
        },
        &kind);
    EXPECT_EQ(kind, ErrorKind::Database);
    EXPECT_EQ(inserted.rfind("Database error: the command's writes failed in part, and what it did besides stays (2 "
                             "done): at index 1: E11000 duplicate key error",
                             0),
              0u)
        << inserted;
    EXPECT_EQ(pymongo_raw_stored(db_, "e").size(), 2u);

    const std::string updated = error_of([&] {
        driver_->execute_query(R"({"update": "e", "updates": [{"q": {"_id": 2}, "u": {"$set": {"_id": 5}}}]})", db_);
    });
    EXPECT_EQ(updated.rfind("Database error: the command's writes failed in part, and what it did besides stays (0 "
                            "done): at index 0: ",
                            0),
              0u)
        << updated;
    EXPECT_NE(updated.find("_id"), std::string::npos) << updated;
}

}  // namespace
