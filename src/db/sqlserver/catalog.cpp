// SqlServerDriver: the catalog and the table DDL text, always of schema dbo.
#include <string>

#include "db/sqlserver/driver.hpp"
#include "db/sqlserver/values.hpp"
#include "db/sql/sql_text.hpp"
#include "db/text/text.hpp"

namespace ostrel_lib::db::sqlserver {

namespace {

// Every `{db}` of a statement replaced by the quoted database name.
std::string with_database(std::string_view statement, const std::string& quoted) {
    // The search goes on in the statement behind each marker, not in the output, so a database
    // name that itself holds "{db}" is not expanded again. With [shop], "{db}.sys.tables" becomes
    // "[shop].sys.tables".
    std::string out;
    for (std::size_t pos = 0;;) {
        const std::size_t at = statement.find("{db}", pos);
        // Without a further marker the length is larger than what remains, and substr cuts it to
        // the rest of the statement.
        out.append(statement.substr(pos, at - pos));
        if (at == std::string_view::npos) return out;
        out += quoted;
        pos = at + 4;
    }
}

// SQL Server gives the ids 1 to 4 to its own master, tempdb, model and msdb, so these are left
// out.
constexpr std::string_view kListDatabases = "SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name";
// INFORMATION_SCHEMA.TABLES holds views as well; TABLE_TYPE tells "VIEW" from "BASE TABLE".
constexpr std::string_view kListTables =
    "SELECT TABLE_NAME, TABLE_TYPE FROM {db}.INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'dbo' ORDER BY "
    "TABLE_NAME";
// The LEFT JOIN keeps columns outside the primary key, whose pk side is NULL and gives 0. The cast
// to BIT matters to listed_columns, which reads this column with get_bit. @P1 stands in two places
// for the same table name.
constexpr std::string_view kListColumns =
    "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, CAST(CASE WHEN pk.COLUMN_NAME IS NOT NULL THEN 1 ELSE 0 END "
    "AS BIT) AS IS_PRIMARY_KEY FROM {db}.INFORMATION_SCHEMA.COLUMNS c LEFT JOIN ( SELECT ku.COLUMN_NAME FROM "
    "{db}.INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc JOIN {db}.INFORMATION_SCHEMA.KEY_COLUMN_USAGE ku ON "
    "tc.CONSTRAINT_NAME = ku.CONSTRAINT_NAME WHERE tc.CONSTRAINT_TYPE = 'PRIMARY KEY' AND tc.TABLE_SCHEMA = 'dbo' "
    "AND tc.TABLE_NAME = @P1 ) pk ON c.COLUMN_NAME = pk.COLUMN_NAME WHERE c.TABLE_SCHEMA = 'dbo' AND c.TABLE_NAME "
    "= @P1 ORDER BY c.ORDINAL_POSITION";
// Pairs each referencing column with the referenced column of the same key
// position, so keys over several columns give one row per pair.
constexpr std::string_view kListForeignKeys =
    "SELECT tp.name AS TABLE_NAME, cp.name AS COLUMN_NAME, tr.name AS REFERENCED_TABLE, cr.name AS "
    "REFERENCED_COLUMN FROM {db}.sys.foreign_key_columns fkc JOIN {db}.sys.tables tp ON tp.object_id = "
    "fkc.parent_object_id JOIN {db}.sys.schemas sp ON sp.schema_id = tp.schema_id JOIN {db}.sys.columns cp ON "
    "cp.object_id = fkc.parent_object_id AND cp.column_id = fkc.parent_column_id JOIN {db}.sys.tables tr ON "
    "tr.object_id = fkc.referenced_object_id JOIN {db}.sys.columns cr ON cr.object_id = fkc.referenced_object_id "
    "AND cr.column_id = fkc.referenced_column_id WHERE sp.name = 'dbo' ORDER BY tp.name, cp.name";
// Feeds column_line, which finds the cells by these column names; renaming one here means renaming
// it there.
constexpr std::string_view kDdlColumns =
    "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.CHARACTER_MAXIMUM_LENGTH, c.NUMERIC_PRECISION, c.NUMERIC_SCALE, "
    "c.IS_NULLABLE, c.COLUMN_DEFAULT FROM {db}.INFORMATION_SCHEMA.COLUMNS c WHERE c.TABLE_SCHEMA = 'dbo' AND "
    "c.TABLE_NAME = @P1 ORDER BY c.ORDINAL_POSITION";
// Ordered by position within the key, which may differ from the order of the table's columns:
// PRIMARY KEY (b, a) comes back as b, then a.
constexpr std::string_view kPrimaryKeyColumns =
    "SELECT kcu.COLUMN_NAME FROM {db}.INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc JOIN "
    "{db}.INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND tc.TABLE_SCHEMA = "
    "kcu.TABLE_SCHEMA WHERE tc.CONSTRAINT_TYPE = 'PRIMARY KEY' AND tc.TABLE_SCHEMA = 'dbo' AND tc.TABLE_NAME = @P1 "
    "ORDER BY kcu.ORDINAL_POSITION";
// The order is part of the contract with get_table_ddl, which joins neighbouring rows of one
// constraint name. Sorting by name keeps a constraint's rows together, and constraint_column_id
// keeps its column pairs in key order.
constexpr std::string_view kDdlForeignKeys =
    "SELECT fk.name AS CONSTRAINT_NAME, cp.name AS COLUMN_NAME, sr.name AS REF_SCHEMA, tr.name AS REF_TABLE, "
    "cr.name AS REF_COL FROM {db}.sys.foreign_keys fk JOIN {db}.sys.foreign_key_columns fkc ON "
    "fkc.constraint_object_id = fk.object_id JOIN {db}.sys.tables tp ON tp.object_id = fk.parent_object_id JOIN "
    "{db}.sys.schemas sp ON sp.schema_id = tp.schema_id JOIN {db}.sys.columns cp ON cp.object_id = "
    "fkc.parent_object_id AND cp.column_id = fkc.parent_column_id JOIN {db}.sys.tables tr ON tr.object_id = "
    "fkc.referenced_object_id JOIN {db}.sys.schemas sr ON sr.schema_id = tr.schema_id JOIN {db}.sys.columns cr ON "
    "cr.object_id = fkc.referenced_object_id AND cr.column_id = fkc.referenced_column_id WHERE sp.name = 'dbo' AND "
    "tp.name = @P1 ORDER BY fk.name, fkc.constraint_column_id";

// Returns the rows as a value of their own, so callers can release the client and still read them.
TableRows fetch(PooledClient& client, std::string_view sql, const std::vector<tds::Param>& params = {}) {
    TableRows rows;
    client.execute(sql, params, rows);
    return rows;
}

std::string bracketed(std::string_view name) { return sql::quote_ident(name, U'[', U']'); }

std::string bracketed_list(const std::vector<std::string>& names) {
    std::vector<std::string> quoted;
    quoted.reserve(names.size());
    for (const std::string& name : names) quoted.push_back(bracketed(name));
    return text::join(quoted, ", ");
}

// Builds one indented column line without a comma, such as "  [price] DECIMAL(10,2) NOT NULL". A
// default is added by get_table_ddl.
std::string column_line(const TableRows& result, const std::vector<tds::Cell>& row) {
    using tds::CellKind;
    const std::string type = sql::unicode_upper(result.get_str(row, "DATA_TYPE"));
    std::string type_text = type;
    const auto length = result.get_int(row, "CHARACTER_MAXIMUM_LENGTH", CellKind::Int);
    // INFORMATION_SCHEMA.COLUMNS gives the precision as tinyint but the length and the scale as
    // int, hence the different kind here.
    const auto precision = result.get_int(row, "NUMERIC_PRECISION", CellKind::TinyInt);
    const auto scale = result.get_int(row, "NUMERIC_SCALE", CellKind::Int);
    // A length of 50 gives "NVARCHAR(50)", and -1 is how SQL Server reports MAX. The type is
    // tested as well as the numbers, because an INT column also has a precision and a scale, which
    // its declaration must not show.
    if ((type == "CHAR" || type == "NCHAR" || type == "VARCHAR" || type == "NVARCHAR") && length)
        type_text += *length == -1 ? "(MAX)" : "(" + std::to_string(*length) + ")";
    else if ((type == "DECIMAL" || type == "NUMERIC") && precision && scale)
        type_text += "(" + std::to_string(*precision) + "," + std::to_string(*scale) + ")";
    std::string line = "  " + bracketed(result.get_str(row, "COLUMN_NAME")) + " " + type_text;
    if (result.get_str(row, "IS_NULLABLE") == "NO") line += " NOT NULL";
    return line;
}

// One foreign key gathered from its consecutive rows. `columns` and `ref_columns` grow together,
// so equal positions form a pair.
struct ForeignKeyRun {
    std::string name;
    std::vector<std::string> columns;
    std::string ref_schema;
    std::string ref_table;
    std::vector<std::string> ref_columns;
};

void close_run(const ForeignKeyRun& run, std::vector<std::string>& lines) {
    // An empty name means that no run has begun: this is the case at the first row, and after the
    // loop when the table has no foreign keys.
    if (run.name.empty()) return;
    lines.push_back("  CONSTRAINT " + bracketed(run.name) + " FOREIGN KEY (" + bracketed_list(run.columns) +
                    ") REFERENCES " + bracketed(run.ref_schema) + "." + bracketed(run.ref_table) + " (" +
                    bracketed_list(run.ref_columns) + ")");
}

}  // namespace

// Empty for a table without a primary key. It works on the caller's client, so get_table_ddl can
// read the key between its other two queries without taking a second one.
std::vector<std::string> primary_key_columns(PooledClient& client, const std::string& database,
                                             const std::string& table) {
    const TableRows key =
        fetch(client, with_database(kPrimaryKeyColumns, q(database, "database")), {text_param(table)});
    std::vector<std::string> names;
    // Only a first cell that holds text is taken as a name; NULL and other kinds are passed over.
    for (const auto& row : key.rows())
        if (!row.empty() && !row[0].null && row[0].kind == tds::CellKind::Text) names.push_back(row[0].text);
    return names;
}

std::vector<std::string> SqlServerDriver::list_databases() {
    // Forgotten before a client is acquired, so it is done even if the query then fails. The scope
    // narrows with the listing: everything here, one database in list_tables, one table in
    // list_columns.
    known_tables_.forget_all();
    PooledClient client = acquire();
    const TableRows rows = fetch(client, kListDatabases);
    std::vector<std::string> names;
    for (const auto& row : rows.rows())
        if (!row.empty() && !row[0].null && row[0].kind == tds::CellKind::Text) names.push_back(row[0].text);
    return names;
}

std::vector<TableInfo> SqlServerDriver::list_tables(const std::string& database) {
    known_tables_.forget_database(database);
    const std::string sql = with_database(kListTables, q(database, "database"));
    PooledClient client = acquire();
    const TableRows rows = fetch(client, sql);
    std::vector<TableInfo> tables;
    for (const auto& row : rows.rows())
        tables.push_back({rows.get_str(row, "TABLE_NAME"), rows.get_str(row, "TABLE_TYPE"), std::nullopt});
    return tables;
}

std::vector<ColumnInfo> SqlServerDriver::list_columns(const std::string& database, const std::string& table) {
    known_tables_.forget(database, table);
    PooledClient client = acquire();
    return table_columns(client, database, table);
}

// The listing for callers that already hold a client; list_columns acquires one and passes it
// here. The table name travels as the parameter @P1, while the database name has to be part of the
// text.
std::vector<ColumnInfo> table_columns(PooledClient& client, const std::string& database, const std::string& table) {
    return listed_columns(fetch(client, with_database(kListColumns, q(database, "database")), {text_param(table)}));
}

// The same listing as table_columns as one text without parameters: the table name stands in place
// of @P1 as a Unicode literal, so "it's" becomes N'it''s'. The result columns are the same, so
// listed_columns fits its rows too.
std::string column_listing_sql(const std::string& database, const std::string& table) {
    std::string sql = with_database(kListColumns, q(database, "database"));
    // A validated name; doubling its quotes makes it one literal whatever it holds.
    std::string literal = "N'";
    for (const char ch : table) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
    literal += "'";
    for (std::size_t at; (at = sql.find("@P1")) != std::string::npos;) sql.replace(at, 3, literal);
    return sql;
}

// Reads the cells by name and keeps the order of the rows, which kListColumns sorts by column
// position. Only "YES" makes a column nullable.
std::vector<ColumnInfo> listed_columns(const TableRows& rows) {
    std::vector<ColumnInfo> columns;
    for (const auto& row : rows.rows())
        columns.push_back({rows.get_str(row, "COLUMN_NAME"), rows.get_str(row, "DATA_TYPE"),
                           rows.get_str(row, "IS_NULLABLE") == "YES", rows.get_bit(row, "IS_PRIMARY_KEY")});
    return columns;
}

// Gives one record per column pair, without the constraint name: a key over two columns appears as
// two entries.
std::vector<ForeignKey> SqlServerDriver::list_foreign_keys(const std::string& database) {
    const std::string sql = with_database(kListForeignKeys, q(database, "database"));
    PooledClient client = acquire();
    const TableRows rows = fetch(client, sql);
    // The rows are already held here, so the client is let go before the records are built.
    client.release();
    std::vector<ForeignKey> keys;
    for (const auto& row : rows.rows())
        keys.push_back({rows.get_str(row, "TABLE_NAME"), rows.get_str(row, "COLUMN_NAME"),
                        rows.get_str(row, "REFERENCED_TABLE"), rows.get_str(row, "REFERENCED_COLUMN")});
    return keys;
}

// Runs three queries on one client, releases it, then builds the text from the rows: the columns
// first, then the primary key, then the foreign keys.
std::string SqlServerDriver::get_table_ddl(const std::string& database, const std::string& table) {
    const std::string quoted_db = q(database, "database");
    const std::vector<tds::Param> params = {text_param(table)};
    PooledClient client = acquire();
    const TableRows columns = fetch(client, with_database(kDdlColumns, quoted_db), params);
    const std::vector<std::string> key_names = primary_key_columns(client, database, table);
    const TableRows foreign = fetch(client, with_database(kDdlForeignKeys, quoted_db), params);
    client.release();

    // The lines carry no commas; the join at the end puts them between lines, so the last one has
    // none whichever kind it is.
    std::vector<std::string> lines;
    for (const auto& row : columns.rows()) {
        // The default goes behind NOT NULL as the catalog words it, with the parentheses SQL
        // Server stores: "  [qty] INT NOT NULL DEFAULT ((0))".
        std::string line = column_line(columns, row);
        // A default is there when its cell holds text, the empty text included.
        if (columns.has_text(row, "COLUMN_DEFAULT")) line += " DEFAULT " + columns.get_str(row, "COLUMN_DEFAULT");
        lines.push_back(std::move(line));
    }
    if (!key_names.empty()) lines.push_back("  PRIMARY KEY (" + bracketed_list(key_names) + ")");
    ForeignKeyRun run;
    for (const auto& row : foreign.rows()) {
        const std::string name = foreign.get_str(row, "CONSTRAINT_NAME");
        // Rows named FK_a, FK_a, FK_b: the first starts a run, the second adds its column pair to
        // it, and the third writes FK_a out and starts FK_b.
        if (name == run.name) {
            run.columns.push_back(foreign.get_str(row, "COLUMN_NAME"));
            run.ref_columns.push_back(foreign.get_str(row, "REF_COL"));
            continue;
        }
        close_run(run, lines);
        run = {name,
               {foreign.get_str(row, "COLUMN_NAME")},
               foreign.get_str(row, "REF_SCHEMA"),
               foreign.get_str(row, "REF_TABLE"),
               {foreign.get_str(row, "REF_COL")}};
    }
    // The last run has no following row to close it; without this call the final foreign key would
    // be missing from the text.
    close_run(run, lines);
    return "CREATE TABLE " + bracketed(database) + "." + bracketed("dbo") + "." + bracketed(table) + " (\n" +
           text::join(lines, ",\n") + "\n);";
}

}  // namespace ostrel_lib::db::sqlserver
