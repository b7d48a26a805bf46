#pragma once
// Reads command arguments by their camelCase keys, in the command's order,
// with the shell's exact argument error texts.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/types/records.hpp"
#include "json.hpp"

namespace ostrel_lib::commands {

// "invalid args `{key}` for command `{command}`: {detail}"
struct ArgError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Args {
public:
    // `exact`, when given, is the payload with its exact numbers kept
    // (parse_keeping_exact_numbers); `payload` then holds them rounded.
    Args(std::string command, const std::optional<Json>& payload, const Json* exact = nullptr);

    std::string text(const char* key) const;
    std::optional<std::string> optional_text(const char* key) const;
    std::uint32_t u32(const char* key) const;
    bool boolean(const char* key) const;
    Json json(const char* key) const;
    // The same value with the numbers a double would round kept as sent.
    Json exact_json(const char* key) const;
    db::types::ConnectionConfig config(const char* key) const;
    std::vector<db::types::FilterCondition> optional_filters(const char* key) const;

private:
    const Json* find(const char* key) const;
    const Json& required(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& detail) const;
    [[noreturn]] void invalid_type(const char* key, const Json& found, const char* expected) const;

    std::string command_;
    const Json* object_;
    const Json* exact_;
};

}  // namespace ostrel_lib::commands
