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

const SetKind* set_kind(std::string_view tag) {
    for (const SetKind& kind : kSetKinds)
        if (tag == kind.tag) return &kind;
    return nullptr;
}

// The stored attribute's own value when it is of `tag`, else null.
const Json* tagged_value(const Json* stored, std::string_view tag) {
    if (stored == nullptr || type_tag(*stored) != tag) return nullptr;
    return &stored->begin().value();
}

const Json* member_of(const Json* object, const std::string& name) {
    if (object == nullptr) return nullptr;
    const auto found = object->find(name);
    return found == object->end() ? nullptr : &*found;
}

// A JSON value as an attribute, shaped like the stored one it replaces: the
// JSON type decides (json_val_to_attr), except that inside a map or list a
// stored set given an array stays a set of its kind. Entries are matched by
// name, list elements by position; `path` names the place in refusals.
Json shaped_like(const std::string& path, const Json& value, const Json* stored) {
    if (value.is_array()) {
        if (const SetKind* kind = stored == nullptr ? nullptr : set_kind(type_tag(*stored)))
            return set_attribute(path, *kind, value);
        const Json* elements = tagged_value(stored, "L");
        if (elements != nullptr && !elements->is_array()) elements = nullptr;
        Json list = Json::array();
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Json* element = elements != nullptr && i < elements->size() ? &(*elements)[i] : nullptr;
            list.push_back(
                shaped_like(std::string(path).append("[").append(std::to_string(i)).append("]"), value[i], element));
        }
        return {{"L", std::move(list)}};
    }
    if (value.is_object()) {
        const Json* entries = tagged_value(stored, "M");
        if (entries != nullptr && !entries->is_object()) entries = nullptr;
        Json map = Json::object();
        for (const auto& [name, element] : value.items())
            map[name] = shaped_like(std::string(path).append(".").append(name), element, member_of(entries, name));
        return {{"M", std::move(map)}};
    }
    return json_val_to_attr(value);
}

// The stored types whose grid text is read as that type, and the refusal
// of a text that cannot be one.
struct TypedKind {
    std::string_view tag;
    const char* refusal;
};

constexpr TypedKind kTypedKinds[] = {
    {"N", "is a number: give a decimal number such as -12, 3.5 or 1e3"},
    {"BOOL", "is a boolean: give true or false"},
    {"M", "is a map: give a JSON object"},
    {"L", "is a list: give a JSON array"},
    {"B", "is binary: binary values cannot be edited"},
};

// An edit's text read as the stored attribute's scalar or document type;
// a stored string (or a type without a text form) takes the text as it is.
Json text_as_stored_type(const std::string& name, const std::string& text, const Json& stored) {
    const std::string_view tag = type_tag(stored);
    if (tag == "N" && is_number_text(text)) return {{"N", text}};
    if (tag == "BOOL" && (text == "true" || text == "false")) return {{"BOOL", text == "true"}};
    if (tag == "M" || tag == "L") {
        const Json parsed = parsed_edit(Json(text));
        if (tag == "M" ? parsed.is_object() : parsed.is_array()) return shaped_like(name, parsed, &stored);
    }
    if (tag == "B" && is_binary_placeholder(Json(text))) refuse_placeholders(name, {{"S", text}});
    for (const TypedKind& kind : kTypedKinds)
        if (tag == kind.tag) throw AppError::invalid_input("Attribute \"" + name + "\" " + kind.refusal);
    return {{"S", text}};
}

}  // namespace

// Grid edits arrive as text, which is read as the stored attribute's type
// (a number, boolean, map or list stays one, a set stays a set of its kind)
// or refused; a stored string stays a string, and null still sets NULL.
Json attribute_keeping_type(const std::string& name, const Json& value, const Json* stored) {
    Json attribute;
    if (stored == nullptr || value.is_null()) {
        attribute = json_val_to_attr(value);
    } else if (const SetKind* kind = set_kind(type_tag(*stored))) {
        return set_attribute(name, *kind, value);
    } else if (value.is_string()) {
        attribute = text_as_stored_type(name, value.get_ref<const std::string&>(), *stored);
    } else {
        attribute = shaped_like(name, value, stored);
    }
    refuse_placeholders(name, attribute);
    return attribute;
}

Json binary_key_attribute(const std::string& name, const Json& value) {
    if (!value.is_string() || !is_base64(value.get_ref<const std::string&>()))
        throw AppError::invalid_input("Attribute \"" + name + "\" is a binary key: give its base64 text");
    return {{"B", value}};
}

// Texts, arrays and objects may need the stored attribute's type.
bool needs_stored_types(const Json& data) {
    for (const auto& entry : data.items())
        if (entry.value().is_string() || entry.value().is_structured()) return true;
    return false;
}

}  // namespace ostrel_lib::db::dynamodb
