// The rows view's filters matched against scanned items, since DynamoDB has
// no filter of its own that compares the way the SQL kinds do.
#include "db/dynamodb/filter.hpp"

#include <cmath>

#include "db/dynamodb/values.hpp"
#include "db/text/text.hpp"

namespace ostrel_lib::db::dynamodb {

namespace {

bool is_or(std::string_view logic) {
    return logic.size() == 2 && (logic[0] == 'o' || logic[0] == 'O') && (logic[1] == 'r' || logic[1] == 'R');
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out += text::next_code_point(text, pos);
    return out;
}

std::weak_ordering compare_bytes(std::string_view left, std::string_view right) {
    const int order = left.compare(right);  // char_traits<char> compares as unsigned char
    if (order < 0) return std::weak_ordering::less;
    if (order > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

bool filter_holds(const types::FilterCondition& filter, const Json& item) {
    const auto found = item.find(filter.column);
    const bool present = found != item.end();
    const Json value = present ? attr_to_json(*found) : Json(nullptr);
    const std::string empty;
    const std::string& text = filter.value ? *filter.value : empty;
    const std::string_view op = filter.op;
    if (op == "eq") return json_as_str(value) == text;
    if (op == "neq") return json_as_str(value) != text;
    if (op == "gt") return std::is_gt(compare_json(value, text));
    if (op == "gte") return std::is_gteq(compare_json(value, text));
    if (op == "lt") return std::is_lt(compare_json(value, text));
    if (op == "lte") return std::is_lteq(compare_json(value, text));
    if (op == "like") return like_match(json_as_str(value), text);
    if (op == "not_like") return !like_match(json_as_str(value), text);
    const bool is_null_type = present && type_tag(*found) == "NULL";
    if (op == "is_null") return !present || is_null_type;
    if (op == "is_not_null") return present && !is_null_type;
    return false;
}

}  // namespace

bool dynamo_item_matches(const std::vector<types::FilterCondition>& filters, const Json& item) {
    if (filters.empty()) return true;
    bool run_holds = true;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        if (i > 0 && is_or(filters[i].logic)) {
            if (run_holds) return true;
            run_holds = true;
        }
        // Within a run, a failed filter settles it; later filters of the run need no look.
        if (run_holds) run_holds = filter_holds(filters[i], item);
    }
    return run_holds;
}

std::string json_as_str(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (is_exact_number(value)) return exact_number_text(value);
    return exact_json_text(value);
}

std::weak_ordering compare_json(const Json& value, std::string_view text) {
    const bool exact = is_exact_number(value);
    if (value.is_number() || exact) {
        if (const auto parsed = parse_double(text)) {
            // Decimals compare by every digit: numbers past a double's digits
            // are told apart as the service tells them apart.
            const std::string digits = exact ? exact_number_text(value) : dump_json(value);
            if (const auto order = compare_decimals(digits, text)) return *order;
            const double left = exact ? *parse_double(digits) : value.get<double>();
            const double right = *parsed;
            if (std::isnan(left) || std::isnan(right) || left == right) return std::weak_ordering::equivalent;
            return left < right ? std::weak_ordering::less : std::weak_ordering::greater;
        }
    }
    return compare_bytes(json_as_str(value), text);
}

bool like_match(std::string_view text_bytes, std::string_view pattern_bytes) {
    const std::u32string text = code_points(text_bytes);
    const std::u32string pattern = code_points(pattern_bytes);
    // Greedy matching that, on a mismatch, returns only to the last "%": any
    // earlier "%" could not do better, so no attempt is ever repeated.
    std::size_t i = 0, j = 0;
    std::size_t star = std::u32string::npos, resume = 0;
    while (i < text.size()) {
        if (j < pattern.size() && pattern[j] == U'%') {
            star = j++;
            resume = i;
        } else if (j < pattern.size() && (pattern[j] == U'_' || pattern[j] == text[i])) {
            ++i;
            ++j;
        } else if (star != std::u32string::npos) {
            j = star + 1;
            i = ++resume;
        } else {
            return false;
        }
    }
    while (j < pattern.size() && pattern[j] == U'%') ++j;
    return j == pattern.size();
}

}  // namespace ostrel_lib::db::dynamodb
