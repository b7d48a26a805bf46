// DynamoDB reading: pages of a table's items with the rows view's filters
// applied here, and PartiQL statements run as they stand.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "db/dynamodb/driver.hpp"
#include "db/dynamodb/filter.hpp"
#include "db/dynamodb/items_reader.hpp"
#include "db/dynamodb/values.hpp"
#include "db/results/rows_writer.hpp"
#include "db/results/timing.hpp"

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

// Every attribute name of the item joins the page's columns.
void add_names(std::set<std::string>& names, const ReadItem& item) {
    for (const ReadAttribute& attribute : item.attributes) names.insert(attribute.name);
}

bool is_binary(const ReadAttribute& attribute) {
    return attribute.kind == ReadAttribute::Kind::Whole && type_tag(attribute.whole) == "B" &&
           attribute.whole.begin()->is_string();
}

// A binary key attribute shows as its base64 text, which names the item
// when it is edited or deleted; other binary values show as a placeholder.
void write_cell(results::RowsWriter& writer, const ReadAttribute& attribute, const std::set<std::string>& binary_keys) {
    if (is_binary(attribute) && binary_keys.contains(attribute.name))
        return writer.text(attribute.whole.begin()->get_ref<const std::string&>());
    write_attribute(writer, attribute);
}

// The item's row, a cell per column name (null where the item lacks it).
void write_row(results::RowsWriter& writer, const ReadItem& item, const std::set<std::string>& names,
               const std::set<std::string>& binary_keys, std::vector<const ReadAttribute*>& in_order) {
    // Names are distinct within an item, so its attributes in name order
    // meet the columns in one walk.
    in_order.clear();
    for (const ReadAttribute& attribute : item.attributes) in_order.push_back(&attribute);
    std::sort(in_order.begin(), in_order.end(),
              [](const ReadAttribute* a, const ReadAttribute* b) { return a->name < b->name; });
    auto attribute = in_order.begin();
    writer.begin_row();
    for (const std::string& name : names) {
        if (attribute != in_order.end() && (*attribute)->name == name)
            write_cell(writer, **attribute++, binary_keys);
        else
            writer.null();
    }
    writer.end_row();
}

// Reads an answer's items one at a time; an answer that is no JSON object
// is one the client could not read. Answers the LastEvaluatedKey.
Json visit_answer(const std::string& text, const ItemVisit& visit) {
    std::optional<Json> last_key = visit_items(text, visit);
    if (!last_key) throw RequestError{http::FailureKind::Response, {}};
    return std::move(*last_key);
}

// One Scan answer of a page, kept as its text until the page is written: an
// item stands as values only while it is looked at, since the values of a
// whole answer took several times its text.
struct ScanAnswer {
    std::string text;
    std::vector<std::uint32_t> kept;  // the places in the answer of the items the filters kept
};

// The rows of the kept items from `first` to `last` (counted over every
// answer in turn), each answer's text let go once read.
std::vector<std::string> page_rows(std::vector<ScanAnswer>& answers, std::uint64_t first, std::uint64_t last,
                                   const std::set<std::string>& names, const std::set<std::string>& binary_keys = {}) {
    results::RowsWriter writer;
    std::vector<const ReadAttribute*> in_order;
    std::uint64_t before = 0;  // kept items of the answers before this one
    for (ScanAnswer& answer : answers) {
        const std::uint64_t after = before + answer.kept.size();
        if (after > first && before < last) {
            std::size_t next = first > before ? static_cast<std::size_t>(first - before) : 0;
            std::uint32_t place = 0;
            visit_answer(answer.text, [&](ReadItem& item) {
                if (next < answer.kept.size() && before + next < last && answer.kept[next] == place) {
                    write_row(writer, item, names, binary_keys, in_order);
                    ++next;
                }
                ++place;
            });
        }
        before = after;
        std::string().swap(answer.text);
    }
    return writer.take_pieces();
}

