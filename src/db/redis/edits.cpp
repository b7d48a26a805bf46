// Redis driver: keys written, replaced and deleted by type.
#include <charconv>

#include "db/redis/driver.hpp"
#include "error.hpp"

namespace ostrel_lib::db::redis {

using resp::Kind;
using resp::Value;

namespace {

using Command = std::vector<std::string>;

// What a JSON value writes: a string as it stands, anything else as JSON.
std::string value_text(const Json& value) { return value.is_string() ? value.get<std::string>() : dump_json(value); }

const std::string& key_of_primary_key(const Json& primary_key) {
    if (!primary_key.is_object()) throw AppError::invalid_input("Expected JSON object for primary key");
    const auto found = primary_key.find("key");
    if (found == primary_key.end() || !found->is_string())
        throw AppError::invalid_input("Missing 'key' in primary key");
    // A name shown with U+FFFD stands for bytes that were not UTF-8: the text
    // itself names another key, which must not be changed in its place.
    const std::string& key = found->get_ref<const std::string&>();
    if (key.find("\xEF\xBF\xBD") != std::string::npos)
        throw AppError::invalid_input(
            "The key name holds U+FFFD in place of bytes that are not valid UTF-8, so it cannot be addressed "
            "here without reaching another key: " +
            key);
    return key;
}

[[noreturn]] void refuse_unsupported(const std::string& table) {
    throw AppError::invalid_input("Unsupported key type: " + table);
}

void run(RedisConnection& connection, const Command& command) { checked_command(connection, command); }

// ---- values as the grid shows them ---------------------------------------------------

// A value as the grid shows it: the JSON itself, or a text holding it.
Json shown_form(const Json& value) {
    if (!value.is_string()) return value;
    Json parsed = Json::parse(value.get_ref<const std::string&>(), nullptr, false);
    return parsed.is_discarded() ? Json() : parsed;
}

bool all_strings(const Json& array) {
    return std::all_of(array.begin(), array.end(), [](const Json& item) { return item.is_string(); });
}

bool is_zset_entry(const Json& item) {
    if (!item.is_object()) return false;
    const auto member = item.find("member");
    const auto score = item.find("score");
    return member != item.end() && member->is_string() && score != item.end() && score->is_number();
}

bool is_zset_entries(const Json& form) {
    return form.is_array() && std::all_of(form.begin(), form.end(), is_zset_entry);
}

Command zadd_command(const std::string& key, const Json& entries) {
    Command command{"ZADD", key};
    for (const Json& item : entries) {
        command.push_back(score_text(item["score"].get<double>()));
        command.push_back(item["member"].get<std::string>());
    }
    return command;
}

// A key of these types without elements does not exist, so writing an empty
// value would delete the key under the name of an edit.
[[noreturn]] void refuse_empty_replacement(const std::string& table) {
    if (table == "hash")
        throw AppError::invalid_input(
            "A hash edit needs at least one field: the value {} would delete the key (delete the row for that); "
            "nothing was written");
    const char* type = table == "list" ? "list" : table == "set" ? "set" : "sorted set";
    throw AppError::invalid_input(std::string("A ") + type +
                                  " edit needs at least one element: the value [] would delete the key (delete the "
                                  "row for that); nothing was written");
}

// The command that writes the whole new value after the key is deleted.
// Refuses any other form, and a value without elements.
Command replacement_command(const std::string& table, const std::string& key, const Json& value) {
    const Json form = shown_form(value);
    Command command;
    if (table == "hash") {
        if (!form.is_object()) throw AppError::invalid_input("Hash value must be a JSON object");
        if (!all_strings(form)) throw AppError::invalid_input("Hash field values must be strings");
        if (form.empty()) refuse_empty_replacement(table);
        command = {"HSET", key};
        for (const auto& [field, text] : form.items()) {
            command.push_back(field);
            command.push_back(text.get<std::string>());
        }
        return command;
    }
    if (table == "list" || table == "set") {
        if (!form.is_array() || !all_strings(form))
            throw AppError::invalid_input(std::string(table == "list" ? "List" : "Set") +
                                          " value must be a JSON array of strings");
        if (form.empty()) refuse_empty_replacement(table);
        command = {table == "list" ? "RPUSH" : "SADD", key};
        for (const Json& item : form) command.push_back(item.get<std::string>());
        return command;
    }
    if (!is_zset_entries(form))
        throw AppError::invalid_input(
            "Sorted set value must be a JSON array of objects with a text \"member\" and a numeric \"score\"");
    if (form.empty()) refuse_empty_replacement(table);
    return zadd_command(key, form);
}

// ---- values of an insert -------------------------------------------------------------

// The one command that writes a new key's value. A sorted set takes
// one entry or the grid's array of them, as the JSON or its text: anything
// else has no member and score to add.
Command add_command(const std::string& table, const std::string& key, const Json& value) {
    if (table == "list") return {"RPUSH", key, value_text(value)};
    if (table == "set") return {"SADD", key, value_text(value)};
    Json form = shown_form(value);
    if (form.is_object()) form = Json::array({std::move(form)});
    if (!is_zset_entries(form) || form.empty())
        throw AppError::invalid_input(
            "A sorted set insert needs an object with a text \"member\" and a numeric \"score\", or a JSON "
            "array of such objects");
    return zadd_command(key, form);
}

// The fields of a hash insert: the JSON object or its text, with at least
// one field, as a hash without fields does not exist.
Command hash_insert_command(const std::string& key, const Json& value) {
    const Json form = shown_form(value);
    if (!form.is_object()) throw AppError::invalid_input("Hash value must be a JSON object");
    if (form.empty())
        throw AppError::invalid_input("A hash insert needs at least one field: the value {} writes nothing");
    Command command{"HSET", key};
    for (const auto& [field, member] : form.items()) {
        command.push_back(field);
        command.push_back(value_text(member));
    }
    return command;
}

// The expiry is shown, never written: a "ttl" beside the value would be
// dropped without a word.
void refuse_ttl(const Json& data) {
    if (data.contains("ttl"))
        throw AppError::invalid_input(
            "The ttl column is shown only: an insert or edit cannot set a key's expiry (run EXPIRE in the console "
            "instead); nothing was written");
}

[[noreturn]] void refuse_existing(const std::string& key) {
    throw AppError::invalid_input("A key with this name already exists: " + key);
}

// The commands in one transaction: a refused write never leaves the key
// deleted. False when the server wrote nothing, as a key watched before was
// changed by another client since.
bool run_transaction(RedisConnection& connection, const std::vector<Command>& queued) {
    run(connection, {"MULTI"});
    for (const Command& command : queued) {
        const Value reply = connection.command(command);
        if (reply.kind == Kind::Error) {
            connection.command({"DISCARD"});
            throw AppError::database(resp::lossy_utf8(reply.text));
        }
    }
    return checked_command(connection, {"EXEC"}).kind != Kind::Nil;
}

void write_in_transaction(RedisConnection& connection, const std::vector<Command>& queued) {
    if (!run_transaction(connection, queued))
        throw AppError::database(
            "the key was changed by another client while it was being written; nothing was written");
}

// Writes a key that must not exist yet. The key is watched before it is
// looked at, so a key another client writes in between makes the write
// fail instead of adding to that key.
void write_new_key(RedisConnection& connection, const std::string& key, const Command& write) {
    run(connection, {"WATCH", key});
    if (checked_command(connection, {"EXISTS", key}).integer != 0) {
        run(connection, {"UNWATCH"});
        refuse_existing(key);
    }
    if (!run_transaction(connection, {write}))
        throw AppError::invalid_input("A key with this name was written by another client while it was being "
                                      "inserted; nothing was written: " +
                                      key);
}

// ---- an update under WATCH -----------------------------------------------------------

// Watches the key and refuses it when it is no longer of the table's type:
// another client gave it another type or deleted it (writing the table's
// type would replace the other value).
void watch_key_of_type(RedisConnection& connection, const std::string& key, const std::string& table,
                       const char* nothing_done) {
    run(connection, {"WATCH", key});
    const Value type = checked_command(connection, {"TYPE", key});
    if (type.text == table) return;
    run(connection, {"UNWATCH"});
    if (type.text == "none")
        throw AppError::invalid_input("The key no longer exists (another client deleted it); " +
                                      std::string(nothing_done) + ": " + key);
    throw AppError::invalid_input("The key now holds a " + type.text + ", not a " + table +
                                  " (another client replaced it); it was left unchanged: " + key);
}

// As watch_key_of_type, and refuses a key whose value is not all UTF-8 now:
// the grid showed a placeholder, and writing anything in its place would
// lose the bytes.
void watch_key_as_shown(RedisConnection& connection, const std::string& key, const std::string& table) {
    watch_key_of_type(connection, key, table, "nothing was written");
    if (!holds_binary(checked_command(connection, value_read_command(table, key)))) return;
    run(connection, {"UNWATCH"});
    throw AppError::invalid_input(
        "The key holds binary data (bytes that are not valid UTF-8), which cannot be shown or edited here; it was "
        "left unchanged. It can still be deleted: " +
        key);
}

// The commands that replace a watched key's value and keep its expiry: a
// string in place with KEEPTTL; any other type is deleted and written anew,
// and the time it had left is set again on the new value.
std::vector<Command> replacement_commands(RedisConnection& connection, const std::string& table, const std::string& key,
                                          const Json& value) {
    if (table == "string") return {{"SET", key, value_text(value), "KEEPTTL"}};
    std::vector<Command> queued{Command{"DEL", key}};
    queued.push_back(replacement_command(table, key, value));
    const Value remaining = checked_command(connection, {"PTTL", key});
    if (remaining.kind == Kind::Integer && remaining.integer > 0)
        queued.push_back({"PEXPIRE", key, std::to_string(remaining.integer)});
    return queued;
}

}  // namespace

std::string score_text(double score) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, score);
    std::string text(buffer, end);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

