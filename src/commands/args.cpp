// Argument reading by key with the shell's exact error texts, in one place so
// every command words a missing or mistyped argument alike.
#include "commands/args.hpp"

#include <limits>

namespace ostrel_lib::commands {

using db::types::describe_unexpected;
using db::types::ReadError;

namespace {
// Accepts both signed and unsigned integers, but not a number parsed as floating point: 5.0 is
// refused even though its value is whole.
bool is_integer(const Json& value) { return value.is_number_integer(); }
}  // namespace

// Keeps pointers into `payload` and `exact` rather than copies, so both must outlive this object.
// A payload that is absent or not an object leaves `object_` null, and every key then reads as
// missing.
Args::Args(std::string command, const std::optional<Json>& payload, const Json* exact)
    : command_(std::move(command)), object_(payload && payload->is_object() ? &*payload : nullptr), exact_(exact) {}

// Null means the key is absent; a key sent as JSON null comes back as a pointer to that null,
// which the optional readers check for separately.
const Json* Args::find(const char* key) const {
    if (!object_) return nullptr;
    auto found = object_->find(key);
    return found == object_->end() ? nullptr : &*found;
}

void Args::fail(const char* key, const std::string& detail) const {
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail);
}

void Args::invalid_type(const char* key, const Json& found, const char* expected) const {
    fail(key, "invalid type: " + describe_unexpected(found) + ", expected " + expected);
}

// Only absence fails here. A key holding JSON null passes, so the typed readers reject it by type
// while `json` hands it on.
const Json& Args::required(const char* key) const {
    const Json* value = find(key);
    if (!value) fail(key, "command " + command_ + " missing required key " + key);
    return *value;
}

std::string Args::text(const char* key) const {
    const Json& value = required(key);
    if (!value.is_string()) invalid_type(key, value, "a string");
    return value.get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) invalid_type(key, *value, "a string");
    return value->get<std::string>();
}

std::uint32_t Args::u32(const char* key) const {
    const Json& value = required(key);
    if (!is_integer(value)) invalid_type(key, value, "u32");
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    // The two integer forms are read apart so that neither is converted before its range is known:
    // 4294967295 is returned, while 4294967296 and -1 drop through to the failure below, worded as
    // an invalid value rather than an invalid type.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number <= max) return static_cast<std::uint32_t>(number);
    } else {
        auto number = value.get<std::int64_t>();
        if (number >= 0 && static_cast<std::uint64_t>(number) <= max) return static_cast<std::uint32_t>(number);
    }
    fail(key, "invalid value: " + describe_unexpected(value) + ", expected u32");
}

bool Args::boolean(const char* key) const {
    const Json& value = required(key);
    if (!value.is_boolean()) invalid_type(key, value, "a boolean");
    return value.get<bool>();
}

Json Args::json(const char* key) const { return required(key); }

// Presence is decided on the ordinary payload, so a missing key fails just as in `json`. That
// payload's value is also the fallback when no exact object was given or it lacks the key.
Json Args::exact_json(const char* key) const {
    const Json& value = required(key);
    if (exact_ == nullptr || !exact_->is_object()) return value;
    const auto found = exact_->find(key);
    return found == exact_->end() ? value : *found;
}

db::types::ConnectionConfig Args::config(const char* key) const {
    const Json& value = required(key);
    // A ReadError knows nothing of the command, so it is rethrown as an ArgError carrying the key
    // and command name.
    try {
        return db::types::read_connection_config(value);
    } catch (const ReadError& error) {
        fail(key, error.what());
    }
}

// Absent and null both give an empty list; one unreadable item fails the whole argument, so no
// partial filter list reaches a driver.
std::vector<db::types::FilterCondition> Args::optional_filters(const char* key) const {
    const Json* value = find(key);
    std::vector<db::types::FilterCondition> filters;
    if (!value || value->is_null()) return filters;
    if (!value->is_array()) invalid_type(key, *value, "a sequence");
    filters.reserve(value->size());
    try {
        for (const auto& item : *value) filters.push_back(db::types::read_filter_condition(item));
    } catch (const ReadError& error) {
        fail(key, error.what());
    }
    return filters;
}

}  // namespace ostrel_lib::commands
