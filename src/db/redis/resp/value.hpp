#pragma once
// One reply of a Redis server, in every kind the two protocol versions send,
// and the command encoding the driver sends them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_lib::db::redis::resp {

enum class Kind {
    Nil,
    Integer,
    Bulk,
    Array,
    Simple,
    Okay,  // the status "OK", kept apart from other simple strings
    Map,
    Attribute,
    Set,
    Double,
    Boolean,
    Verbatim,
    BigNumber,
    Push,
    Error,
};

struct Value {
    Kind kind = Kind::Nil;
    std::int64_t integer{};
    double number{};
    bool boolean{};
    // Bulk and verbatim bytes, simple and error texts, big-number digits.
    std::string text{};
    // The three-letter format of a verbatim string; the kind of a push.
    std::string format{};
    // Array, set and push elements; map and attribute entries as key, value,
    // key, value. An attribute's annotated reply is its last element.
    std::vector<Value> items{};

    static Value nil() { return {}; }
    static Value of_integer(std::int64_t value);
    static Value bulk(std::string bytes);
    static Value simple(std::string text);
    static Value error(std::string text);
    static Value array(std::vector<Value> items);
};

// The first error reply at any depth, or null.
const Value* find_error(const Value& value);

// "int(5)", "bulk-string('\"a\"')", "array([nil, ok])"...: how a reply of a
// kind without a table form is shown to the user.
std::string diagnostic_text(const Value& value);

// The bytes decoded as UTF-8, each malformed sequence as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A command as an array of bulk strings: arguments travel byte for byte.
std::string encode_command(const std::vector<std::string>& args);

}  // namespace ostrel_lib::db::redis::resp
