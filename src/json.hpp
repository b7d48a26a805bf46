#pragma once
// One JSON type for the whole program: objects keep the order of their keys,
// which the records, row data and primary keys all rely on.
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel_lib {
using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 coming from a database is replaced rather
// than aborting the reply.
inline std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The deepest nesting of arrays and objects a request may carry. Copying,
// comparing and converting a value recurse once per level, so a hostile
// request nested thousands deep would exhaust a thread's stack; no real
// document comes near this.
inline constexpr std::size_t kMaxJsonDepth = 512;
inline constexpr const char* kTooDeepText = "nested too deeply";

// True when no array or object in the JSON text nests deeper than the limit.
// Scans the text without building a value, so it is safe before parsing;
// brackets inside strings do not count. Malformed text is left to the parser.
bool json_text_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth);
// The same for a value already parsed; walks it without recursion.
bool json_depth_within(const Json& value, std::size_t limit = kMaxJsonDepth);

// A number token whose double would not print back as the same text (more
// digits than a double holds, or a form such as 1.50), kept as that text.
// Only parse_keeping_exact_numbers makes one, so no parsed value can pose as
// one; a driver that asks for them turns the text into its own number type,
// and round_exact_numbers gives everyone else the double the plain parser reads.
Json exact_number(std::string_view text);
bool is_exact_number(const Json& value);
// The token's text; empty for any other value.
std::string exact_number_text(const Json& value);
// Json::parse(text, nullptr, false), except for the numbers above. A discarded
// value for text that is not JSON.
Json parse_keeping_exact_numbers(std::string_view text);
bool has_exact_numbers(const Json& value);
Json round_exact_numbers(Json value);

// What a command answers: a JSON value, or a large result already written as
// JSON text, kept in the pieces it was written in so its rows are never copied
// to be wrapped. The reply writers send the pieces in order.
class ReplyValue {
public:
    // Any JSON value is a reply; copies and moves of a ReplyValue itself are
    // not JSON values, so they never take this constructor.
    template <class Value>
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
    requires std::constructible_from<Json, Value> ReplyValue(Value&& value) : value_(std::forward<Value>(value)) {}
    static ReplyValue written(std::vector<std::string> pieces) {
        ReplyValue reply(nullptr);
        reply.pieces_ = std::move(pieces);
        reply.is_written_ = true;
        return reply;
    }

    bool is_written() const { return is_written_; }
    const Json& value() const { return value_; }
    Json take_value() { return std::move(value_); }
    std::vector<std::string> take_pieces() { return std::move(pieces_); }

private:
    Json value_;
    std::vector<std::string> pieces_;
    bool is_written_ = false;
};

}  // namespace ostrel_lib
