/*
 * Declares a driver that owns no connection or cache, only a shared pointer to a MySqlDriver, so
 * several of these objects can stand on one driver and its pool. Calls enter through the
 * DatabaseDriver interface and leave through `inner`, and the last holder of the pointer destroys
 * the driver. A new interface operation with a default body has to be overridden here too, or that
 * default answers instead of the driver.
 */
#pragma once
// The products served through the MySQL driver: each hands every operation to
// the MySqlDriver it holds, unchanged, and shares that driver's pool.
#include <memory>

#include "db/mysql/driver.hpp"

namespace ostrel_lib::db::mysql {

class ForwardingDriver : public DatabaseDriver {
public:
    // `inner` must not be null: the methods use it unchecked. In the initializer the outer name is
    // the member and the one inside the parentheses is the parameter, which is empty after the
    // move.
    explicit ForwardingDriver(std::shared_ptr<MySqlDriver> inner) : inner(std::move(inner)) {}

    void test_connection() override;
    QueryResult execute_query(const std::string& query, const std::optional<std::string>& database) override;
    std::vector<std::string> list_databases() override;
    std::vector<TableInfo> list_tables(const std::string& database) override;
    std::vector<ColumnInfo> list_columns(const std::string& database, const std::string& table) override;
    QueryResult get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                         std::uint32_t offset, const std::vector<FilterCondition>& filters) override;
    void insert_row(const std::string& database, const std::string& table, Json data) override;
    // `primary_key` finds the row and `data` holds the new values; both are taken by value so that
    // they can be moved on.
    void update_row(const std::string& database, const std::string& table, Json primary_key, Json data) override;
    void delete_row(const std::string& database, const std::string& table, Json primary_key) override;
    std::string get_table_ddl(const std::string& database, const std::string& table) override;
    std::vector<ForeignKey> list_foreign_keys(const std::string& database) override;
    void add_column(const std::string& database, const std::string& table, const std::string& column,
                    const std::string& data_type, bool nullable,
                    const std::optional<std::string>& default_value) override;
    void drop_column(const std::string& database, const std::string& table, const std::string& column) override;
    void rename_column(const std::string& database, const std::string& table, const std::string& old_name,
                       const std::string& new_name) override;
    void modify_column(const std::string& database, const std::string& table, const std::string& column,
                       const std::string& new_data_type, bool nullable,
                       const std::optional<std::string>& default_value) override;
    // replace_document keeps the interface's refusal; it is not forwarded.

    std::shared_ptr<MySqlDriver> inner;
};

}  // namespace ostrel_lib::db::mysql
