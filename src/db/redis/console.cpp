// The Redis console: command-line words and the reply as a result grid.
#include "db/redis/console.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "db/results/rows_writer.hpp"
#include "db/text/text.hpp"
#include "error.hpp"
#include "invariant.hpp"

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

namespace {

// What a large text is written in: small beside the rows' pieces, so a text
// is never copied whole, however large.
constexpr std::size_t kTextSlice = std::size_t{16} * 1024;

// The bytes as a JSON string's content, as lossy_utf8 shows them, a slice at
// a time.
void append_lossy(results::RowsWriter& rows, std::string_view bytes) {
    if (text::is_valid_utf8(bytes)) {
        while (!bytes.empty()) {
            std::size_t take = std::min(bytes.size(), kTextSlice);
            // A slice ends before a character, never inside one.
            while (take < bytes.size() && (static_cast<unsigned char>(bytes[take]) & 0xC0) == 0x80) --take;
            OSTREL_ASSERT(take > 0, "a slice of valid UTF-8 holds at least one character");
            rows.append_text(bytes.substr(0, take));
            bytes.remove_prefix(take);
        }
        return;
    }
    std::string slice;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        slice.clear();
        while (pos < bytes.size() && slice.size() < kTextSlice)
            text::append_utf8(slice, text::next_code_point(bytes, pos));
        rows.append_text(slice);
    }
}

// A text as a JSON string inside a cell written in parts, as the JSON writer
// writes it (bad bytes replaced).
void append_string(results::RowsWriter& rows, std::string_view text) {
    if (!text::is_valid_utf8(text)) return rows.append_json(dump_json(Json(std::string(text))));
    rows.append_json("\"");
    rows.append_text(text);
    rows.append_json("\"");
}

void append_nested(results::RowsWriter& rows, const Value& value);

// A map as redis_value_to_json shows it: a key met again keeps its first
// place and takes its last value.
void append_object(results::RowsWriter& rows, const Value& map) {
    const std::size_t entries = map.items.size() / 2;
    std::vector<std::string> keys;
    keys.reserve(entries);
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < entries; ++i) {
        keys.push_back(map_key_text(map.items[2 * i]));
        last[keys.back()] = i;
    }
    constexpr std::size_t kWritten = static_cast<std::size_t>(-1);
    rows.append_json("{");
    bool first = true;
    for (std::size_t i = 0; i < entries; ++i) {
        const auto found = last.find(keys[i]);
        if (found->second == kWritten) continue;
        if (!first) rows.append_json(",");
        first = false;
        append_string(rows, keys[i]);
        rows.append_json(":");
        append_nested(rows, map.items[2 * found->second + 1]);
        found->second = kWritten;
    }
    rows.append_json("}");
}

// `value` as redis_value_to_json shows it, written straight into the cell:
// no JSON value of it is built beside the reply.
void append_nested(results::RowsWriter& rows, const Value& value) {
    switch (value.kind) {
        case Kind::Nil: return rows.append_json("null");
        case Kind::Integer: return rows.append_json(std::to_string(value.integer));
        case Kind::Bulk:
            rows.append_json("\"");
            append_lossy(rows, value.text);
            return rows.append_json("\"");
        case Kind::Simple: return append_string(rows, value.text);
        case Kind::Okay: return rows.append_json("\"OK\"");
        case Kind::Array:
            rows.append_json("[");
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                if (i > 0) rows.append_json(",");
                append_nested(rows, value.items[i]);
            }
            return rows.append_json("]");
        case Kind::Map: return append_object(rows, value);
        default: return append_string(rows, resp::diagnostic_text(value));
    }
}

// One cell of the row being written.
void write_cell(results::RowsWriter& rows, const Value& value) {
    switch (value.kind) {
        case Kind::Nil: return rows.null();
        case Kind::Integer: return rows.integer(value.integer);
        case Kind::Simple: return rows.text(value.text);
        case Kind::Okay: return rows.text("OK");
        default: rows.open_json(); return append_nested(rows, value);
    }
}

}  // namespace

std::pair<std::vector<ColumnInfo>, std::vector<std::string>> redis_value_to_query_result(Value value) {
    results::RowsWriter rows;
    auto one_row = [&rows](const Value& cell) {
        rows.begin_row();
        write_cell(rows, cell);
        rows.end_row();
    };
    // Each element is let go of once written: a large one's memory goes
    // back while the rows text grows.
    auto pair_rows = [&rows](std::vector<Value>& items) {
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
            rows.begin_row();
            write_cell(rows, items[i]);
            write_cell(rows, items[i + 1]);
            rows.end_row();
            items[i] = Value{};
            items[i + 1] = Value{};
        }
        return std::vector<ColumnInfo>{column("field", "String", false), column("value", "String", true)};
    };
    switch (value.kind) {
        case Kind::Integer: one_row(value); return {{column("result", "Integer", false)}, rows.take_pieces()};
        case Kind::Map: {
            auto columns = pair_rows(value.items);
            return {std::move(columns), rows.take_pieces()};
        }
        case Kind::Array: {
            auto& items = value.items;
            const bool pairs = !items.empty() && items.size() % 2 == 0 &&
                               std::all_of(items.begin(), items.end(), is_scalar);
            if (pairs) {
                auto columns = pair_rows(items);
                return {std::move(columns), rows.take_pieces()};
            }
            for (Value& item : items) {
                one_row(item);
                item = Value{};
            }
            return {{column("value", "String", true)}, rows.take_pieces()};
        }
        case Kind::Nil:
        case Kind::Bulk:
        case Kind::Simple:
        case Kind::Okay: one_row(value); break;
        default:
            rows.begin_row();
            rows.text(resp::diagnostic_text(value));
            rows.end_row();
            break;
    }
    return {single_result_columns(), rows.take_pieces()};
}

}  // namespace ostrel_lib::db::redis
