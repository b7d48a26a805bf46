#pragma once
// The rows view's filters, applied to scanned items inside the driver.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "db/types/records.hpp"
#include "json.hpp"

namespace ostrel_lib::db::dynamodb {

// Filters read as SQL reads them: AND binds tighter than OR, so the list is
// runs of AND-joined filters, each later filter whose logic is "or" (any
// case) starting a new run, and an item passes when one run passes whole.
// An empty list passes every item; an unknown operator is false.
bool dynamo_item_matches(const std::vector<types::FilterCondition>& filters, const Json& item);

// null: empty; a string: its characters; anything else: its compact JSON.
std::string json_as_str(const Json& value);
// The item's value against the filter's text: as numbers when the value is
// a number and the text reads as one (decimals exactly, by all their digits;
// NaN on either side is equal), else as byte strings.
std::weak_ordering compare_json(const Json& value, std::string_view text);
// SQL LIKE over code points, anchored at both ends, case counts, "%" any run
// and "_" one character, no escape. Time linear in the text for a given pattern.
bool like_match(std::string_view text, std::string_view pattern);

}  // namespace ostrel_lib::db::dynamodb
