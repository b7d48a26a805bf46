// DynamoDB reading: pages of a table's items with the rows view's filters
// applied here, and PartiQL statements run as they stand.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "db/dynamodb/driver.hpp"
#include "db/dynamodb/filter.hpp"
#include "db/dynamodb/items_reader.hpp"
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

// An answer's items, read as they come; an answer that is no JSON object
// is one the client could not read.
ItemsAnswer read_answer(const std::string& text) {
    std::optional<ItemsAnswer> answer = read_items_answer(text);
    if (!answer) throw RequestError{http::FailureKind::Response, {}};
    return std::move(*answer);
}

// Every attribute name of the items, each once, in byte order.
std::set<std::string> attribute_names(const std::vector<ReadItem>& items) {
    std::set<std::string> names;
    for (const ReadItem& item : items)
        for (const ReadAttribute& attribute : item.attributes) names.insert(attribute.name);
    return names;
}

// One row per item, a cell per column name (null where the item lacks it).
std::string rows_text(std::vector<ReadItem>::const_iterator first, std::vector<ReadItem>::const_iterator last,
                      const std::set<std::string>& names) {
    results::RowsWriter writer;
    std::vector<const ReadAttribute*> in_order;
    for (auto item = first; item != last; ++item) {
        // Names are distinct within an item, so its attributes in name order
        // meet the columns in one walk.
        in_order.clear();
        for (const ReadAttribute& attribute : item->attributes) in_order.push_back(&attribute);
        std::sort(in_order.begin(), in_order.end(),
                  [](const ReadAttribute* a, const ReadAttribute* b) { return a->name < b->name; });
        auto attribute = in_order.begin();
        writer.begin_row();
        for (const std::string& name : names) {
            if (attribute != in_order.end() && (*attribute)->name == name)
                write_attribute(writer, **attribute++);
            else
                writer.null();
        }
        writer.end_row();
    }
    return writer.take();
}

// A page's DescribeTable, sent once its Scan is answered and read: the
// service describes the table while the page writes its rows, and a failed
// Scan is followed by nothing. (Sent beside the Scan, it made DynamoDB Local
// answer the Scan more slowly.)
class KeyFlagsRequest {
public:
    KeyFlagsRequest(Client& client, const std::string& table) {
        try {
            call_.emplace(client.start("DescribeTable", {{"TableName", table}}));
        } catch (const RequestError&) {
        }
    }
    // None when the table cannot be described: rows stay readable where the
    // credentials may scan but not describe.
    KeyTypes finish() {
        if (!call_) return {};
        try {
            const Json answer = call_->finish();
            const auto found = answer.find("Table");
            return found != answer.end() && found->is_object() ? key_types(*found) : KeyTypes{};
        } catch (const RequestError&) {
            return {};
        }
    }

private:
    std::optional<Call> call_;
};

struct Scanned {
    std::vector<ReadItem> kept;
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
        ItemsAnswer answer;
        try {
            answer = read_answer(client_->call_text("Scan", body));
        } catch (const RequestError& error) {
            throw request_failure(error);
        }
        ++pages;
        for (ReadItem& item : answer.items) {
            ++scanned;
            if (filters.empty() || dynamo_item_matches(filters, item_json(item))) scan.kept.push_back(std::move(item));
        }
        start_key = nullptr;
        if (answer.last_evaluated_key.is_object()) start_key = std::move(answer.last_evaluated_key);
        if (start_key.is_null() || scan.kept.size() >= wanted || pages >= kMaxScanPages || scanned >= kMaxScannedItems)
            break;
    }
    result.execution_time_ms = results::whole_millis(Clock::now() - started);

    KeyFlagsRequest key_request(*client_, table);
    const std::set<std::string> names = attribute_names(scan.kept);
    const std::size_t first = std::min<std::size_t>(offset, scan.kept.size());
    const std::size_t last = std::min<std::size_t>(first + limit, scan.kept.size());
    result.set_rows_json(rows_text(scan.kept.begin() + first, scan.kept.begin() + last, names));
    const KeyTypes key_flags = key_request.finish();
    for (const std::string& name : names)
        result.columns.push_back({.name = name,
                                  .data_type = "String",
                                  .is_nullable = !is_key_attribute(key_flags, name),
                                  .is_primary_key = is_primary_key_type(key_flags, name)});
    return result;
}

QueryResult DynamoDbDriver::execute_query(const std::string& query, const std::optional<std::string>& /*database*/) {
    const auto started = Clock::now();
    ItemsAnswer answer;
    try {
        answer = read_answer(client_->call_text("ExecuteStatement", {{"Statement", query}}, http::Wait::Unbounded));
    } catch (const RequestError& error) {
        // The reply budget speaks with one wording wherever it stops a result.
        if (error.kind == http::FailureKind::TooLarge) throw request_failure(error);
        throw AppError::database("PartiQL error: " + std::string(error.phrase()));
    }
    QueryResult result;
    result.execution_time_ms = results::whole_millis(Clock::now() - started);
    const std::vector<ReadItem>& items = answer.items;
    const std::set<std::string> names = attribute_names(items);
    for (const std::string& name : names)
        result.columns.push_back({.name = name, .data_type = "String", .is_nullable = true, .is_primary_key = false});
    result.set_rows_json(rows_text(items.begin(), items.end(), names));
    return result;
}

}  // namespace ostrel_lib::db::dynamodb
