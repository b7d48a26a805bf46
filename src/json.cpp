// Depth checks of JSON text and values, and exact numbers: float tokens a
// double would change kept as their own digits.
#include "json.hpp"

#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostrel_lib {

// Guards against deep nesting and carries exact numbers through a parse. One depth check scans raw
// text, the other walks a parsed value; parsing feeds a handler that stores a float token as
// tagged binary when its double prints differently, and the remaining functions recognise, read or
// round those tagged values. Walks over values use an explicit stack, so nesting costs heap memory
// rather than call stack.
bool json_text_depth_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and expose later brackets to the count.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool json_depth_within(const Json& value, std::size_t limit) {
    // Each entry pairs a node with the number of containers around it, so the root starts at 0.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        // An empty container counts as a level too: with limit 1, [1] passes, but [[]] fails at
        // the inner array, where 1 + 1 > 1.
        if (depth + 1 > limit) return false;
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

namespace {

// A subtype no other binary value of the program carries.
constexpr std::uint8_t kExactNumberSubtype = 0x4e;

// The plain DOM builder, but float tokens a double would change keep their text.
class ExactNumberSax {
public:
    // With false the builder records an error instead of throwing, which is why the caller also
    // looks at is_errored().
    explicit ExactNumberSax(Json& root) : dom_(root, false) {}
    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        // 1.5 prints back as 1.5 and stays a double; 1.50 also prints as 1.5, so its text is kept.
        // An integer too large for 64 bits arrives here as well, and is kept because its double
        // prints in another form.
        if (dump_json(Json(value)) == text) return dom_.number_float(value, text);
        Json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), kExactNumberSubtype);
        return dom_.binary(digits);
    }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) { return dom_.start_object(size); }
    bool key(Json::string_t& value) { return dom_.key(value); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t size) { return dom_.start_array(size); }
    bool end_array() { return dom_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return dom_.parse_error(position, token, error);
    }
    bool is_errored() const { return dom_.is_errored(); }

private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
};

// The double the plain parser reads from the same token.
double token_double(const std::string& text) {
    const Json parsed = Json::parse(text, nullptr, false);
    // exact_number takes text unchecked, so text that does not parse as a number becomes 0.0 here.
    return parsed.is_number() ? parsed.get<double>() : 0.0;
}

}  // namespace

Json exact_number(std::string_view text) {
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kExactNumberSubtype);
}

bool is_exact_number(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kExactNumberSubtype;
}

std::string exact_number_text(const Json& value) {
    if (!is_exact_number(value)) return {};
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

Json parse_keeping_exact_numbers(std::string_view text) {
    Json root;
    ExactNumberSax sax(root);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &sax);
    // After a failure root may hold a half-built document, so a discarded value is returned in its
    // place.
    return parsed && !sax.is_errored() ? root : Json(Json::value_t::discarded);
}

bool has_exact_numbers(const Json& value) {
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* node = pending.back();
        pending.pop_back();
        if (is_exact_number(*node)) return true;
        if (node->is_structured())
            for (const auto& child : *node) pending.push_back(&child);
    }
    return false;
}

Json round_exact_numbers(Json value) {
    // The pointers stay valid because nodes are overwritten in place and no container gains or
    // loses a member.
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
        Json* node = pending.back();
        pending.pop_back();
        if (is_exact_number(*node)) {
            *node = token_double(exact_number_text(*node));
        } else if (node->is_structured()) {
            for (auto& child : *node) pending.push_back(&child);
        }
    }
    return value;
}

}  // namespace ostrel_lib
