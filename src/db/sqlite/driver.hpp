#pragma once
// The SQLite driver: one local database file (or one in-memory database)
// behind the pool of five connections every SQL driver uses.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/pool/pool.hpp"
#include "db/sql/sql_text.hpp"
#include "db/sqlite/connection.hpp"
#include "db/types/records.hpp"

namespace ostrel_lib::db::sqlite {

// Base type words that add_column accepts.
extern const std::vector<std::string_view> DATA_TYPES;

// A name in SQLite's double quotes, any double quote inside it doubled.
std::string quoted_name(std::string_view name);

// One value of a row edit and the column it goes to.
struct EditValue {
    std::string column;
    const Json* value;
};

// An edit by key: the position in the bound values where the key's values
// begin (those before it are the values written). The WHERE text that finds
// the row is made from them when the columns are known.
struct KeyedRow {
    std::size_t key_start;
};

// Binds one JSON value as the statement's next parameter, by its JSON kind.
void bind_value(Statement& statement, const Json& value);

// The columns of a validated table name with their nullable and key flags,
// read on a connection the caller holds.
std::vector<ColumnInfo> table_columns(SqliteConnection& connection, const std::string& table);
// The same, with the columns of the table's primary key in key order (none
// without one).
struct TableShape {
    std::vector<ColumnInfo> columns;
    std::vector<std::string> key;
};
TableShape table_shape(SqliteConnection& connection, const std::string& table);

class SqliteDriver final : public DatabaseDriver {
public:
    static std::shared_ptr<SqliteDriver> connect(const types::ConnectionConfig& config);
    static std::shared_ptr<SqliteDriver> connect(const types::ConnectionConfig& config, pool::Settings settings);
    ~SqliteDriver() override;

    OSTREL_DRIVER_OPERATIONS
    bool keeps_exact_numbers() const override { return true; }

private:
    SqliteDriver(std::string db_path, std::unique_ptr<SqliteConnection> memory_keeper, pool::Pool pool);

    // Runs one statement built by the driver with `values` bound in order.
    void execute_bound(std::string_view sql, const std::vector<const Json*>& values);
    // A row edit: `values` bound in order for their columns of `table`;
    // with `row` (an edit by key), `sql` ends where the key's WHERE text goes
    // and the edit is undone when it changed more than one row.
    void execute_edit(const std::string& sql, const std::string& table, const std::vector<EditValue>& values,
                      const std::optional<KeyedRow>& row);

    std::string db_path_;
    // An in-memory database lives while one connection to it is open; this
    // one is never lent, so idle and lifetime closing of the pooled ones
    // cannot take the data with them.
    std::unique_ptr<SqliteConnection> memory_keeper_;
    pool::Pool pool_;
};

}  // namespace ostrel_lib::db::sqlite
