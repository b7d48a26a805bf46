// DynamoDB driver: construction, the request road and the connection test.
#include "db/dynamodb/driver.hpp"

#include "db/dynamodb/options.hpp"

namespace ostrel_lib::db::dynamodb {

// Builds a driver from a connection's settings and carries its requests to the shared Client. The
// free functions send_with and describe_with do the work for any Client, and the driver's own send
// and describe only pass theirs. On that road a RequestError becomes an AppError, so callers above
// it handle one error type.
std::shared_ptr<DynamoDbDriver> DynamoDbDriver::connect(const types::ConnectionConfig& config) {
    return connect(config, http::Limits{});
}

std::shared_ptr<DynamoDbDriver> DynamoDbDriver::connect(const types::ConnectionConfig& config, http::Limits limits) {
    // The username serves as the access key id and the password as the secret key.
    ClientConfig client{.region = region(config),
                        .credentials = {.access_key_id = config.username,
                                        .secret_access_key = config.password,
                                        .session_token = session_token(config)},
                        .endpoint = endpoint(config),
                        .limits = limits};
    return std::make_shared<DynamoDbDriver>(std::make_shared<Client>(std::move(client)));
}

AppError request_failure(const RequestError& error) { return AppError::database(error.text()); }

Json send_with(Client& client, std::string_view operation, const Json& body, http::Deadline deadline) {
    try {
        return client.call(operation, body, http::Wait::Bounded, deadline);
    } catch (const RequestError& error) {
        throw request_failure(error);
    }
}

Json describe_with(Client& client, const std::string& table, http::Deadline deadline) {
    Json answer = send_with(client, "DescribeTable", {{"TableName", table}}, deadline);
    auto found = answer.find("Table");
    if (found == answer.end() || !found->is_object()) throw AppError::database("Table description not returned");
    // Moves the description out of the local answer, sparing a deep copy of the JSON tree.
    return std::move(*found);
}

Json DynamoDbDriver::send(std::string_view operation, const Json& body, http::Deadline deadline) {
    return send_with(*client_, operation, body, deadline);
}

Json DynamoDbDriver::describe(const std::string& table, http::Deadline deadline) {
    return describe_with(*client_, table, deadline);
}

// ListTables needs no table name, and a limit of 1 keeps the answer small. Success shows that
// endpoint, region and credentials work together; a failure throws.
void DynamoDbDriver::test_connection() { send("ListTables", {{"Limit", 1}}); }

}  // namespace ostrel_lib::db::dynamodb
