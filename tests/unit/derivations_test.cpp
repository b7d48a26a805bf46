// What the Redis, MongoDB, DynamoDB and SQL Server drivers derive from a
// saved connection before any client sees it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/dynamodb/options.hpp"
#include "db/mongo/options.hpp"
#include "db/redis/options.hpp"
#include "db/sqlserver/options.hpp"

namespace {

using namespace ostrel_lib::db;
using types::ConnectionConfig;
using Text = std::optional<std::string>;

ConnectionConfig config_with(std::string host, std::uint16_t port, Text connection_string = {}, Text database = {}) {
    ConnectionConfig config;
    config.host = std::move(host);
    config.port = port;
    config.username = "user";
    config.password = "secret";
    config.connection_string = std::move(connection_string);
    config.database = std::move(database);
    return config;
}

// ---- Redis ----------------------------------------------------------------------

TEST(RedisDerivation, DatabaseIndex) {
    struct Case {
        Text database;
        int index;
    };
    const std::vector<Case> cases = {
        {"0", 0},
        {"5", 5},
        {"255", 255},
        {"+7", 7},
        {"007", 7},
        {"256", 0},
        {"-1", 0},
        {" 1", 0},
        {"1 ", 0},
        {"", 0},
        {"+", 0},
        {"0a", 0},
        {"99999999999999999999", 0},
        {std::nullopt, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redis::parse_db_index(c.database), c.index) << c.database.value_or("<absent>");
}

TEST(RedisDerivation, BaseUrlAndCredentials) {
    struct Case {
        Text connection_string;
        Text database;
        std::string base_url;
        bool keeps_credentials;
        std::string client_url;
    };
    const std::vector<Case> cases = {
        {"redis://cache:6380/3", "5", "redis://cache:6380", false, "redis://cache:6380/5"},
        {"  redis://cache:6380/3  ", std::nullopt, "redis://cache:6380", false, "redis://cache:6380/0"},
        {"redis://cache:6380/", std::nullopt, "redis://cache:6380/", false, "redis://cache:6380//0"},
        {"redis://cache:6380/0a", "2", "redis://cache:6380/0a", false, "redis://cache:6380/0a/2"},
        {"redis://:pw@cache", std::nullopt, "redis://:pw@cache", false, "redis://:pw@cache/0"},
        {"   ", "1", "redis://db.local:6379", true, "redis://db.local:6379/1"},
        {"", std::nullopt, "redis://db.local:6379", true, "redis://db.local:6379/0"},
        {std::nullopt, "9", "redis://db.local:6379", true, "redis://db.local:6379/9"},
    };
    for (const auto& c : cases) {
        const auto settings = redis::derive_settings(config_with("db.local", 6379, c.connection_string, c.database));
        const std::string label = c.connection_string.value_or("<absent>");
        EXPECT_EQ(settings.base_url, c.base_url) << label;
        EXPECT_EQ(settings.username, c.keeps_credentials ? "user" : "") << label;
        EXPECT_EQ(settings.password, c.keeps_credentials ? "secret" : "") << label;
        EXPECT_EQ(redis::client_url(settings), c.client_url) << label;
    }
}

// ---- MongoDB --------------------------------------------------------------------

TEST(MongoDerivation, PercentEncode) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain-Name_1.~", "plain-Name_1.~"},
        {"a b#c%d/e:f?g@h[i]j", "a%20b%23c%25d%2Fe%3Af%3Fg%40h%5Bi%5Dj"},
        {"p&w=rd!$'()*+,;", "p&w=rd!$'()*+,;"},
        {"M\u00fcller\u540d", "M\u00fcller\u540d"},  // non-ASCII passes as it is
        {"%41", "%2541"},
    };
    for (const auto& c : cases) EXPECT_EQ(mongo::percent_encode(c.text), c.encoded) << c.text;
}

