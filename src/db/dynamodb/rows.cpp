// DynamoDB reading: pages of a table's items with the rows view's filters
// applied here, and PartiQL statements run as they stand.
#include <chrono>
#include <future>
#include <set>

#include "db/dynamodb/driver.hpp"
#include "db/dynamodb/filter.hpp"
#include "db/dynamodb/values.hpp"
#include "db/rows_writer.hpp"
#include "db/timing.hpp"

namespace ostrel_lib::db::dynamodb {

namespace {

using Clock = std::chrono::steady_clock;

// The service answers at most this many items a Scan.
constexpr std::uint64_t kScanPageItems = 1000;
// How far one page of the rows view looks for matching items before it
// answers with what it found: a filter that matches little must not read a
// huge table whole.
constexpr std::uint64_t kMaxScanPages = 100;
constexpr std::uint64_t kMaxScannedItems = 10'000;

// The answer's Items, moved out (none when absent).
std::vector<Json> take_items(Json& answer) {
    std::vector<Json> items;
    const auto found = answer.find("Items");
    if (found == answer.end() || !found->is_array()) return items;
    items.reserve(found->size());
    for (Json& item : *found) items.push_back(std::move(item));
    return items;
}

// Every attribute name of the items, each once, in byte order.
std::set<std::string> attribute_names(const std::vector<Json>& items) {
    std::set<std::string> names;
    for (const Json& item : items)
        if (item.is_object())
            for (const auto& entry : item.items()) names.insert(entry.key());
    return names;
}

// A cell straight from its attribute: strings, numbers, booleans and nulls
// need no JSON value of their own on the way.
void write_cell(results::RowsWriter& writer, const Json& attribute) {
    const std::string_view tag = type_tag(attribute);
    const Json& value = tag.empty() ? attribute : attribute.begin().value();
    if (tag == "S" && value.is_string()) return writer.text(value.get_ref<const std::string&>());
    if (tag == "BOOL" && value.is_boolean()) return writer.boolean(value.get<bool>());
    if (tag == "NULL") return writer.null();
    const Json converted = attr_to_json(attribute);
    // Exact numbers go out as their digits, which the page keeps exactly.
    if (has_exact_numbers(converted)) return writer.json_text(exact_json_text(converted));
    writer.value(converted);
}

// One row per item, a cell per column name (null where the item lacks it).
std::string rows_text(std::vector<Json>::const_iterator first, std::vector<Json>::const_iterator last,
                      const std::set<std::string>& names) {
    results::RowsWriter writer;
    for (auto item = first; item != last; ++item) {
        writer.begin_row();
        for (const std::string& name : names) {
            const auto found = item->is_object() ? item->find(name) : item->end();
            if (found == item->end())
                writer.null();
            else
                write_cell(writer, *found);
        }
        writer.end_row();
    }
    return writer.take();
}

struct Scanned {
    std::vector<Json> kept;
    std::uint64_t elapsed_ms = 0;
};

}  // namespace

QueryResult DynamoDbDriver::get_rows(const std::string& /*database*/, const std::string& table, std::uint32_t limit,
                                     std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    const auto started = Clock::now();
    // Limit 0 is refused by the service; a page that wants nothing needs no Scan.
    const std::uint64_t wanted = std::uint64_t{offset} + limit;
    QueryResult result;
    if (wanted == 0) return result;

    // The key flags are asked for while the items are scanned: the page waits
    // for one round trip, not two. Rows stay readable where the credentials
    // may scan but not describe, so a failure here only leaves no key flags.
    std::future<KeyTypes> keys = std::async(std::launch::async, [client = client_, table] {
        try {
            return key_types(describe_with(*client, table));
        } catch (const AppError&) {
            return KeyTypes{};
        }
    });

    // Scan pages until the page's items are found, the table ends or the bound is reached.
    Scanned scan;
    std::uint64_t scanned = 0;
    std::uint64_t pages = 0;
    Json start_key;
    while (true) {
        const std::uint64_t missing = wanted - std::min<std::uint64_t>(wanted, scan.kept.size());
        std::uint64_t budget = filters.empty() ? std::min(kScanPageItems, missing) : kScanPageItems;
        budget = std::min(budget, kMaxScannedItems - scanned);
        Json body = {{"TableName", table}, {"Limit", budget}};
        if (!start_key.is_null()) body["ExclusiveStartKey"] = std::move(start_key);
        Json answer = send("Scan", body);
        ++pages;
        for (Json& item : take_items(answer)) {
            ++scanned;
            if (dynamo_item_matches(filters, item)) scan.kept.push_back(std::move(item));
        }
        start_key = nullptr;
        if (const auto last = answer.find("LastEvaluatedKey"); last != answer.end() && last->is_object())
            start_key = std::move(*last);
        if (start_key.is_null() || scan.kept.size() >= wanted || pages >= kMaxScanPages || scanned >= kMaxScannedItems)
            break;
    }
    result.execution_time_ms = results::whole_millis(Clock::now() - started);

    const std::set<std::string> names = attribute_names(scan.kept);
    const KeyTypes key_flags = keys.get();
    for (const std::string& name : names)
        result.columns.push_back({.name = name,
                                  .data_type = "String",
                                  .is_nullable = !is_key_attribute(key_flags, name),
                                  .is_primary_key = is_primary_key_type(key_flags, name)});
    const std::size_t first = std::min<std::size_t>(offset, scan.kept.size());
    const std::size_t last = std::min<std::size_t>(first + limit, scan.kept.size());
    result.set_rows_json(rows_text(scan.kept.begin() + first, scan.kept.begin() + last, names));
    return result;
}

QueryResult DynamoDbDriver::execute_query(const std::string& query, const std::optional<std::string>& /*database*/) {
    const auto started = Clock::now();
    Json answer;
    try {
        answer = client_->call("ExecuteStatement", {{"Statement", query}}, http::Wait::Unbounded);
    } catch (const RequestError& error) {
        // The reply budget speaks with one wording wherever it stops a result.
        if (error.kind == http::FailureKind::TooLarge) throw request_failure(error);
        throw AppError::database("PartiQL error: " + std::string(error.phrase()));
    }
    QueryResult result;
    result.execution_time_ms = results::whole_millis(Clock::now() - started);
    const std::vector<Json> items = take_items(answer);
    const std::set<std::string> names = attribute_names(items);
    for (const std::string& name : names)
        result.columns.push_back({.name = name, .data_type = "String", .is_nullable = true, .is_primary_key = false});
    result.set_rows_json(rows_text(items.begin(), items.end(), names));
    return result;
}

}  // namespace ostrel_lib::db::dynamodb
