// DynamoDB catalog: the one database, the tables, a table's key attributes
// as columns, and its description as the text shown where other kinds show
// their DDL.
#include <algorithm>

#include "db/dynamodb/driver.hpp"
#include "db/text/text.hpp"

namespace ostrel_lib::db::dynamodb {

namespace {

// Gives callers something they can always loop over: a member that is absent or not an array
// becomes the shared empty array. The result may refer into object, so object has to outlive it.
const Json& member_array(const Json& object, const char* key) {
    static const Json kEmpty = Json::array();
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : kEmpty;
}

// An absent member, a non-string one and an empty string all come back as "", so a caller that
// must tell them apart has to check contains itself.
std::string text_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string key_type_text(const std::string& type) {
    if (type == "HASH") return "HASH (Partition Key)";
    if (type == "RANGE") return "RANGE (Sort Key)";
    return "UNKNOWN";
}

// ACTIVE reads "Active", REPLICATION_NOT_AUTHORIZED "ReplicationNotAuthorized".
std::string camel_case(const std::string& code) {
    std::string out;
    // Starts true so that the first letter keeps its capital, as does each letter after an
    // underscore; PAY_PER_REQUEST becomes "PayPerRequest".
    bool word_start = true;
    for (char c : code) {
        if (c == '_') {
            word_start = true;
            continue;
        }
        const bool upper = c >= 'A' && c <= 'Z';
        // In ASCII a small letter lies 32 above its capital, so 'A' (65) becomes 'a' (97).
        out += word_start || !upper ? c : static_cast<char>(c + 32);
        word_start = false;
    }
    return out;
}

// Padded to `width` characters (code points, not bytes); a longer name stays whole.
std::string padded(const std::string& name, std::size_t width) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é" adds
    // one character.
    std::size_t characters = 0;
    for (unsigned char c : name)
        if ((c & 0xC0) != 0x80) ++characters;
    // The comparison comes first because width - characters is unsigned and would wrap for a
    // longer name.
    return characters >= width ? name : name + std::string(width - characters, ' ');
}

// The first definition with this name wins; a key without a definition reads "Unknown".
std::string defined_type(const Json& definitions, const std::string& name) {
    for (const Json& definition : definitions)
        if (text_member(definition, "AttributeName") == name)
            return attribute_type_name(definition.value("AttributeType", Json()));
    return "Unknown";
}

// A number with a fraction part, such as 5.0, counts as absent, just like text or a missing
// member.
std::optional<std::int64_t> integer_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

void add_index_section(std::vector<std::string>& lines, const Json& indexes) {
    if (indexes.empty()) return;
    lines.push_back("");
    lines.push_back("GLOBAL SECONDARY INDEXES:");
    for (const Json& index : indexes) {
        const std::string name = text_member(index, "IndexName");
        // "(unnamed)" stands only for an index with no IndexName at all; one that is present but
        // empty is shown as it is.
        lines.push_back("  " + (name.empty() && !index.contains("IndexName") ? "(unnamed)" : name));
        for (const Json& key : member_array(index, "KeySchema"))
            lines.push_back("    " + text_member(key, "AttributeName") + " \u2192 " +
                            key_type_text(text_member(key, "KeyType")));
    }
}

}  // namespace

// Keeps the order of KeySchema with one entry per name. When a name comes twice, the later type
// replaces the earlier one in the earlier one's place.
KeyTypes key_types(const Json& description) {
    KeyTypes keys;
    for (const Json& element : member_array(description, "KeySchema")) {
        std::string name = text_member(element, "AttributeName");
        std::string type = text_member(element, "KeyType");
        auto same = std::find_if(keys.begin(), keys.end(), [&](const auto& entry) { return entry.first == name; });
        if (same != keys.end())
            same->second = std::move(type);
        else
            keys.emplace_back(std::move(name), std::move(type));
    }
    return keys;
}

// Keeps the service's raw codes, such as "S", not the display names of attribute_type_name.
// Repeated names stay as separate entries, and a type that is not a string becomes "".
DefinedTypes defined_types(const Json& description) {
    DefinedTypes types;
    for (const Json& definition : member_array(description, "AttributeDefinitions")) {
        const auto type = definition.find("AttributeType");
        types.emplace_back(text_member(definition, "AttributeName"),
                           type != definition.end() && type->is_string() ? type->get<std::string>() : "");
    }
    return types;
}

bool is_key_attribute(const KeyTypes& keys, const std::string& name) {
    return std::any_of(keys.begin(), keys.end(), [&](const auto& entry) { return entry.first == name; });
}

// Stricter than is_key_attribute: a key element whose type is neither HASH nor RANGE passes there
// but not here.
bool is_primary_key_type(const KeyTypes& keys, const std::string& name) {
    return std::any_of(keys.begin(), keys.end(), [&](const auto& entry) {
        return entry.first == name && (entry.second == "HASH" || entry.second == "RANGE");
    });
}

