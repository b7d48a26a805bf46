// MongoDB catalog: the databases, collections as tables, columns inferred
// from a sample, and the DDL and foreign keys a schema-less store has none of.
#include "db/mongo/documents.hpp"
#include "db/mongo/driver.hpp"

namespace ostrel_lib::db::mongo {

namespace {
constexpr std::int64_t kColumnSample = 50;
}

std::vector<std::string> MongoDriver::list_databases() {
    Client client(*pool_);
    bson_error_t error;
    char** names = mongoc_client_get_database_names_with_opts(client.get(), nullptr, &error);
    if (!names) client.fail(error);
    std::vector<std::string> databases;
    for (char** name = names; *name; ++name) databases.emplace_back(*name);
    bson_strfreev(names);
    return databases;
}

std::vector<TableInfo> MongoDriver::list_tables(const std::string& database) {
    Client client(*pool_);
    check_name(database);
    DatabaseHandle handle(mongoc_client_get_database(client.get(), database.c_str()));
    // The names-only listing, read here: libmongoc's own list of names
    // leaks the names it had copied when a later batch fails.
    Document options;
    BSON_APPEND_BOOL(options.get(), "nameOnly", true);
    CursorHandle cursor(mongoc_database_find_collections_with_opts(handle.get(), options.get()));
    std::vector<TableInfo> tables;
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
        bson_iter_t name;
        if (!bson_iter_init_find(&name, doc, "name") || !BSON_ITER_HOLDS_UTF8(&name)) continue;
        tables.push_back(TableInfo{bson_iter_utf8(&name, nullptr), "collection", std::nullopt});
    }
    bson_error_t error;
    const bson_t* reply = nullptr;
    if (mongoc_cursor_error_document(cursor.get(), &error, &reply)) client.fail(error, reply);
    return tables;
}

std::vector<ColumnInfo> MongoDriver::list_columns(const std::string& database, const std::string& table) {
    Client client(*pool_);
    CollectionHandle collection = collection_of(client, database, table);
    Document filter;
    Document options;
    BSON_APPEND_INT64(options.get(), "limit", kColumnSample);
    return sample_columns(find_documents(client, collection.get(), filter.get(), options.get()));
}

std::string MongoDriver::get_table_ddl(const std::string&, const std::string&) {
    throw AppError::invalid_input("DDL is not supported for MongoDB");
}

std::vector<ForeignKey> MongoDriver::list_foreign_keys(const std::string&) { return {}; }

}  // namespace ostrel_lib::db::mongo
