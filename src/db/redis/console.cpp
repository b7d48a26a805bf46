// The Redis console: command-line words and the reply as a result grid.
#include "db/redis/console.hpp"

#include <algorithm>

#include "db/results/rows_writer.hpp"
#include "error.hpp"

namespace ostrel_lib::db::redis {

using resp::Kind;
using resp::Value;
using types::ColumnInfo;

namespace {

ColumnInfo column(const char* name, const char* type, bool nullable, bool key = false) {
    return ColumnInfo{name, type, nullable, key};
}

std::vector<ColumnInfo> single_result_columns() { return {column("result", "String", true)}; }

bool is_scalar(const Value& value) {
    return value.kind == Kind::Nil || value.kind == Kind::Integer || value.kind == Kind::Bulk ||
           value.kind == Kind::Simple;
}

std::string map_key_text(const Value& key) {
    if (key.kind == Kind::Bulk) return resp::lossy_utf8(key.text);
    if (key.kind == Kind::Simple) return key.text;
    return resp::diagnostic_text(key);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The escape at `at` (a backslash inside double quotes, not the last
// character) read as the command-line client reads it, appended to `out`;
// answers how many characters it took.
std::size_t read_escape(std::string_view text, std::size_t at, std::string& out) {
    const char next = text[at + 1];
    if (next == 'x' && at + 3 < text.size() && hex_digit(text[at + 2]) >= 0 && hex_digit(text[at + 3]) >= 0) {
        out.push_back(static_cast<char>(hex_digit(text[at + 2]) * 16 + hex_digit(text[at + 3])));
        return 4;
    }
    switch (next) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'a': out.push_back('\a'); break;
        default: out.push_back(next); break;
    }
    return 2;
}

// White space between words, as the C library classifies it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// What ends a word outside quotes: vertical tab and form feed do not.
bool ends_word(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

[[noreturn]] void refuse_line(const char* why) {
    throw AppError::invalid_input(std::string("Invalid argument(s): ") + why);
}

// The quoted part that starts after the quote at `at`, appended to `out`;
// answers the place after its closing quote, which must end the word.
std::size_t read_quoted(std::string_view text, std::size_t at, std::string& out) {
    const char quote = text[at++];
    for (;;) {
        if (at >= text.size()) refuse_line("a quote is left open");
        const char c = text[at];
        if (c == quote) break;
        if (c == '\\' && quote == '"' && at + 1 < text.size()) {
            at += read_escape(text, at, out);
        } else if (c == '\\' && quote == '\'' && at + 1 < text.size() && text[at + 1] == '\'') {
            out.push_back('\'');
            at += 2;
        } else {
            out.push_back(c);
            ++at;
        }
    }
    ++at;
    if (at < text.size() && !is_space(text[at]))
        refuse_line("a closing quote must be followed by a space or the end of the line");
    return at;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    for (;;) {
        bool line_broken = false;
        while (at < text.size() && is_space(text[at])) line_broken |= is_line_break(text[at++]);
        if (at >= text.size()) return tokens;
        // The console runs the one command it is given: a pasted second line
        // would otherwise become arguments of the first (DEL a, then GET b,
        // deleting a key named GET).
        if (line_broken && !tokens.empty())
            refuse_line("a line break outside quotes starts a second command; the console runs one command per run");
        std::string current;
        // A quote ends the word it is in, so a word is read up to its first
        // separator or through its one quoted part.
        while (at < text.size() && !ends_word(text[at])) {
            if (text[at] == '"' || text[at] == '\'') {
                at = read_quoted(text, at, current);
                break;
            }
            current.push_back(text[at++]);
        }
        tokens.push_back(std::move(current));
    }
}

Json redis_value_to_json(const Value& value) {
    switch (value.kind) {
        case Kind::Nil: return nullptr;
        case Kind::Integer: return value.integer;
        case Kind::Bulk: return resp::lossy_utf8(value.text);
        case Kind::Simple: return value.text;
        case Kind::Okay: return "OK";
        case Kind::Array: {
            Json array = Json::array();
            for (const Value& item : value.items) array.push_back(redis_value_to_json(item));
            return array;
        }
        case Kind::Map: {
            Json object = Json::object();
            for (std::size_t i = 0; i + 1 < value.items.size(); i += 2)
                object[map_key_text(value.items[i])] = redis_value_to_json(value.items[i + 1]);
            return object;
        }
        default: return resp::diagnostic_text(value);
    }
}

std::pair<std::vector<ColumnInfo>, std::string> redis_value_to_query_result(Value value) {
    results::RowsWriter rows;
    auto one_row = [&rows](const Json& cell) {
        rows.begin_row();
        rows.value(cell);
        rows.end_row();
    };
    switch (value.kind) {
        case Kind::Integer: one_row(value.integer); return {{column("result", "Integer", false)}, rows.take()};
        case Kind::Map:
            for (std::size_t i = 0; i + 1 < value.items.size(); i += 2) {
                rows.begin_row();
                rows.value(redis_value_to_json(value.items[i]));
                rows.value(redis_value_to_json(value.items[i + 1]));
                rows.end_row();
            }
            return {{column("field", "String", false), column("value", "String", true)}, rows.take()};
        case Kind::Array: {
            const auto& items = value.items;
            const bool pairs = !items.empty() && items.size() % 2 == 0 &&
                               std::all_of(items.begin(), items.end(), is_scalar);
            if (pairs) {
                for (std::size_t i = 0; i < items.size(); i += 2) {
                    rows.begin_row();
                    rows.value(redis_value_to_json(items[i]));
                    rows.value(redis_value_to_json(items[i + 1]));
                    rows.end_row();
                }
                return {{column("field", "String", false), column("value", "String", true)}, rows.take()};
            }
            for (const Value& item : items) one_row(redis_value_to_json(item));
            return {{column("value", "String", true)}, rows.take()};
        }
        case Kind::Nil:
        case Kind::Bulk:
        case Kind::Simple:
        case Kind::Okay: one_row(redis_value_to_json(value)); break;
        default: one_row(resp::diagnostic_text(value)); break;
    }
    return {single_result_columns(), rows.take()};
}

}  // namespace ostrel_lib::db::redis
