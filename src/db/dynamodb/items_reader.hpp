#pragma once
// The items of a Scan or ExecuteStatement answer, read straight from its text
// without building a JSON value for the whole answer: a page of plain
// attributes (strings, numbers, booleans, nulls) costs no value of its own.
// What it reads is what Json::parse of the same text gives, key for key.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/results/rows_writer.hpp"
#include "json.hpp"

namespace ostrel_lib::db::dynamodb {

// One attribute of an item: the four plain kinds as their text, anything
// else (lists, maps, sets, binaries, odd shapes) as the attribute whole.
// NOLINTNEXTLINE(bugprone-exception-escape): a Json member; its destructor may allocate
struct ReadAttribute {
    enum class Kind { Text, Number, Boolean, Null, Whole };
    std::string name;
    Kind kind = Kind::Whole;
    std::string text;  // Text: the string; Number: the decimal text as sent
    bool boolean = false;
    Json whole;  // Whole: the attribute value as parsed
};

// An item's attributes in the answer's order, each name once (a name sent
// twice keeps its first place and its last value, as parsing does). An entry
// of Items that is no object reads as an item without attributes.
struct ReadItem {
    std::vector<ReadAttribute> attributes;
};

// Hands each item to `visit` as soon as it is read instead of keeping it,
// so an answer never stands as items beside its text. Answers the
// LastEvaluatedKey (null when absent); none when the text is not JSON or not
// a JSON object. (Items of an answer with two Items members are all visited;
// the service sends one.)
using ItemVisit = std::function<void(ReadItem& item)>;
std::optional<Json> visit_items(std::string_view text, const ItemVisit& visit);

// The attribute in the service's own form ({"S": "x"}, {"N": "42"}, ...).
Json attribute_json(const ReadAttribute& attribute);
// The item as Json::parse gives it.
Json item_json(const ReadItem& item);

// The cell a page shows for the attribute; exact numbers keep every digit.
void write_attribute(results::RowsWriter& writer, const ReadAttribute& attribute);

}  // namespace ostrel_lib::db::dynamodb
