// What a grid edit writes into an item: the page sends every cell as the
// text it showed, so an attribute that is stored is read back as its type.
#include "db/dynamodb/edit_values.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "db/dynamodb/values.hpp"
#include "error.hpp"

namespace ostrel_lib::db::dynamodb {

namespace {

constexpr std::string_view kBinaryShown = "[Binary]";
constexpr std::string_view kBinarySetShown = "[Binary Set]";

bool is_binary_placeholder(const Json& value) {
    return value.is_string() && (value == kBinaryShown || value == kBinarySetShown);
}

}  // namespace

void refuse_placeholders(const std::string& name, const Json& attribute) {
    std::vector<const Json*> pending{&attribute};
    while (!pending.empty()) {
        const Json* node = pending.back();
        pending.pop_back();
        const std::string_view tag = type_tag(*node);
        if (tag.empty()) continue;
        const Json& value = node->begin().value();
        if (tag == "S" && is_binary_placeholder(value))
            throw AppError::invalid_input("Attribute \"" + name + "\" would be written as the text " +
                                          value.get<std::string>() +
                                          ", which only stands for binary data: binary values cannot be edited");
        if (tag == "L" && value.is_array())
            for (const Json& element : value) pending.push_back(&element);
        if (tag == "M" && value.is_object())
            for (const auto& entry : value.items()) pending.push_back(&entry.value());
    }
}

namespace {

bool holds_binary(const Json& attribute) {
    const std::string_view tag = type_tag(attribute);
    if (tag == "B" || tag == "BS") return true;
    if (tag != "L" && tag != "M") return false;
    const Json& value = attribute.begin().value();
    if (tag == "L" && value.is_array())
        return std::any_of(value.begin(), value.end(), [](const Json& element) { return holds_binary(element); });
    if (tag == "M" && value.is_object())
        for (const auto& entry : value.items())
            if (holds_binary(entry.value())) return true;
    return false;
}

struct SetKind {
    std::string_view tag;
    const char* name;     // "a string set"
    const char* members;  // "strings"
};

constexpr SetKind kSetKinds[] = {
    {"SS", "a string set", "distinct strings"},
    {"NS", "a number set", "distinct numbers"},
    {"BS", "a binary set", "distinct base64 texts"},
};

bool is_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        if (c == '=') {
            ++padding;
        } else if (!letter || padding > 0) {
            return false;
        }
    }
    return padding <= 2;
}

// One member of a set of `tag`, as the service carries it; none when the
// value cannot be one.
std::optional<std::string> set_member(std::string_view tag, const Json& member) {
    if (tag == "NS" && member.is_number_integer()) return dump_json(member);
    if (tag == "NS" && is_exact_number(member)) return exact_number_text(member);
    if (tag == "NS" && member.is_number_float()) return dump_json(member);
    if (!member.is_string()) return std::nullopt;
    const std::string& text = member.get_ref<const std::string&>();
    if (tag == "NS" && !is_number_text(text)) return std::nullopt;
    if (tag == "BS" && !is_base64(text)) return std::nullopt;
    return text;
}

// A grid text is read as JSON, numbers kept as written.
Json parsed_edit(const Json& value) {
    if (!value.is_string()) return value;
    const std::string& text = value.get_ref<const std::string&>();
    if (!json_text_depth_within(text)) throw AppError::invalid_input(kTooDeepText);
    return parse_keeping_exact_numbers(text);
}

// An edit of a stored set stays a set of that kind, or is refused; null
// still clears the attribute.
Json set_attribute(const std::string& name, const SetKind& kind, const Json& value) {
    if (value.is_null()) return json_val_to_attr(value);
    if (is_binary_placeholder(value)) refuse_placeholders(name, json_val_to_attr(value));
    const Json members = parsed_edit(value);
    std::vector<std::string> texts;
    bool fits = members.is_array() && !members.empty();
    for (std::size_t i = 0; fits && i < members.size(); ++i) {
        const auto member = set_member(kind.tag, members[i]);
        fits = member && std::find(texts.begin(), texts.end(), *member) == texts.end();
        if (fits) texts.push_back(*member);
    }
    if (!fits)
        throw AppError::invalid_input("Attribute \"" + name + "\" is " + kind.name + ": give a JSON array of " +
                                      kind.members + ", at least one");
    return {{std::string(kind.tag), texts}};
}

}  // namespace

// Grid edits arrive as text: a string that reads as the stored attribute's
// number or boolean keeps that type instead of turning it into a string, and
// a stored set stays a set of its kind.
Json attribute_keeping_type(const std::string& name, const Json& value, const Json* stored) {
    if (stored != nullptr) {
        const std::string_view stored_type = type_tag(*stored);
        for (const SetKind& kind : kSetKinds)
            if (stored_type == kind.tag) return set_attribute(name, kind, value);
        // The shown JSON of a list or map with bytes in it would replace those bytes with its text.
        if (value.is_string() && holds_binary(*stored)) {
            const std::string& text = value.get_ref<const std::string&>();
            if (text.find(kBinaryShown) != std::string::npos || text.find(kBinarySetShown) != std::string::npos)
                refuse_placeholders(name, {{"S", kBinaryShown}});
        }
    }
    Json attribute = json_val_to_attr(value);
    if (value.is_string() && stored != nullptr) {
        const std::string& text = value.get_ref<const std::string&>();
        const std::string_view stored_type = type_tag(*stored);
        if (stored_type == "N" && is_number_text(text)) attribute = {{"N", text}};
        if (stored_type == "BOOL" && (text == "true" || text == "false")) attribute = {{"BOOL", text == "true"}};
    }
    refuse_placeholders(name, attribute);
    return attribute;
}

// Texts and arrays may need the stored attribute's type.
bool needs_stored_types(const Json& data) {
    for (const auto& entry : data.items())
        if (entry.value().is_string() || entry.value().is_array()) return true;
    return false;
}

}  // namespace ostrel_lib::db::dynamodb
