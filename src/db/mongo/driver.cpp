// MongoDB driver: construction, the free queries' own pool and the
// connection test.
#include "db/mongo/driver.hpp"

#include "db/mongo/options.hpp"

namespace ostrel_lib::db::mongo {

MongoDriver::MongoDriver(const types::ConnectionConfig& config, const Limits& limits)
    : url_(connection_url(config)),
      secrets_(secrets_of(url_, config)),
      limits_(limits),
      default_database_(config.database),
      // Endable as the free queries' are: the connection's close ends every command's wait.
      pool_(std::make_unique<ClientPool>(url_, default_database_, secrets_, limits_, limits_.operation_timeout,
                                         Clients::EndableCommands)) {}

std::shared_ptr<MongoDriver> MongoDriver::connect(const types::ConnectionConfig& config, const Limits& limits) {
    return std::shared_ptr<MongoDriver>(new MongoDriver(config, limits));
}

ClientPool& MongoDriver::free_query_pool() {
    // A failure propagates, and the next free query tries again.
    std::call_once(free_query_pool_made_, [this] {
        free_query_pool_ = std::make_unique<ClientPool>(url_, default_database_, secrets_, limits_,
                                                        limits_.free_query_timeout, Clients::Endable);
    });
    return *free_query_pool_;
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

}  // namespace ostrel_lib::db::mongo
