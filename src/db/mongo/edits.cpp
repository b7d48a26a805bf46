// MongoDB document edits and field operations. An update or replacement
// reads the stored document once first, so values the user did not change
// keep their BSON type (Int32, binary, timestamps ...), which JSON cannot
// carry; the write that follows is one request.
#include "db/mongo/documents.hpp"
#include "db/mongo/driver.hpp"
#include "db/mongo/extended_json.hpp"

namespace ostrel_lib::db::mongo {

namespace {

constexpr const char* kUpdateNoMatch =
    "No document matched the supplied _id (it may have been deleted or the type does not match)";
constexpr const char* kReplaceNoMatch = "No document matched the supplied _id";
constexpr const char* kDeleteNoMatch = "No document matched the supplied _id (it may have already been deleted)";

std::int64_t reply_count(const bson_t* reply, const char* name) {
    bson_iter_t iter;
    if (!bson_iter_init_find(&iter, reply, name)) return 0;
    if (BSON_ITER_HOLDS_INT64(&iter)) return bson_iter_int64(&iter);
    if (BSON_ITER_HOLDS_INT32(&iter)) return bson_iter_int32(&iter);
    return 0;
}

// The one stored document the filter matches, if any.
std::optional<Document> stored_document(Client& client, mongoc_collection_t* collection, const Document& filter) {
    Document options;
    BSON_APPEND_INT64(options.get(), "limit", 1);
    std::vector<Document> found = find_documents(client, collection, filter.get(), options.get());
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

FoundField stored_field(const Document& stored, const std::string& name) {
    FoundField field;
    if (!bson_iter_init(&field.iter, stored.get())) return field;
    while (bson_iter_next(&field.iter)) {
        if (std::string_view(bson_iter_key(&field.iter), bson_iter_key_len(&field.iter)) == name) {
            field.found = true;
            break;
        }
    }
    return field;
}

// The fields of `data` but "_id" and the absent-field markers, each written
// by `append` with the stored value of the same name.
template <class Append>
void append_edited_fields(bson_t* into, const Json& data, const Document& stored, Append&& append) {
    for (const auto& [name, value] : data.items()) {
        if (name == "_id" || is_absent_marker(value)) continue;
        const auto field = stored_field(stored, name);
        append(into, name, value, field.get());
    }
}

// A field name the update operators would read as a path ("a.b" is b inside
// a) or as an operator ("$x"), where the user means the top-level field of
// that literal name.
bool needs_literal_name(std::string_view name) {
    return name.find('.') != std::string_view::npos || (!name.empty() && name.front() == '$');
}

bool any_needs_literal_name(const bson_t* fields) {
    bson_iter_t iter;
    if (!bson_iter_init(&iter, fields)) return false;
    while (bson_iter_next(&iter))
        if (needs_literal_name({bson_iter_key(&iter), bson_iter_key_len(&iter)})) return true;
    return false;
}

// {"$literal": name}: a "$" at the front of a name or value would otherwise
// be read as a field path.
void append_literal_text(bson_t* doc, const char* key, std::string_view text) {
    bson_t literal;
    BSON_APPEND_DOCUMENT_BEGIN(doc, key, &literal);
    bson_append_utf8(&literal, "$literal", -1, text.data(), static_cast<int>(text.size()));
    bson_append_document_end(doc, &literal);
}

// Stage `index` of an update pipeline: the document with one top-level field,
// named literally whatever it holds, set to `value` as it is ($setField), or
// removed ($unsetField) when `value` is null.
void append_literal_stage(bson_t* pipeline, std::size_t index, std::string_view name, const bson_iter_t* value) {
    bson_t stage, replace, operation;
    BSON_APPEND_DOCUMENT_BEGIN(pipeline, std::to_string(index).c_str(), &stage);
    BSON_APPEND_DOCUMENT_BEGIN(&stage, "$replaceWith", &replace);
    BSON_APPEND_DOCUMENT_BEGIN(&replace, value ? "$setField" : "$unsetField", &operation);
    append_literal_text(&operation, "field", name);
    BSON_APPEND_UTF8(&operation, "input", "$$ROOT");
    if (value) {
        bson_t literal;
        BSON_APPEND_DOCUMENT_BEGIN(&operation, "value", &literal);
        append_iter(&literal, "$literal", *value);
        bson_append_document_end(&operation, &literal);
    }
    bson_append_document_end(&replace, &operation);
    bson_append_document_end(&stage, &replace);
    bson_append_document_end(pipeline, &stage);
}

// The pipeline that sets every field of `fields` under its literal name.
Document literal_set_pipeline(const bson_t* fields) {
    Document pipeline;
    bson_iter_t iter;
    std::size_t index = 0;
    if (bson_iter_init(&iter, fields))
        while (bson_iter_next(&iter))
            append_literal_stage(pipeline.get(), index++, {bson_iter_key(&iter), bson_iter_key_len(&iter)}, &iter);
    return pipeline;
}

// updateOne, replaceOne, deleteOne and updateMany answer a reply whose
// counts decide; a client failure throws.
template <class Write>
Document run_write(Client& client, Write&& write) {
    bson_t reply;
    bson_error_t error;
    const bool ok = write(&reply, &error);
    Document copy(bson_copy(&reply));
    bson_destroy(&reply);
    if (!ok) client.fail(error);
    return copy;
}

}  // namespace

void MongoDriver::insert_row(const std::string& database, const std::string& table, Json data) {
    data = with_integers_in_range(std::move(data));
    Client client(*pool_);
    CollectionHandle collection = collection_of(client, database, table);
    std::optional<Document> doc = document_to_store(data);
    if (!doc) throw AppError::invalid_input("Expected JSON object");
    bson_error_t error;
    if (!mongoc_collection_insert_one(collection.get(), doc->get(), nullptr, nullptr, &error)) client.fail(error);
}

void MongoDriver::update_row(const std::string& database, const std::string& table, Json primary_key, Json data) {
    primary_key = with_integers_in_range(std::move(primary_key));
    data = with_integers_in_range(std::move(data));
    Client client(*pool_);
    CollectionHandle collection = collection_of(client, database, table);
    const Document filter = build_pk_filter(primary_key);
    check_depth(data);
    if (!is_document_json(data)) throw AppError::invalid_input("Expected JSON object for update");
    const std::optional<Document> stored = stored_document(client, collection.get(), filter);
    if (!stored) throw AppError::database(kUpdateNoMatch);

    Document set;
    append_edited_fields(set.get(), data, *stored, append_edited_cell);
    Document update;
    if (any_needs_literal_name(set.get()))
        update = literal_set_pipeline(set.get());
    else
        BSON_APPEND_DOCUMENT(update.get(), "$set", set.get());
    const Document reply = run_write(client, [&](bson_t* out, bson_error_t* error) {
        return mongoc_collection_update_one(collection.get(), filter.get(), update.get(), nullptr, out, error);
    });
    if (reply_count(reply.get(), "matchedCount") == 0) throw AppError::database(kUpdateNoMatch);
}

void MongoDriver::replace_document(const std::string& database, const std::string& collection_name, Json id,
                                   Json replacement) {
    id = with_integers_in_range(std::move(id));
    replacement = with_integers_in_range(std::move(replacement));
    Client client(*pool_);
    CollectionHandle collection = collection_of(client, database, collection_name);
    const Document filter = build_pk_filter(id);
    check_depth(replacement);
    if (!is_document_json(replacement)) throw AppError::invalid_input("replacement must be a JSON object");
    const std::optional<Document> stored = stored_document(client, collection.get(), filter);
    if (!stored) throw AppError::database(kReplaceNoMatch);

    Document doc;
    append_edited_fields(doc.get(), replacement, *stored, append_keeping_stored);
    // The client refuses an empty field name in a replacement, which the
    // server stores and the page shows: a document holding one could not be
    // written back. Its other checks (valid UTF-8) stay.
    Document opts;
    BSON_APPEND_INT32(opts.get(), "validate", BSON_VALIDATE_UTF8 | BSON_VALIDATE_UTF8_ALLOW_NULL);
    const Document reply = run_write(client, [&](bson_t* out, bson_error_t* error) {
        return mongoc_collection_replace_one(collection.get(), filter.get(), doc.get(), opts.get(), out, error);
    });
    if (reply_count(reply.get(), "matchedCount") == 0) throw AppError::database(kReplaceNoMatch);
}

void MongoDriver::delete_row(const std::string& database, const std::string& table, Json primary_key) {
    primary_key = with_integers_in_range(std::move(primary_key));
    Client client(*pool_);
    CollectionHandle collection = collection_of(client, database, table);
    const Document filter = build_pk_filter(primary_key);
    const Document reply = run_write(client, [&](bson_t* out, bson_error_t* error) {
        return mongoc_collection_delete_one(collection.get(), filter.get(), nullptr, out, error);
    });
    if (reply_count(reply.get(), "deletedCount") == 0) throw AppError::database(kDeleteNoMatch);
}

namespace {

// updateMany of every document with {operator: {field: value}}.
void update_every_document(Client& client, mongoc_collection_t* collection, const char* op, const std::string& field,
                           const Json& value) {
    Document filter;
    Document update;
    bson_t fields;
    BSON_APPEND_DOCUMENT_BEGIN(update.get(), op, &fields);
    append_json(&fields, field, value);
    bson_append_document_end(update.get(), &fields);
    run_write(client, [&](bson_t* out, bson_error_t* error) {
        return mongoc_collection_update_many(collection, filter.get(), update.get(), nullptr, out, error);
    });
}

}  // namespace

void MongoDriver::drop_column(const std::string& database, const std::string& table, const std::string& column) {
    Client client(*pool_);
    CollectionHandle collection = collection_of(client, database, table);
    if (!needs_literal_name(column)) return update_every_document(client, collection.get(), "$unset", column, Json(""));
    check_name(column);
    Document filter;
    Document pipeline;
    append_literal_stage(pipeline.get(), 0, column, nullptr);
    run_write(client, [&](bson_t* out, bson_error_t* error) {
        return mongoc_collection_update_many(collection.get(), filter.get(), pipeline.get(), nullptr, out, error);
    });
}

void MongoDriver::rename_column(const std::string& database, const std::string& table, const std::string& old_name,
                                const std::string& new_name) {
    // "$rename" reads both names as paths, and no single update moves a
    // literal name only where it is present.
    for (const std::string* name : {&old_name, &new_name})
        if (needs_literal_name(*name))
            throw AppError::invalid_input(
                "MongoDB cannot rename a field whose name holds \".\" or begins with \"$\": " + *name);
    Client client(*pool_);
    CollectionHandle collection = collection_of(client, database, table);
    update_every_document(client, collection.get(), "$rename", old_name, Json(new_name));
}

// The schema operations a schema-less store answers at once.
void MongoDriver::add_column(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                             const std::optional<std::string>&) {}

void MongoDriver::modify_column(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                                const std::optional<std::string>&) {
    throw AppError::invalid_input("MongoDB does not support column type modifications");
}

}  // namespace ostrel_lib::db::mongo