TEST(MongoDerivation, ConnectionUrl) {
    struct Case {
        Text connection_string;
        std::string username;
        std::string password;
        std::string url;
    };
    const std::vector<Case> cases = {
        {" mongodb://x:1/db ", "user", "secret", " mongodb://x:1/db "},  // kept untrimmed
        {"\t ", "user", "secret", "mongodb://user:secret@db.local:27017"},
        {std::nullopt, "us@r", "p:ss", "mongodb://us%40r:p%3Ass@db.local:27017"},
        {std::nullopt, "user", "", "mongodb://user:@db.local:27017"},
        {std::nullopt, "", "secret", "mongodb://db.local:27017"},
    };
    for (const auto& c : cases) {
        auto config = config_with("db.local", 27017, c.connection_string);
        config.username = c.username;
        config.password = c.password;
        EXPECT_EQ(mongo::connection_url(config), c.url) << c.url;
    }
}

// ---- DynamoDB -------------------------------------------------------------------

TEST(DynamoDbDerivation, Endpoint) {
    struct Case {
        std::string host;
        std::uint16_t port;
        Text endpoint;
    };
    const std::vector<Case> cases = {
        {"", 8000, std::nullopt},
        {"   ", 8000, std::nullopt},
        {"amazonaws.com", 443, std::nullopt},
        {" amazonaws.com ", 443, std::nullopt},
        {"dynamodb.us-east-1.amazonaws.com", 0, "http://dynamodb.us-east-1.amazonaws.com:8000"},
        {"localstack", 0, "http://localstack:8000"},
        {"localstack", 4566, "http://localstack:4566"},
        {"  https://ddb.example:9443/  ", 1, "https://ddb.example:9443/"},
        {"http://127.0.0.1:8000", 0, "http://127.0.0.1:8000"},
        {"HTTP://box", 0, "http://HTTP://box:8000"},  // the scheme is matched case-sensitively
    };
    for (const auto& c : cases) EXPECT_EQ(dynamodb::endpoint(config_with(c.host, c.port)), c.endpoint) << c.host;
}

TEST(DynamoDbDerivation, RegionAndToken) {
    EXPECT_EQ(dynamodb::region(config_with("", 0)), "us-east-1");
    EXPECT_EQ(dynamodb::region(config_with("", 0, {}, "eu-west-2")), "eu-west-2");
    EXPECT_EQ(dynamodb::region(config_with("", 0, {}, "")), "");
    EXPECT_EQ(dynamodb::session_token(config_with("", 0)), std::nullopt);
    EXPECT_EQ(dynamodb::session_token(config_with("", 0, "")), std::nullopt);
    EXPECT_EQ(dynamodb::session_token(config_with("", 0, " tok ")), " tok ");
}

// ---- SQL Server -----------------------------------------------------------------

TEST(SqlServerDerivation, EncryptionLevel) {
    using sqlserver::EncryptionLevel;
    struct Case {
        Text encrypt;
        EncryptionLevel level;
    };
    const std::vector<Case> cases = {
        {"off", EncryptionLevel::Off},
        {"required", EncryptionLevel::Required},
        {"mandatory", EncryptionLevel::Required},
        {"optional", EncryptionLevel::Off},
        {std::nullopt, EncryptionLevel::Off},
        {"", EncryptionLevel::Off},
        {"OFF", EncryptionLevel::Off},
        {"Required", EncryptionLevel::Off},
        {" required", EncryptionLevel::Off},
        {"strict", EncryptionLevel::Off},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sqlserver::encryption_level(c.encrypt), c.level) << c.encrypt.value_or("<absent>");
}

TEST(SqlServerDerivation, CertificateIsValidatedUnlessTrusted) {
    auto config = config_with("sql.local", 1433);
    EXPECT_FALSE(sqlserver::accepts_unvalidated_certificate(config));
    config.trust_server_certificate = false;
    EXPECT_FALSE(sqlserver::accepts_unvalidated_certificate(config));
    config.trust_server_certificate = true;
    EXPECT_TRUE(sqlserver::accepts_unvalidated_certificate(config));
}

}  // namespace
