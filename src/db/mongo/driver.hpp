#pragma once
// The MongoDB driver: collections as tables with columns inferred from their
// documents, pages under filters, a JSON command console, and document edits,
// on clients whose waits the connection's close ends.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/driver.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/mongo/connection.hpp"

namespace ostrel_lib::db::mongo {

class MongoDriver : public DatabaseDriver {
public:
    // Parses the connection URL and makes the client pool; waits for no server.
    static std::shared_ptr<MongoDriver> connect(const types::ConnectionConfig& config, const Limits& limits = {});

    OSTREL_DRIVER_OPERATIONS
    // So that an integer too wide for BSON is refused rather than rounded.
    bool keeps_exact_numbers() const override { return true; }
    void replace_document(const std::string& database, const std::string& collection, Json id,
                          Json replacement) override;

    const std::optional<std::string>& default_database() const { return default_database_; }

private:
    MongoDriver(const types::ConnectionConfig& config, const Limits& limits);
    // The clients of free queries, whose replies may take as long as the
    // server needs, and which the connection's close ends; made at the first
    // free query.
    ClientPool& free_query_pool();

    QueryResult run_find(Client& client, const std::string& database, const std::string& collection, const Json& query,
                         std::chrono::steady_clock::time_point started);
    QueryResult run_command(Client& client, const std::string& database, const std::string& command, const Json& query,
                            std::chrono::steady_clock::time_point started);

    std::string url_;
    Secrets secrets_;
    Limits limits_;
    std::optional<std::string> default_database_;
    std::unique_ptr<ClientPool> pool_;
    std::once_flag free_query_pool_made_;
    std::unique_ptr<ClientPool> free_query_pool_;
};

}  // namespace ostrel_lib::db::mongo
