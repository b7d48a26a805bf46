// Document text written with exact numbers kept as their digits, for the
// drivers that bind a document as text.
#include "exact_json.hpp"

namespace ostrel_lib {

namespace {

void append_exact_json(const Json& value, std::string& out) {
    if (is_exact_number(value)) {
        out += exact_number_text(value);
    } else if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out += ',';
            append_exact_json(value[i], out);
        }
        out += ']';
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            out += dump_json(Json(name));
            out += ':';
            append_exact_json(member, out);
        }
        out += '}';
    } else {
        out += dump_json(value);
    }
}

}  // namespace

std::string exact_json_text(const Json& value) {
    if (!has_exact_numbers(value)) return dump_json(value);
    std::string out;
    append_exact_json(value, out);
    return out;
}

}  // namespace ostrel_lib
