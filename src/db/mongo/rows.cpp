// MongoDB pages and the JSON command console: one find per page, and for the
// console either a find or an insert, update or delete command run as sent.
#include <limits>

#include "db/mongo/documents.hpp"
#include "db/mongo/driver.hpp"
#include "db/mongo/extended_json.hpp"
#include "db/results/rows_writer.hpp"
#include "db/results/timing.hpp"

namespace ostrel_lib::db::mongo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultConsoleLimit = 100;
constexpr const char* kNotJson =
    "MongoDB queries must be JSON. Use {\"find\": \"collection\", \"filter\": {...}} format";
constexpr const char* kUnsupported =
    "Unsupported operation. Use {\"find\": \"...\"}, {\"insert\": \"...\"}, {\"update\": \"...\"} or "
    "{\"delete\": \"...\"}";

QueryResult page_result(const std::vector<Document>& documents, Clock::time_point started) {
    QueryResult result;
    result.execution_time_ms = results::whole_millis(Clock::now() - started);
    result.columns = docs_to_columns(documents);
    result.set_rows_json(mongo_docs_to_rows(documents, result.columns));
    return result;
}

const std::string* text_field(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

std::int64_t console_limit(const Json& query) {
    const auto found = query.find("limit");
    if (found == query.end()) return kDefaultConsoleLimit;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(found->get<std::uint64_t>());
    return kDefaultConsoleLimit;
}

std::uint64_t affected_count(const bson_t* reply) {
    for (const char* name : {"nModified", "n"}) {
        bson_iter_t iter;
        if (!bson_iter_init_find(&iter, reply, name)) continue;
        std::int64_t count = 0;
        if (BSON_ITER_HOLDS_INT64(&iter))
            count = bson_iter_int64(&iter);
        else if (BSON_ITER_HOLDS_INT32(&iter))
            count = bson_iter_int32(&iter);
        else
            continue;
        return count < 0 ? 0 : static_cast<std::uint64_t>(count);
    }
    return 0;
}

constexpr std::size_t kWriteErrorsListed = 5;

std::string write_error_text(const Json& entry) {
    std::string text = "at index ";
    const auto index = entry.find("index");
    text += index != entry.end() ? dump_json(*index) : std::string("?");
    const auto message = entry.find("errmsg");
    text += ": ";
    text += message != entry.end() && message->is_string() ? message->get<std::string>() : dump_json(entry);
    return text;
}

// The server answers ok for a write command some of whose writes failed,
// naming them in "writeErrors": shown as the reply alone, that would read as
// success. What was written besides them stays, so the count is said too.
void refuse_write_errors(const bson_t* reply) {
    bson_iter_t iter;
    if (!bson_iter_init_find(&iter, reply, "writeErrors") || !BSON_ITER_HOLDS_ARRAY(&iter)) return;
    const Json errors = bson_to_json(iter);
    if (!errors.is_array() || errors.empty()) return;
    std::string text = "the command's writes failed in part, and what it did besides stays (" +
                       std::to_string(affected_count(reply)) + " done): ";
    for (std::size_t i = 0; i < errors.size() && i < kWriteErrorsListed; ++i)
        text += (i ? "; " : "") + write_error_text(errors[i]);
    if (errors.size() > kWriteErrorsListed)
        text += "; and " + std::to_string(errors.size() - kWriteErrorsListed) + " more";
    throw AppError::database(bounded_error_text(text));
}

// An update statement's "u" that is a whole document rather than
// operators ($set ...) or a pipeline.
bool is_replacement(const Json& update) {
    if (!update.is_object()) return false;
    if (update.empty()) return true;
    const std::string& first = update.begin().key();
    return first.empty() || first.front() != '$';
}

void append_update_statement(bson_t* list, std::string_view key, const Json& statement) {
    if (!statement.is_object()) return append_query_json(list, key, statement);
    bson_t child;
    check_appended(bson_append_document_begin(list, key.data(), checked_key_length(key), &child), key);
    for (const auto& [name, value] : statement.items()) {
        if (name == "u" && is_replacement(value))
            append_document_to_store(&child, name, value);
        else
            append_query_json(&child, name, value);
    }
    check_appended(bson_append_document_end(list, &child), key);
}

// The documents an insert stores, and an update's replacements, are read
// as insert_row reads a document; filters, update operators and options as
// a free query, whose "$" members are operators.
void append_command_field(bson_t* body, const std::string& command, const std::string& name, const Json& value) {
    const bool documents = command == "insert" && name == "documents";
    const bool updates = command == "update" && name == "updates";
    if (!value.is_array() || !(documents || updates)) return append_query_json(body, name, value);
    bson_t list;
    check_appended(bson_append_array_begin(body, name.data(), checked_key_length(name), &list), name);
    std::size_t index = 0;
    for (const Json& element : value) {
        const std::string key = std::to_string(index++);
        if (updates)
            append_update_statement(&list, key, element);
        else if (is_document_json(element))
            append_document_to_store(&list, key, element);
        else
            append_query_json(&list, key, element);
    }
    check_appended(bson_append_array_end(body, &list), name);
}

}  // namespace

