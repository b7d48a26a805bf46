#pragma once
// The MySQL-protocol driver (MySQL, MariaDB and TiDB) over MariaDB
// Connector/C, with its pool of five connections.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/driver.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/pool/pool.hpp"
#include "db/sql/known_tables.hpp"
#include "db/sql/sql_text.hpp"

namespace ostrel_lib::db::mysql {

class MyParams;
class Session;
struct PageFacts;
struct PageRequest;

// Base words `add_column` and `modify_column` accept, in stored order.
extern const std::vector<std::string_view> DATA_TYPES;

// `database`.`table`, both validated first (labels "database" and "table").
std::string qualified(std::string_view database, std::string_view table);

// Binds one JSON value by its JSON kind: null as a NULL string parameter,
// booleans as one-byte integers, integers as signed 64-bit (above the signed
// range as unsigned 64-bit, so they stay exact), floats as doubles, strings
// as text, arrays and objects as their compact JSON text.
void bind_value(MyParams& params, const Json& value);

// The columns of a table with their nullable and key flags, read on a
// session the caller holds.
std::vector<ColumnInfo> table_columns(Session& session, const std::string& database, const std::string& table);

using sql::LeadingKeyword;
using sql::leading_keyword;
bool has_trailing_dml_keyword(std::string_view upper);
bool returns_rows(const LeadingKeyword& keyword);

class MySqlDriver : public DatabaseDriver {
public:
    static std::shared_ptr<MySqlDriver> connect(const types::ConnectionConfig& config);
    // For tests: other pool settings, and a file of trusted root certificates
    // in place of the system's store for the verifying TLS modes.
    static std::shared_ptr<MySqlDriver> connect(const types::ConnectionConfig& config, const pool::Settings& settings,
                                                std::string trusted_ca_file = {});

    explicit MySqlDriver(pool::Pool pool) : pool(std::move(pool)) {}

    OSTREL_DRIVER_OPERATIONS
    bool keeps_exact_numbers() const override { return true; }

private:
    pool::Pool pool;
    // Of each table paged, what its pages need of it.
    sql::KnownTables<std::shared_ptr<const PageFacts>> known_tables_;

    // One page in key order, by the facts kept of its table or, without
    // them, by facts read first.
    QueryResult key_ordered_page(Session& session, const PageRequest& request, std::shared_ptr<const PageFacts> facts,
                                 std::uint64_t read_at);
    void alter_column(const char* verb, const std::string& database, const std::string& table,
                      const std::string& column, const std::string& data_type, bool nullable,
                      const std::optional<std::string>& default_value);
};

}  // namespace ostrel_lib::db::mysql
