#pragma once
// The PostgreSQL driver (also behind CockroachDB): one libpq connection pool,
// catalog reads from information_schema and pg_catalog, and every statement
// built from validated, double-quoted names with values bound as parameters.
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/pool/pool.hpp"
#include "db/sql/known_tables.hpp"
#include "db/sql/sql_text.hpp"
#include "db/postgres/connection.hpp"

namespace ostrel_lib::db::postgres {

// Base words `validate_data_type` accepts for PostgreSQL column types.
extern const std::vector<std::string_view> DATA_TYPES;

// Validates a schema, table or column name and double-quotes it.
std::string quoted(std::string_view name, std::string_view label);
// "schema"."table", both validated and quoted as above.
std::string table_target(const std::string& database, const std::string& table);

// Adds one JSON value as the next statement parameter: text and NULL go
// untyped so the server infers the column's type; booleans, integers,
// floats and JSON documents keep their own type.
Params bind_value(Params params, const Json& value);

// DDL pieces: one foreign-key constraint line.
std::string constraint_line(const std::string& name, const std::vector<std::string>& columns,
                            const std::string& ref_schema, const std::string& ref_table,
                            const std::vector<std::string>& ref_columns);

using sql::LeadingKeyword;
using sql::leading_keyword;

// The columns of one table with their nullable and key flags, read on a
// connection the caller holds.
std::vector<ColumnInfo> table_columns(PgConnection& connection, const std::string& schema, const std::string& table);
// The columns of the table's primary key in key order; none without one.
std::vector<std::string> primary_key_columns(PgConnection& connection, const std::string& schema,
                                             const std::string& table);
// The same listing as a statement to send beside another, and its reading.
PreparedStatement column_listing(const std::string& schema, const std::string& table);
std::vector<ColumnInfo> listed_columns(const Result& rows);
// The key's columns in key order, as that listing gives them.
std::vector<std::string> listed_key(const Result& rows);

class PostgresDriver : public DatabaseDriver {
public:
    static std::shared_ptr<PostgresDriver> connect(const types::ConnectionConfig& config);
    static std::shared_ptr<PostgresDriver> connect(const types::ConnectionConfig& config, pool::Settings settings);

    explicit PostgresDriver(pool::Pool pool) : pool_(std::move(pool)) {}

    OSTREL_DRIVER_OPERATIONS
    bool keeps_exact_numbers() const override { return true; }

protected:
    // The connection pool behind connect, for subclasses' connect too.
    static pool::Pool open_connections(const types::ConnectionConfig& config, pool::Settings settings);
    // Borrows a connection for one statement.
    Result run(const std::string& sql, const Params& params = {});
    // The same for a statement that stores an edit's change as it runs.
    void run_storing(const std::string& sql, const Params& params = {});
    // Of each table paged, its key's columns in key order.
    sql::KnownTables<std::vector<std::string>> known_keys_;

private:
    pool::Lease acquire() { return pool_->acquire(); }
    // One page in the order `sql` gives, with its columns' flags and the
    // table's key as the listing behind it names them.
    QueryResult key_ordered_page(PgConnection& connection, const std::string& database, const std::string& table,
                                 const std::string& sql, const Params& params, std::uint64_t read_at);
    // An update or delete by key in its own transaction, undone unless the
    // key matched exactly one row.
    void run_key_edit(const std::string& sql, const Params& params);
    // Puts the dates and timestamps of `data` and `key` (column name to
    // value; either may be null) that the server cannot read as a cell shows
    // them in the form it reads, and the numbers, booleans and documents of
    // `data` for json and jsonb columns in their exact JSON text.
    void use_column_forms(const std::string& database, const std::string& table, Json* data, Json* key);

    pool::Pool pool_;
};

}  // namespace ostrel_lib::db::postgres