void RedisDriver::insert_row(const std::string& database, const std::string& table, Json data) {
    auto connection = get_conn(parse_db_index(database));
    if (!data.is_object()) throw AppError::invalid_input("Expected JSON object");
    const auto key_member = data.find("key");
    if (key_member == data.end() || !key_member->is_string()) throw AppError::invalid_input("Missing 'key' field");
    const std::string key = key_member->get<std::string>();
    const auto value = data.find("value");
    if (value == data.end()) throw AppError::invalid_input("Missing 'value' field");
    refuse_ttl(data);
    if (table == "string") {
        // NX: an insert never overwrites a key, whatever its type.
        const Value reply = checked_command(*connection, {"SET", key, value_text(*value), "NX"});
        if (reply.kind == Kind::Nil) refuse_existing(key);
        return;
    }
    if (!is_key_type(table)) refuse_unsupported(table);
    const Command write = table == "hash" ? hash_insert_command(key, *value) : add_command(table, key, *value);
    try {
        write_new_key(*connection, key, write);
    } catch (const ClientError& error) {
        throw AppError::database(error.what());
    }
}

void RedisDriver::update_row(const std::string& database, const std::string& table, Json primary_key, Json data) {
    auto connection = get_conn(parse_db_index(database));
    const std::string key = key_of_primary_key(primary_key);
    if (!data.is_object()) throw AppError::invalid_input("Expected JSON object for data");
    const auto value = data.find("value");
    if (value == data.end()) throw AppError::invalid_input("Missing 'value' in data");
    refuse_ttl(data);
    if (!is_key_type(table)) refuse_unsupported(table);
    try {
        // First, so that a key of another type or a binary key is refused as
        // such whatever the value.
        watch_key_as_shown(*connection, key, table);
        write_in_transaction(*connection, replacement_commands(*connection, table, key, *value));
    } catch (const ClientError& error) {
        throw AppError::database(error.what());
    }
}