QueryResult MongoDriver::get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                                  std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    const auto started = Clock::now();
    const Document filter = build_filter(filters);
    Client client(*pool_);
    CollectionHandle collection = collection_of(client, database, table);
    Document options;
    BSON_APPEND_INT64(options.get(), "limit", limit);
    BSON_APPEND_INT64(options.get(), "skip", offset);
    return page_result(find_documents(client, collection.get(), filter.get(), options.get()), started);
}

QueryResult MongoDriver::execute_query(const std::string& query_text, const std::optional<std::string>& database) {
    const auto started = Clock::now();
    // Checked on the text, before the parser or any conversion recurses.
    if (!json_text_depth_within(query_text)) throw AppError::invalid_input(kTooDeepText);
    // Read keeping the number tokens a double would change, so that an
    // integer too wide for BSON is refused rather than stored rounded.
    Json query = parse_keeping_exact_numbers(query_text);
    if (query.is_discarded()) throw AppError::invalid_input(kNotJson);
    if (!query.is_object()) throw AppError::invalid_input("Query must be a JSON object");
    std::string database_name;
    if (database)
        database_name = *database;
    else if (const std::string* named = text_field(query, "db"))
        database_name = *named;
    else if (default_database_)
        database_name = *default_database_;
    else
        throw AppError::invalid_input("No database specified");
    query = with_integers_in_range(std::move(query));

    free_queries::FreeQuery free_query(free_queries_);
    Client client(free_query_pool());
    return free_query.wait(client.ender(), [&] {
        if (const std::string* collection = text_field(query, "find"))
            return run_find(client, database_name, *collection, query, started);
        for (const char* command : {"insert", "update", "delete"})
            if (text_field(query, command)) return run_command(client, database_name, command, query, started);
        throw AppError::invalid_input(kUnsupported);
    });
}

QueryResult MongoDriver::run_find(Client& client, const std::string& database, const std::string& collection,
                                  const Json& query, Clock::time_point started) {
    CollectionHandle handle = collection_of(client, database, collection);
    std::optional<Document> filter;
    if (const auto found = query.find("filter"); found != query.end()) filter = query_document(*found);
    if (!filter) filter.emplace();
    Document options;
    BSON_APPEND_INT64(options.get(), "limit", console_limit(query));
    return page_result(find_documents(client, handle.get(), filter->get(), options.get()), started);
}

QueryResult MongoDriver::run_command(Client& client, const std::string& database, const std::string& command,
                                     const Json& query, Clock::time_point started) {
    check_name(database);
    Document body;
    append_json(body.get(), command, query[command]);
    for (const auto& [name, value] : query.items())
        if (name != command) append_command_field(body.get(), command, name, value);

    DatabaseHandle handle(mongoc_client_get_database(client.get(), database.c_str()));
    bson_t reply;
    bson_error_t error;
    const bool ok = mongoc_database_command_with_opts(handle.get(), body.get(), nullptr, nullptr, &reply, &error);
    const Document reply_doc(bson_copy(&reply));
    bson_destroy(&reply);
    if (!ok) client.fail(error, reply_doc.get());
    refuse_write_errors(reply_doc.get());

    QueryResult result;
    result.execution_time_ms = results::whole_millis(Clock::now() - started);
    result.affected_rows = affected_count(reply_doc.get());
    result.columns.push_back(ColumnInfo{"result", "Document", false, false});
    results::RowsWriter writer;
    writer.begin_row();
    writer.value(mongo_doc_to_object(reply_doc.get()));
    writer.end_row();
    result.rows_pieces = writer.take_pieces();
    return result;
}

}  // namespace ostrel_lib::db::mongo
