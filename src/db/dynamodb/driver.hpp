#pragma once
// The DynamoDB driver: one region (or one local endpoint) shown as the single
// database "default" whose tables are the region's tables. Every operation
// goes through one shared, signed client; the driver keeps nothing else.
#include <memory>
#include <string>

#include "db/driver.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/dynamodb/client.hpp"

namespace ostrel_lib::db::dynamodb {

// Key attribute name to key type (HASH, RANGE, or whatever else the service says).
using KeyTypes = std::vector<std::pair<std::string, std::string>>;
// Attribute name to its defined type tag (S, N, B), for the key attributes
// of the table and of its indexes.
using DefinedTypes = std::vector<std::pair<std::string, std::string>>;

class DynamoDbDriver : public DatabaseDriver {
public:
    // Contacts nothing and cannot fail: a wrong region, endpoint or key shows
    // at the first request.
    static std::shared_ptr<DynamoDbDriver> connect(const types::ConnectionConfig& config);
    static std::shared_ptr<DynamoDbDriver> connect(const types::ConnectionConfig& config, http::Limits limits);

    explicit DynamoDbDriver(std::shared_ptr<Client> client) : client_(std::move(client)) {}

    OSTREL_DRIVER_OPERATIONS
    bool keeps_exact_numbers() const override { return true; }

private:
    // A request whose failure ends the operation with its kind phrase (and
    // for a refusal of the service, its own type and message).
    Json send(std::string_view operation, const Json& body, http::Deadline deadline = {});
    // The table description of DescribeTable; "Table description not returned" without one.
    Json describe(const std::string& table, http::Deadline deadline = {});
    // Replaces in `key` each binary key attribute the page gave as its base64 text.
    void read_binary_keys(const std::string& table, const Json& primary_key, Json& key, http::Deadline deadline);
    Json stored_attributes(const std::string& table, const Json& key, const Json& data, http::Deadline deadline);

    std::shared_ptr<Client> client_;
};

// The Database error a failed request ends its operation with.
AppError request_failure(const RequestError& error);
// A request through `client` whose failure is that error.
Json send_with(Client& client, std::string_view operation, const Json& body, http::Deadline deadline = {});
// The table description of DescribeTable; "Table description not returned" without one.
Json describe_with(Client& client, const std::string& table, http::Deadline deadline = {});

// The key-type pairs of a description's KeySchema, in its order (a name
// given twice keeps the later type).
KeyTypes key_types(const Json& description);
// The pairs of a description's AttributeDefinitions, in its order; the
// type is empty when the service gave none.
DefinedTypes defined_types(const Json& description);
bool is_primary_key_type(const KeyTypes& keys, const std::string& name);
bool is_key_attribute(const KeyTypes& keys, const std::string& name);
// "String", "Number", "Binary" or "Unknown" for an attribute type tag.
std::string attribute_type_name(const Json& type);

// The description text get_table_ddl answers.
std::string describe_text(const Json& description, const std::string& requested_name);

}  // namespace ostrel_lib::db::dynamodb
