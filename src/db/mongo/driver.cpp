// MongoDB driver: construction and the operations that need no collection.
#include "db/mongo/driver.hpp"

#include "db/mongo/options.hpp"

namespace ostrel_lib::db::mongo {

std::shared_ptr<MongoDriver> MongoDriver::connect(const types::ConnectionConfig& config) {
    const std::string url = connection_url(config);
    auto pool = std::make_unique<ClientPool>(url, config.database, secrets_of(url, config));
    return std::make_shared<MongoDriver>(config.database, std::move(pool));
}

void MongoDriver::test_connection() {
    Client client(*pool_);
    Document ping;
    BSON_APPEND_INT32(ping.get(), "ping", 1);
    bson_t reply;
    bson_error_t error;
    const bool ok = mongoc_client_command_simple(client.get(), "admin", ping.get(), nullptr, &reply, &error);
    bson_destroy(&reply);
    if (!ok) client.fail(error);
}

std::vector<std::string> MongoDriver::list_databases() {
    Client client(*pool_);
    bson_error_t error;
    char** names = mongoc_client_get_database_names_with_opts(client.get(), nullptr, &error);
    if (!names) client.fail(error);
    std::vector<std::string> databases;
    for (char** name = names; *name; ++name) databases.emplace_back(*name);
    bson_strfreev(names);
    return databases;
}

}  // namespace ostrel_lib::db::mongo
