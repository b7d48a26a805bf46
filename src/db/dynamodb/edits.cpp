// DynamoDB item edits, and the column operations a schema-less store refuses.
#include "db/dynamodb/driver.hpp"
#include "db/dynamodb/edit_values.hpp"
#include "db/dynamodb/values.hpp"
#include "db/text/text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace ostrel_lib::db::dynamodb {

namespace {

constexpr const char* kItemExists = "An item with this key already exists";
constexpr const char* kNoItemMatched = "No item matched the supplied key";
constexpr const char* kConditionFailed = "ConditionalCheckFailedException";
// Stands for the stored attribute of a number key, whose type is all it tells.
const Json kNumberKey = {{"N", "0"}};

// A request whose failed condition is told as `condition_text`.
Json send_conditional(Client& client, std::string_view operation, const Json& body, const char* condition_text,
                      http::Deadline deadline) {
    try {
        return client.call(operation, body, http::Wait::Bounded, deadline);
    } catch (const RequestError& error) {
        if (error.kind == http::FailureKind::Service && error.service_type == kConditionFailed)
            throw AppError::database(condition_text);
        throw request_failure(error);
    }
}

}  // namespace

void DynamoDbDriver::insert_row(const std::string& /*database*/, const std::string& table, Json data) {
    Json item = json_to_item(data);
    for (const auto& [name, attribute] : item.items()) refuse_placeholders(name, attribute);
    const http::Deadline deadline = client_->operation_deadline();
    const Json description = describe(table, deadline);
    // The page sends every cell as text; a key attribute takes the type the
    // table defines for it, so "9" for a number key is the number 9.
    // A binary key is given as the base64 text the page shows for it.
    for (const auto& [name, type] : defined_types(description)) {
        const auto given = data.find(name);
        if (given == data.end()) continue;
        if (type == "N") item[name] = attribute_keeping_type(name, *given, &kNumberKey);
        if (type == "B" && given->is_string()) item[name] = binary_key_attribute(name, *given);
    }
    // The partition key names the item; an existing item with it is never replaced.
    Json body = {{"TableName", table}, {"Item", std::move(item)}};
    for (const auto& [name, type] : key_types(description)) {
        if (type != "HASH") continue;
        body["ConditionExpression"] = "attribute_not_exists(#k0)";
        body["ExpressionAttributeNames"] = {{"#k0", name}};
        break;
    }
    send_conditional(*client_, "PutItem", body, kItemExists, deadline);
}

// The page shows a binary key attribute as its base64 text, which names the
// bytes only once it is read as the binary the table defines; only a key
// holding a text needs the table's description to tell.
void DynamoDbDriver::read_binary_keys(const std::string& table, const Json& primary_key, Json& key,
                                      http::Deadline deadline) {
    const bool holds_text =
        std::any_of(primary_key.begin(), primary_key.end(), [](const Json& value) { return value.is_string(); });
    if (!holds_text) return;
    for (const auto& [name, type] : defined_types(describe(table, deadline))) {
        const auto given = primary_key.find(name);
        if (type == "B" && given != primary_key.end() && given->is_string())
            key[name] = binary_key_attribute(name, *given);
    }
}

void DynamoDbDriver::update_row(const std::string& /*database*/, const std::string& table, Json primary_key,
                                Json data) {
    Json key = json_to_item(primary_key);
    if (!data.is_object()) throw AppError::invalid_input("Expected JSON object for data");
    if (data.empty()) return;
    refuse_deep(data);

    const http::Deadline deadline = client_->operation_deadline();
    read_binary_keys(table, primary_key, key, deadline);
    Json stored = Json::object();
    if (needs_stored_types(data)) stored = stored_attributes(table, key, data, deadline);

    std::vector<std::string> parts;
    Json names = Json::object();
    Json values = Json::object();
    std::size_t i = 0;
    for (const auto& [field, value] : data.items()) {
        const std::string name_placeholder = "#n" + std::to_string(i);
        const std::string value_placeholder = ":v" + std::to_string(i);
        parts.push_back(std::string(name_placeholder).append(" = ").append(value_placeholder));
        names[name_placeholder] = field;
        const auto found = stored.find(field);
        values[value_placeholder] = attribute_keeping_type(field, value, found == stored.end() ? nullptr : &*found);
        ++i;
    }
    Json body = {{"TableName", table}, {"Key", key}, {"UpdateExpression", "SET " + text::join(parts, ", ")}};
    // Only an existing item is updated: a key that matches none never creates one.
    if (!key.empty()) {
        body["ConditionExpression"] = "attribute_exists(#k0)";
        names["#k0"] = key.begin().key();
    }
    body["ExpressionAttributeNames"] = std::move(names);
    body["ExpressionAttributeValues"] = std::move(values);
    send_conditional(*client_, "UpdateItem", body, kNoItemMatched, deadline);
}

// The stored attributes the data names, of the item the key names (none
// when there is no such item).
Json DynamoDbDriver::stored_attributes(const std::string& table, const Json& key, const Json& data,
                                       http::Deadline deadline) {
    std::vector<std::string> placeholders;
    Json names = Json::object();
    for (const auto& entry : data.items()) {
        placeholders.push_back("#p" + std::to_string(placeholders.size()));
        names[placeholders.back()] = entry.key();
    }
    Json answer = send("GetItem",
                       {{"TableName", table},
                        {"Key", key},
                        {"ProjectionExpression", text::join(placeholders, ", ")},
                        {"ExpressionAttributeNames", std::move(names)}},
                       deadline);
    const auto item = answer.find("Item");
    return item != answer.end() && item->is_object() ? std::move(*item) : Json::object();
}

void DynamoDbDriver::delete_row(const std::string& /*database*/, const std::string& table, Json primary_key) {
    Json key = json_to_item(primary_key);
    const http::Deadline deadline = client_->operation_deadline();
    read_binary_keys(table, primary_key, key, deadline);
    Json body = {{"TableName", table}, {"Key", key}};
    // A key that names no item is refused, as the other kinds refuse it,
    // rather than answered as if a row had gone.
    if (key.empty()) {
        send("DeleteItem", body, deadline);
        return;
    }
    body["ConditionExpression"] = "attribute_exists(#k0)";
    body["ExpressionAttributeNames"] = {{"#k0", key.begin().key()}};
    send_conditional(*client_, "DeleteItem", body, kNoItemMatched, deadline);
}

void DynamoDbDriver::add_column(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                                const std::optional<std::string>&) {
    throw AppError::database(
        "DynamoDB is schema-less. Columns (attributes) do not need to be declared in advance \u2014 simply include "
        "any attribute when inserting or updating an item.");
}

void DynamoDbDriver::drop_column(const std::string&, const std::string&, const std::string&) {
    throw AppError::database(
        "DynamoDB is schema-less. To remove an attribute, update each item individually and omit the attribute "
        "from the new value.");
}

void DynamoDbDriver::modify_column(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                                   const std::optional<std::string>&) {
    throw AppError::database("DynamoDB is schema-less and does not support modifying attribute types.");
}

void DynamoDbDriver::rename_column(const std::string&, const std::string&, const std::string&, const std::string&) {
    throw AppError::database("DynamoDB is schema-less and does not support renaming attributes.");
}

}  // namespace ostrel_lib::db::dynamodb
