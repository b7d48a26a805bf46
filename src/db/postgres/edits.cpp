// PostgreSQL column DDL. Defaults cannot be bound parameters in DDL, so they
// are written as literals escaped by libpq for the connection that runs the
// statement.
#include "db/postgres/driver.hpp"

#include "db/column_type.hpp"

namespace ostrel_lib::db::postgres {

const std::vector<std::string_view> DATA_TYPES = {
    "BOOL",    "BOOLEAN", "INT2",      "INT4",        "INT8",      "SMALLINT",    "INTEGER",   "INT",
    "BIGINT",  "SERIAL",  "BIGSERIAL", "SMALLSERIAL", "FLOAT4",    "FLOAT8",      "REAL",      "DOUBLE",
    "NUMERIC", "DECIMAL", "MONEY",     "TEXT",        "VARCHAR",   "CHAR",        "CHARACTER", "CITEXT",
    "BYTEA",   "DATE",    "TIME",      "TIMETZ",      "TIMESTAMP", "TIMESTAMPTZ", "INTERVAL",  "JSON",
    "JSONB",   "UUID",    "CIDR",      "INET",        "MACADDR",   "BIT",         "VARBIT",    "XML",
    "POINT",   "LINE",    "LSEG",      "BOX",         "PATH",      "POLYGON",     "CIRCLE",
};

namespace {

struct ColumnTarget {
    std::string table;   // "schema"."table"
    std::string column;  // "column"
};

ColumnTarget column_target(const std::string& database, const std::string& table, const std::string& column) {
    ColumnTarget target;
    target.table = quoted(database, "schema");
    target.table += ".";
    target.table += quoted(table, "table");
    target.column = quoted(column, "column");
    return target;
}

// Runs the statements as one unit: all of them apply, or none.
void run_in_transaction(PgConnection& connection, const std::vector<std::string>& statements) {
    connection.exec("BEGIN");
    try {
        for (const std::string& statement : statements) connection.exec(statement);
        connection.exec("COMMIT");
    } catch (...) {
        try {
            connection.exec("ROLLBACK");
        } catch (...) {
            // The connection is then left inside the transaction and is
            // closed instead of going back to the pool.
        }
        throw;
    }
}

}  // namespace

void PostgresDriver::add_column(const std::string& database, const std::string& table, const std::string& column,
                                const std::string& data_type, bool nullable,
                                const std::optional<std::string>& default_value) {
    const std::string type = types::checked_column_type(data_type, DATA_TYPES, types::TypeDialect::Postgres);
    const std::string not_null = nullable ? "" : " NOT NULL";
    const ColumnTarget target = column_target(database, table, column);
    std::string sql = "ALTER TABLE " + target.table + " ADD COLUMN " + target.column + " " + type + not_null;
    pool::Lease lease = acquire();
    auto& connection = lease.as<PgConnection>();
    if (default_value) sql += " DEFAULT " + connection.escape_literal(*default_value);
    connection.exec(sql);
}

void PostgresDriver::drop_column(const std::string& database, const std::string& table, const std::string& column) {
    const ColumnTarget target = column_target(database, table, column);
    run("ALTER TABLE " + target.table + " DROP COLUMN " + target.column);
}

void PostgresDriver::rename_column(const std::string& database, const std::string& table, const std::string& old_name,
                                   const std::string& new_name) {
    const ColumnTarget target = column_target(database, table, old_name);
    const std::string renamed = quoted(new_name, "column");
    run("ALTER TABLE " + target.table + " RENAME COLUMN " + target.column + " TO " + renamed);
}

void PostgresDriver::modify_column(const std::string& database, const std::string& table, const std::string& column,
                                   const std::string& new_data_type, bool nullable,
                                   const std::optional<std::string>& default_value) {
    const std::string type = types::checked_column_type(new_data_type, DATA_TYPES, types::TypeDialect::Postgres);
    pool::Lease lease = acquire();
    auto& connection = lease.as<PgConnection>();
    const ColumnTarget target = column_target(database, table, column);
    const std::string alter = "ALTER TABLE " + target.table + " ALTER COLUMN " + target.column;
    std::vector<std::string> statements = {
        alter + " TYPE " + type,
        alter + (nullable ? " DROP NOT NULL" : " SET NOT NULL"),
    };
    if (default_value) statements.push_back(alter + " SET DEFAULT " + connection.escape_literal(*default_value));
    run_in_transaction(connection, statements);
}

}  // namespace ostrel_lib::db::postgres
