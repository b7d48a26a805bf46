#pragma once
// The one interface through which the command layer reaches any database.
// Operations block on their client library; the command road runs each on a
// worker thread of its own, so one driver serves many concurrent calls and
// must be safe for that.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/free_queries/free_queries.hpp"
#include "db/types/records.hpp"
#include "error.hpp"

namespace ostrel_lib::db {

using types::ColumnInfo;
using types::FilterCondition;
using types::ForeignKey;
using types::QueryResult;
using types::TableInfo;

class DatabaseDriver {
public:
    virtual ~DatabaseDriver() = default;

    virtual void test_connection() = 0;
    virtual QueryResult execute_query(const std::string& query, const std::optional<std::string>& database) = 0;
    virtual std::vector<std::string> list_databases() = 0;
    virtual std::vector<TableInfo> list_tables(const std::string& database) = 0;
    virtual std::vector<ColumnInfo> list_columns(const std::string& database, const std::string& table) = 0;
    virtual QueryResult get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                                 std::uint32_t offset, const std::vector<FilterCondition>& filters) = 0;
    // True for a driver whose row edits take numbers a double would round as
    // the exact numbers of the JSON helpers; every other driver gets doubles.
    virtual bool keeps_exact_numbers() const { return false; }
    virtual void insert_row(const std::string& database, const std::string& table, Json data) = 0;
    virtual void update_row(const std::string& database, const std::string& table, Json primary_key, Json data) = 0;
    virtual void delete_row(const std::string& database, const std::string& table, Json primary_key) = 0;
    virtual std::string get_table_ddl(const std::string& database, const std::string& table) = 0;
    virtual std::vector<ForeignKey> list_foreign_keys(const std::string& database) = 0;
    virtual void add_column(const std::string& database, const std::string& table, const std::string& column,
                            const std::string& data_type, bool nullable,
                            const std::optional<std::string>& default_value) = 0;
    virtual void drop_column(const std::string& database, const std::string& table, const std::string& column) = 0;
    virtual void rename_column(const std::string& database, const std::string& table, const std::string& old_name,
                               const std::string& new_name) = 0;
    virtual void modify_column(const std::string& database, const std::string& table, const std::string& column,
                               const std::string& new_data_type, bool nullable,
                               const std::optional<std::string>& default_value) = 0;
    // The connection is being closed: every free query and command still
    // running on it ends with the closed texts of db/free_queries, and later
    // ones are refused.
    void end_running() { free_queries_.end_all(); }
    // What runs on the connection, for the commands that run on it.
    free_queries::FreeQueries& running() { return free_queries_; }
    // Only document stores replace whole documents; everyone else refuses.
    // By value: the one override moves both into its request.
    // NOLINTBEGIN(performance-unnecessary-value-param)
    virtual void replace_document(const std::string& /*database*/, const std::string& /*collection*/, Json /*id*/,
                                  Json /*replacement*/) {
        throw AppError::invalid_input("replace_document is only supported for MongoDB");
    }
    // NOLINTEND(performance-unnecessary-value-param)

protected:
    free_queries::FreeQueries free_queries_;
};

using DriverHandle = std::shared_ptr<DatabaseDriver>;

// The operations every driver implements, declared in one go inside its class
// so the list stands once, beside the interface it overrides.
#define OSTREL_DRIVER_OPERATIONS                                                                                  \
    void test_connection() override;                                                                              \
    QueryResult execute_query(const std::string& query, const std::optional<std::string>& database) override;     \
    std::vector<std::string> list_databases() override;                                                           \
    std::vector<TableInfo> list_tables(const std::string& database) override;                                     \
    std::vector<ColumnInfo> list_columns(const std::string& database, const std::string& table) override;         \
    QueryResult get_rows(const std::string& database, const std::string& table, std::uint32_t limit,              \
                         std::uint32_t offset, const std::vector<FilterCondition>& filters) override;             \
    void insert_row(const std::string& database, const std::string& table, Json data) override;                   \
    void update_row(const std::string& database, const std::string& table, Json primary_key, Json data) override; \
    void delete_row(const std::string& database, const std::string& table, Json primary_key) override;            \
    std::string get_table_ddl(const std::string& database, const std::string& table) override;                    \
    std::vector<ForeignKey> list_foreign_keys(const std::string& database) override;                              \
    void add_column(const std::string& database, const std::string& table, const std::string& column,             \
                    const std::string& data_type, bool nullable, const std::optional<std::string>& default_value) \
        override;                                                                                                 \
    void drop_column(const std::string& database, const std::string& table, const std::string& column) override;  \
    void rename_column(const std::string& database, const std::string& table, const std::string& old_name,        \
                       const std::string& new_name) override;                                                     \
    void modify_column(const std::string& database, const std::string& table, const std::string& column,          \
                       const std::string& new_data_type, bool nullable,                                           \
                       const std::optional<std::string>& default_value) override;

}  // namespace ostrel_lib::db