// Takes the JSON value itself, so callers can pass a null for a missing type and get "Unknown".
std::string attribute_type_name(const Json& type) {
    if (type == "S") return "String";
    if (type == "N") return "Number";
    if (type == "B") return "Binary";
    return "Unknown";
}

std::vector<std::string> DynamoDbDriver::list_databases() { return {"default"}; }

std::vector<TableInfo> DynamoDbDriver::list_tables(const std::string& /*database*/) {
    std::vector<TableInfo> tables;
    std::optional<std::string> start;
    // Taken once before the loop, so all pages together share one time limit.
    const http::Deadline deadline = client_->operation_deadline();
    do {
        Json body = Json::object();
        if (start) body["ExclusiveStartTableName"] = *start;
        const Json answer = send("ListTables", body, deadline);
        // Cleared before the answer is examined: an answer without LastEvaluatedTableName then
        // ends the loop, where a stale name would request the same page forever.
        start.reset();
        if (const auto names = answer.find("TableNames"); names != answer.end() && names->is_array()) {
            for (const Json& name : *names)
                if (name.is_string()) tables.push_back({name.get<std::string>(), "TABLE", std::nullopt});
        }
        const auto last = answer.find("LastEvaluatedTableName");
        // Paging depends on this name alone, so a page with no tables does not end the listing
        // early.
        if (last != answer.end() && last->is_string()) start = last->get<std::string>();
    } while (start);
    return tables;
}

// DynamoDB has no foreign keys, so the list is empty and no request is sent.
std::vector<ForeignKey> DynamoDbDriver::list_foreign_keys(const std::string& /*database*/) { return {}; }

// One description supplies both the columns and the key roles. Only the table's own KeySchema is
// consulted, so an attribute defined just for an index key is listed as nullable and not part of
// the primary key.
std::vector<ColumnInfo> DynamoDbDriver::list_columns(const std::string& /*database*/, const std::string& table) {
    const Json description = describe(table);
    const KeyTypes keys = key_types(description);
    std::vector<ColumnInfo> columns;
    for (const Json& definition : member_array(description, "AttributeDefinitions")) {
        const std::string name = text_member(definition, "AttributeName");
        columns.push_back({.name = name,
                           .data_type = attribute_type_name(definition.value("AttributeType", Json())),
                           .is_nullable = !is_key_attribute(keys, name),
                           .is_primary_key = is_primary_key_type(keys, name)});
    }
    return columns;
}

// Collects lines and joins them at the end. The key and attribute headings always appear, while
// status, counts, billing and indexes are left out when the description lacks them. requested_name
// serves only when there is no TableName member.
std::string describe_text(const Json& description, const std::string& requested_name) {
    std::vector<std::string> lines;
    const std::string name = description.contains("TableName") ? text_member(description, "TableName") : requested_name;
    lines.push_back("-- DynamoDB Table: " + name);
    if (const std::string status = text_member(description, "TableStatus"); !status.empty())
        lines.push_back("-- Status: " + camel_case(status));
    // Tests whether a count is present, not its value, so an empty table still shows 0.
    if (const auto count = integer_member(description, "ItemCount"))
        lines.push_back("-- Item Count (estimated): " + std::to_string(*count));
    if (const auto size = integer_member(description, "TableSizeBytes"))
        lines.push_back("-- Table Size (bytes): " + std::to_string(*size));

    const Json& definitions = member_array(description, "AttributeDefinitions");
    lines.push_back("");
    lines.push_back("KEY SCHEMA:");
    for (const Json& key : member_array(description, "KeySchema")) {
        const std::string attribute = text_member(key, "AttributeName");
        // With a string partition key "id", the name is followed by 28 spaces of padding, one
        // separating space, then "String  HASH (Partition Key)".
        lines.push_back("  " + padded(attribute, 30) + " " + defined_type(definitions, attribute) + "  " +
                        key_type_text(text_member(key, "KeyType")));
    }
    lines.push_back("");
    lines.push_back("ATTRIBUTE DEFINITIONS (key attributes only):");
    for (const Json& definition : definitions)
        lines.push_back("  " + padded(text_member(definition, "AttributeName"), 30) + " " +
                        attribute_type_name(definition.value("AttributeType", Json())));

    if (const auto billing = description.find("BillingModeSummary");
        billing != description.end() && billing->is_object()) {
        if (const std::string mode = text_member(*billing, "BillingMode"); !mode.empty()) {
            lines.push_back("");
            lines.push_back("BILLING MODE: " + camel_case(mode));
        }
    }
    // Without the member an empty array arrives, and the section adds not even its heading.
    add_index_section(lines, member_array(description, "GlobalSecondaryIndexes"));
    return text::join(lines, "\n");
}

// The name is passed twice: once to fetch the description, once as the fallback title.
std::string DynamoDbDriver::get_table_ddl(const std::string& /*database*/, const std::string& table) {
    return describe_text(describe(table), table);
}

}  // namespace ostrel_lib::db::dynamodb