// A page's DescribeTable, sent once its Scan is answered and read: the
// service describes the table while the page writes its rows, and a failed
// Scan is followed by nothing. (Sent beside the Scan, it made DynamoDB Local
// answer the Scan more slowly.) It ends by the page's deadline.
class KeyFlagsRequest {
public:
    KeyFlagsRequest(Client& client, const std::string& table, http::Deadline deadline) {
        try {
            call_.emplace(
                client.start("DescribeTable", {{"TableName", table}}, http::Wait::Bounded, std::nullopt, deadline));
        } catch (const RequestError& error) {
            failure_ = error;
        }
    }
    // None when the table cannot be described: rows stay readable where the
    // credentials may scan but not describe. The page's time running out
    // fails the page, as it would have in its Scan.
    KeyTypes finish() {
        try {
            if (failure_) throw *failure_;
            const Json answer = call_->finish();
            const auto found = answer.find("Table");
            return found != answer.end() && found->is_object() ? key_types(*found) : KeyTypes{};
        } catch (const RequestError& error) {
            if (error.kind == http::FailureKind::Timeout) throw request_failure(error);
            return {};
        }
    }

private:
    std::optional<Call> call_;
    std::optional<RequestError> failure_;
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
    std::vector<ScanAnswer> answers;
    std::uint64_t kept = 0;
    std::set<std::string> names;  // of every kept item
    bool holds_binary = false;    // a kept item holds a binary attribute, which may be a key
    std::uint64_t scanned = 0;
    std::uint64_t pages = 0;
    // Every answer of the page counts against one reply budget: all of them
    // stay until the page is written.
    std::uint64_t answered_bytes = 0;
    // The Scans and the DescribeTable of one page end by one deadline.
    const http::Deadline deadline = client_->operation_deadline();
    Json start_key;
    while (true) {
        const std::uint64_t missing = wanted - std::min<std::uint64_t>(wanted, kept);
        std::uint64_t budget = filters.empty() ? std::min(kScanPageItems, missing) : kScanPageItems;
        budget = std::min(budget, kMaxScannedItems - scanned);
        Json body = {{"TableName", table}, {"Limit", budget}};
        if (!start_key.is_null()) body["ExclusiveStartKey"] = std::move(start_key);
        ScanAnswer& answer = answers.emplace_back();
        try {
            const std::uint64_t budget_left = client_->reply_limit_bytes() - answered_bytes;
            answer.text = client_->call_text("Scan", body, http::Wait::Bounded, budget_left, deadline);
            answered_bytes += answer.text.size();
            std::uint32_t place = 0;
            start_key = visit_answer(answer.text, [&](ReadItem& item) {
                ++scanned;
                if (filters.empty() || dynamo_item_matches(filters, item_json(item))) {
                    answer.kept.push_back(place);
                    add_names(names, item);
                    holds_binary = holds_binary || std::any_of(item.attributes.begin(), item.attributes.end(),
                                                               [](const ReadAttribute& a) { return is_binary(a); });
                    ++kept;
                }
                ++place;
            });
        } catch (const RequestError& error) {
            throw request_failure(error);
        }
        ++pages;
        if (!start_key.is_object()) start_key = nullptr;
        if (start_key.is_null() || kept >= wanted || pages >= kMaxScanPages || scanned >= kMaxScannedItems) break;
    }
    result.execution_time_ms = results::whole_millis(Clock::now() - started);

    KeyFlagsRequest key_request(*client_, table, deadline);
    const std::uint64_t first = std::min<std::uint64_t>(offset, kept);
    const std::uint64_t last = std::min<std::uint64_t>(first + limit, kept);
    // Only a page with binary values waits for the key names before its rows.
    KeyTypes key_flags;
    std::set<std::string> binary_keys;
    if (holds_binary) {
        key_flags = key_request.finish();
        for (const auto& [name, type] : key_flags)
            if (is_primary_key_type(key_flags, name)) binary_keys.insert(name);
    }
    result.rows_pieces = page_rows(answers, first, last, names, binary_keys);
    if (!holds_binary) key_flags = key_request.finish();
    for (const std::string& name : names)
        result.columns.push_back({.name = name,
                                  .data_type = "String",
                                  .is_nullable = !is_key_attribute(key_flags, name),
                                  .is_primary_key = is_primary_key_type(key_flags, name)});
    return result;
}

QueryResult DynamoDbDriver::execute_query(const std::string& query, const std::optional<std::string>& /*database*/) {
    const auto started = Clock::now();
    free_queries::FreeQuery free_query(free_queries_);
    std::vector<ScanAnswer> answers(1);
    ScanAnswer& answer = answers.front();
    std::set<std::string> names;
    try {
        Call call = client_->start("ExecuteStatement", {{"Statement", query}}, http::Wait::Unbounded);
        answer.text = free_query.wait(call.stopper(), [&] { return call.finish_text(); });
        std::uint32_t place = 0;
        visit_answer(answer.text, [&](ReadItem& item) {
            add_names(names, item);
            answer.kept.push_back(place++);
        });
    } catch (const RequestError& error) {
        // The reply budget speaks with one wording wherever it stops a result.
        if (error.kind == http::FailureKind::TooLarge) throw request_failure(error);
        throw AppError::database("PartiQL error: " + error.text());
    }
    QueryResult result;
    result.execution_time_ms = results::whole_millis(Clock::now() - started);
    for (const std::string& name : names)
        result.columns.push_back({.name = name, .data_type = "String", .is_nullable = true, .is_primary_key = false});
    result.rows_pieces = page_rows(answers, 0, answer.kept.size(), names);
    return result;
}

}  // namespace ostrel_lib::db::dynamodb
