// Reply values, their diagnostic text for the grid and the encoding of a
// command as a RESP array.
#include "db/redis/resp/value.hpp"

#include <charconv>

#include "db/text/text.hpp"

namespace ostrel_lib::db::redis::resp {

// Builds reply values, searches and prints them, and encodes commands. A reply is a tree held in
// items, so find_error and diagnostic_text walk it by recursion, the latter through list_text and
// pairs_text. Map entries lie flat as key, value, key, value, and an attribute adds its annotated
// reply at the end, which the printing code must leave out of the pairs.
Value Value::of_integer(std::int64_t value) { return Value{.kind = Kind::Integer, .integer = value}; }
Value Value::bulk(std::string bytes) { return Value{.kind = Kind::Bulk, .text = std::move(bytes)}; }
Value Value::simple(std::string text) { return Value{.kind = Kind::Simple, .text = std::move(text)}; }
Value Value::error(std::string text) { return Value{.kind = Kind::Error, .text = std::move(text)}; }
Value Value::array(std::vector<Value> items) { return Value{.kind = Kind::Array, .items = std::move(items)}; }

// Looks at a value before its items, and at the items in order, so the first error in reply order
// wins. The pointer leads into `value` and lasts only as long as that tree is neither moved nor
// changed.
const Value* find_error(const Value& value) {
    if (value.kind == Kind::Error) return &value;
    for (const Value& item : value.items)
        if (const Value* found = find_error(item)) return found;
    return nullptr;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        if (byte < 0x80) {
            out.push_back(bytes[pos++]);
            continue;
        }
        // next_code_point must move pos forward, as nothing else in this branch ends the loop.
        text::append_utf8(out, text::next_code_point(bytes, pos));
    }
    return out;
}

namespace {

// A malformed sequence comes back as U+FFFD and so differs from its source, while a genuine U+FFFD
// in the text comes back unchanged and still counts as valid.
bool valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

// Without a precision, to_chars writes the shortest text that reads back as the same double, which
// fits well within 64 characters, so ec needs no check.
std::string number_text(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

std::string list_text(const std::vector<Value>& items, std::size_t begin, std::size_t end) {
    std::string out = "[";
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) out += ", ";
        out += diagnostic_text(items[i]);
    }
    return out + "]";
}

// `end` is exclusive and lets an attribute hold back its last item. Each step needs two items
// below it: with an end of 4 the pairs are 0-1 and 2-3.
std::string pairs_text(const std::vector<Value>& items, std::size_t end) {
    std::string out = "[";
    for (std::size_t i = 0; i + 1 < end; i += 2) {
        if (i > 0) out += ", ";
        out += "(" + diagnostic_text(items[i]) + ", " + diagnostic_text(items[i + 1]) + ")";
    }
    return out + "]";
}

std::string bytes_text(std::string_view bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ", ";
        // Taken as unsigned so that each byte prints as 0 to 255: the bytes FF 00 give "[255, 0]".
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return out + "]";
}

}  // namespace

std::string diagnostic_text(const Value& value) {
    const auto& items = value.items;
    switch (value.kind) {
        case Kind::Nil: return "nil";
        case Kind::Integer: return "int(" + std::to_string(value.integer) + ")";
        case Kind::Bulk:
            // Bytes that are not UTF-8 are listed as numbers, so none of them is lost to a
            // replacement character.
            if (!valid_utf8(value.text)) return "binary-data(" + bytes_text(value.text) + ")";
            return "bulk-string('" + text::debug_quote_str(value.text) + "')";
        case Kind::Array: return "array(" + list_text(items, 0, items.size()) + ")";
        case Kind::Simple: return "simple-string(" + text::debug_quote_str(value.text) + ")";
        case Kind::Okay: return "ok";
        case Kind::Map: return "map(" + pairs_text(items, items.size()) + ")";
        case Kind::Attribute: {
            // The last item is the annotated reply: of 5 items, 4 are printed as two pairs and the
            // fifth as the data. The empty case is split off because size() - 1 would wrap and
            // back() needs an element.
            const std::size_t pairs_end = items.empty() ? 0 : items.size() - 1;
            const std::string data = items.empty() ? "nil" : diagnostic_text(items.back());
            return "attribute(data: " + data + ", attributes: " + pairs_text(items, pairs_end) + ")";
        }
        case Kind::Set: return "set(" + list_text(items, 0, items.size()) + ")";
        case Kind::Double: return "double(" + number_text(value.number) + ")";
        case Kind::Boolean: return std::string("boolean(") + (value.boolean ? "true" : "false") + ")";
        case Kind::Verbatim:
            return "verbatim-string(" + text::debug_quote_str(value.format) + "," +
                   text::debug_quote_str(lossy_utf8(value.text)) + ")";
        case Kind::BigNumber: return "big-number(" + value.text + ")";
        case Kind::Push:
            return "push(" + text::debug_quote_str(lossy_utf8(value.format)) + ", " +
                   list_text(items, 0, items.size()) + ")";
        case Kind::Error: return "error(" + text::debug_quote_str(lossy_utf8(value.text)) + ")";
    }
    // Each enumerator returns above, so this is reached only by a kind outside them.
    return "nil";
}

// Lengths count bytes, so an argument may hold spaces, line ends or zero bytes without quoting.
// {"GET", "k"} becomes "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n".
std::string encode_command(const std::vector<std::string>& args) {
    std::string out = "*" + std::to_string(args.size()) + "\r\n";
    for (const std::string& arg : args) {
        out += "$" + std::to_string(arg.size()) + "\r\n";
        out += arg;
        out += "\r\n";
    }
    return out;
}

}  // namespace ostrel_lib::db::redis::resp