// Only a key of the table's type is deleted, and only while it still is one:
// a key another client deleted or replaced since the page showed it is
// refused, as an edit whose key matches no row is on the SQL kinds.
void RedisDriver::delete_row(const std::string& database, const std::string& table, Json primary_key) {
    auto connection = get_conn(parse_db_index(database));
    const std::string& key = key_of_primary_key(primary_key);
    try {
        watch_key_of_type(*connection, key, table, "nothing was deleted");
        if (!run_transaction(*connection, {{"DEL", key}}))
            throw AppError::database(
                "the key was changed by another client while it was being deleted; nothing was deleted");
    } catch (const ClientError& error) {
        throw AppError::database(error.what());
    }
}

// The schema operations a key-value store has no use for.
namespace {
[[noreturn]] void refuse_column_operation() {
    throw AppError::invalid_input("Redis does not support column operations");
}
}  // namespace

void RedisDriver::add_column(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                             const std::optional<std::string>&) {
    refuse_column_operation();
}

void RedisDriver::drop_column(const std::string&, const std::string&, const std::string&) { refuse_column_operation(); }

void RedisDriver::rename_column(const std::string&, const std::string&, const std::string&, const std::string&) {
    refuse_column_operation();
}

void RedisDriver::modify_column(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                                const std::optional<std::string>&) {
    refuse_column_operation();
}

}  // namespace ostrel_lib::db::redis
