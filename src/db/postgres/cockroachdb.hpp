#pragma once
// CockroachDB speaks the PostgreSQL protocol: every operation is the
// PostgreSQL driver's, except the database listing, which names databases
// rather than schemas.
#include <memory>

#include "db/postgres/driver.hpp"

namespace ostrel_lib::db::cockroachdb {

// Names from the first column of "SHOW DATABASES" rows, system databases dropped.
std::vector<std::string> cockroach_database_names(const std::vector<Json>& rows);

class CockroachDbDriver : public DatabaseDriver {
public:
    static std::shared_ptr<CockroachDbDriver> connect(const types::ConnectionConfig& config);
    static std::shared_ptr<CockroachDbDriver> connect(const types::ConnectionConfig& config, pool::Settings settings);

    explicit CockroachDbDriver(std::shared_ptr<postgres::PostgresDriver> inner) : inner(std::move(inner)) {}

    void test_connection() override { inner->test_connection(); }
    QueryResult execute_query(const std::string& query, const std::optional<std::string>& database) override {
        return inner->execute_query(query, database);
    }
    std::vector<std::string> list_databases() override;
    std::vector<TableInfo> list_tables(const std::string& database) override { return inner->list_tables(database); }
    std::vector<ColumnInfo> list_columns(const std::string& database, const std::string& table) override {
        return inner->list_columns(database, table);
    }
    QueryResult get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                         std::uint32_t offset, const std::vector<FilterCondition>& filters) override {
        return inner->get_rows(database, table, limit, offset, filters);
    }
    void insert_row(const std::string& database, const std::string& table, Json data) override {
        inner->insert_row(database, table, std::move(data));
    }
    void update_row(const std::string& database, const std::string& table, Json primary_key, Json data) override {
        inner->update_row(database, table, std::move(primary_key), std::move(data));
    }
    void delete_row(const std::string& database, const std::string& table, Json primary_key) override {
        inner->delete_row(database, table, std::move(primary_key));
    }
    std::string get_table_ddl(const std::string& database, const std::string& table) override {
        return inner->get_table_ddl(database, table);
    }
    std::vector<ForeignKey> list_foreign_keys(const std::string& database) override {
        return inner->list_foreign_keys(database);
    }
    void add_column(const std::string& database, const std::string& table, const std::string& column,
                    const std::string& data_type, bool nullable,
                    const std::optional<std::string>& default_value) override {
        inner->add_column(database, table, column, data_type, nullable, default_value);
    }
    void drop_column(const std::string& database, const std::string& table, const std::string& column) override {
        inner->drop_column(database, table, column);
    }
    void rename_column(const std::string& database, const std::string& table, const std::string& old_name,
                       const std::string& new_name) override {
        inner->rename_column(database, table, old_name, new_name);
    }
    void modify_column(const std::string& database, const std::string& table, const std::string& column,
                       const std::string& new_data_type, bool nullable,
                       const std::optional<std::string>& default_value) override {
        inner->modify_column(database, table, column, new_data_type, nullable, default_value);
    }

    std::shared_ptr<postgres::PostgresDriver> inner;
};

}  // namespace ostrel_lib::db::cockroachdb
