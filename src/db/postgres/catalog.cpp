// PostgreSQL catalog reads: schemas, tables, columns, foreign keys and the
// rebuilt CREATE TABLE text.
#include <algorithm>
#include <utility>

#include "db/postgres/driver.hpp"

namespace ostrel_lib::db::postgres {
namespace {

// Schemas fill the role that databases have in the driver's interface: list_databases returns
// these names, and the other methods take one back as their database argument and bind it as $1.
// The caller reads the name by position, so schema_name has to stay the first column.
constexpr const char* kListSchemas =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN "
    "('pg_catalog','information_schema','pg_toast') AND schema_name NOT LIKE 'pg_%' ORDER BY schema_name";

// information_schema.tables holds views as well as base tables; table_type tells them apart and is
// handed on as the server writes it.
constexpr const char* kListTables =
    "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = $1 ORDER BY table_name";

// A table's key by the table itself: a constraint's name is unique per table
// only, so another table's foreign key may carry the same name.
const std::string kKeyColumnsOfTable =
    "SELECT a.attname::text AS column_name, k.position FROM pg_catalog.pg_constraint con "
    "JOIN pg_catalog.pg_class cl ON cl.oid = con.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = "
    "cl.relnamespace CROSS JOIN LATERAL unnest(con.conkey) WITH ORDINALITY AS k(attnum, position) "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum WHERE con.contype = 'p' "
    "AND n.nspname = $1 AND cl.relname = $2";

// The LEFT JOIN keeps the columns outside the primary key, with a null key_position. That position
// counts within the key, not within the table: for a table (a, b) with PRIMARY KEY (b, a), the
// rows come as a, b with positions 2, 1. An identity column has no column_default, hence the
// separate test for has_default. Both the inner and the outer query use $1 and $2, and the inner
// text must be defined above this one, since these strings are built in order of definition at
// start-up.
const std::string kListColumns =
    "SELECT c.column_name, c.data_type, c.is_nullable, CASE WHEN pk.column_name IS NOT NULL THEN TRUE ELSE FALSE "
    "END AS is_primary_key, (c.column_default IS NOT NULL OR c.is_identity = 'YES') AS has_default, pk.position AS "
    "key_position FROM information_schema.columns c LEFT JOIN ( " +
    kKeyColumnsOfTable +
    " ) pk ON c.column_name = pk.column_name WHERE c.table_schema = $1 AND c.table_name = $2 ORDER BY "
    "c.ordinal_position";

// Foreign keys come from pg_constraint, whose column arrays pair each
// referencing column with its referenced column by position; constraint
// names alone may repeat across tables. Only tables the user has some
// privilege on are read, as information_schema would.
constexpr const char* kForeignKeyPairs =
    "SELECT con.conname::text AS constraint_name, cl.relname::text AS table_name, a.attname::text AS column_name, "
    "rn.nspname::text AS ref_schema, rcl.relname::text AS ref_table, ra.attname::text AS ref_col "
    "FROM pg_catalog.pg_constraint con "
    "JOIN pg_catalog.pg_class cl ON cl.oid = con.conrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = cl.relnamespace "
    "JOIN pg_catalog.pg_class rcl ON rcl.oid = con.confrelid "
    "JOIN pg_catalog.pg_namespace rn ON rn.oid = rcl.relnamespace "
    "CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(attnum, ref_attnum, position) "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum "
    "JOIN pg_catalog.pg_attribute ra ON ra.attrelid = con.confrelid AND ra.attnum = k.ref_attnum "
    "WHERE con.contype = 'f' AND n.nspname = $1 "
    "AND has_table_privilege(cl.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER')";

// Ordered for a listing by table and column, so the pairs of one composite key need not be
// adjacent here; group_constraints can't be fed from this order.
const std::string kListForeignKeys =
    std::string(kForeignKeyPairs) + " ORDER BY cl.relname, a.attname, con.conname, k.position";
// The added condition works because the shared text ends inside its WHERE clause. The order keeps
// each constraint's rows together and its pairs in key order, which group_constraints depends on.
const std::string kTableForeignKeys =
    std::string(kForeignKeyPairs) + " AND cl.relname = $2 ORDER BY con.conname, con.oid, k.position";

// Each column's type as format_type writes it with its modifier, so the text
// builds the same table: information_schema drops precisions (timestamp(3),
// interval second(2)), bit lengths and the internal "char", and names arrays
// and user types only ARRAY and USER-DEFINED. A type or collation outside
// pg_catalog is always qualified with its schema, so the text means the same
// in any session; a collation is named only where it is not the type's own.
constexpr const char* kDdlColumns =
    "SELECT c.column_name, (SELECT CASE WHEN bn.nspname = 'pg_catalog' OR NOT pg_catalog.pg_type_is_visible(bt.oid) "
    "THEN pg_catalog.format_type(a.atttypid, a.atttypmod) ELSE pg_catalog.quote_ident(bn.nspname) || '.' || "
    "pg_catalog.format_type(a.atttypid, a.atttypmod) END || CASE WHEN a.attcollation <> ty.typcollation AND "
    "co.oid IS NOT NULL THEN ' COLLATE ' || CASE WHEN cn.nspname = 'pg_catalog' THEN '' ELSE "
    "pg_catalog.quote_ident(cn.nspname) || '.' END || pg_catalog.quote_ident(co.collname) ELSE '' END "
    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class cl ON cl.oid = a.attrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = cl.relnamespace JOIN pg_catalog.pg_type ty ON ty.oid = a.atttypid "
    "JOIN pg_catalog.pg_type bt ON bt.oid = CASE WHEN ty.typtype = 'b' AND ty.typcategory = 'A' THEN ty.typelem "
    "ELSE ty.oid END JOIN pg_catalog.pg_namespace bn ON bn.oid = bt.typnamespace "
    "LEFT JOIN pg_catalog.pg_collation co ON co.oid = a.attcollation "
    "LEFT JOIN pg_catalog.pg_namespace cn ON cn.oid = co.collnamespace WHERE n.nspname = c.table_schema AND "
    "cl.relname = c.table_name AND a.attname = c.column_name AND NOT a.attisdropped) AS full_type, c.is_nullable, "
    "c.column_default FROM information_schema.columns c WHERE c.table_schema = $1 AND c.table_name = $2 "
    "ORDER BY c.ordinal_position";

// Without this order the server may return a composite key's columns in any sequence, and the
// rebuilt PRIMARY KEY could differ from the real one.
const std::string kPrimaryKeyColumns = kKeyColumnsOfTable + " ORDER BY k.position";

// Asked only when the column query returned nothing, to tell a table without columns from one that
// isn't there.
constexpr const char* kTableExists =
    "SELECT 1 FROM information_schema.tables WHERE table_schema = $1 AND table_name = $2";

std::string double_quoted(std::string_view name) { return sql::quote_ident(name, U'"', U'"'); }

// An empty list gives empty text, so a caller that puts the result in parentheses has to rule that
// out first where SQL needs at least one name.
std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + double_quoted(names[i]);
    return text;
}

// Looks the column up by name, so the order of a query's select list may change without touching
// the readers. It makes no null check; columns where null has a meaning are tested by the caller.
std::string text_at(const Result& result, int row, const char* name) {
    return std::string(result.text(row, result.column(name)));
}

// One foreign key of the rebuilt DDL: its name, then column pairs in order.
struct ConstraintGroup {
    std::string name;
    std::string ref_schema;
    std::string ref_table;
    // Runs parallel to ref_columns: the entries at the same index form one referencing and
    // referenced pair, so both must grow together.
    std::vector<std::string> columns;
    std::vector<std::string> ref_columns;
};

// Folds one row per column pair into one group per constraint, comparing each row only with the
// last group. Rows (fk_a, x, id), (fk_a, y, no), (fk_b, z, id) give fk_a with columns x, y and
// referenced id, no, then fk_b with z and id. The rows must belong to a single table and be sorted
// by constraint name; unsorted rows would split a constraint into several groups.
std::vector<ConstraintGroup> group_constraints(const Result& rows) {
    std::vector<ConstraintGroup> groups;
    for (int row = 0; row < rows.rows(); ++row) {
        const std::string name = text_at(rows, row, "constraint_name");
        // The referenced schema and table are the same on each row of a constraint, so the first
        // row supplies them.
        if (groups.empty() || groups.back().name != name)
            groups.push_back({name, text_at(rows, row, "ref_schema"), text_at(rows, row, "ref_table"), {}, {}});
        groups.back().columns.push_back(text_at(rows, row, "column_name"));
        groups.back().ref_columns.push_back(text_at(rows, row, "ref_col"));
    }
    return groups;
}

// Builds one line such as "id" integer NOT NULL DEFAULT 0, indented by two spaces. The type is SQL
// text the server already quoted where needed, and may end in a COLLATE clause, so it must not be
// quoted again.
std::string column_line(const Result& columns, int row) {
    std::string line = "  " + double_quoted(text_at(columns, row, "column_name"));
    line += " " + text_at(columns, row, "full_type");
    const int nullable = columns.column("is_nullable");
    if (!columns.is_null(row, nullable) && columns.text(row, nullable) == "NO") line += " NOT NULL";
    // The default is an expression in the server's own wording, for example now() or 'x'::text,
    // and goes in as it is; quoting it would turn it into a name.
    if (auto fallback = columns.optional_text(row, columns.column("column_default"))) line += " DEFAULT " + *fallback;
    return line;
}

}  // namespace

// The two name lists pair by index and must have the same length. The referenced table is written
// with its schema, so the line doesn't depend on the search path of the session that runs it.
std::string constraint_line(const std::string& name, const std::vector<std::string>& columns,
                            const std::string& ref_schema, const std::string& ref_table,
                            const std::vector<std::string>& ref_columns) {
    return "  CONSTRAINT " + double_quoted(name) + " FOREIGN KEY (" + joined_names(columns) + ") REFERENCES " +
           double_quoted(ref_schema) + "." + double_quoted(ref_table) + " (" + joined_names(ref_columns) + ")";
}

std::vector<std::string> PostgresDriver::list_databases() {
    // Forgetting comes before the query, so a listing that fails still leaves no old keys behind.
    // The scope follows the listing: all keys here, one schema's in list_tables, one table's in
    // list_columns.
    known_keys_.forget_all();
    const Result rows = run(kListSchemas);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(rows.rows()));
    for (int row = 0; row < rows.rows(); ++row) names.emplace_back(rows.text(row, 0));
    return names;
}

std::vector<TableInfo> PostgresDriver::list_tables(const std::string& database) {
    known_keys_.forget_database(database);
    const Result rows = run(kListTables, {text_param(database)});
    std::vector<TableInfo> tables;
    tables.reserve(static_cast<std::size_t>(rows.rows()));
    for (int row = 0; row < rows.rows(); ++row)
        tables.push_back({text_at(rows, row, "table_name"), text_at(rows, row, "table_type"), std::nullopt});
    return tables;
}

std::vector<ColumnInfo> PostgresDriver::list_columns(const std::string& database, const std::string& table) {
    known_keys_.forget(database, table);
    // The lease is held until the return, so the connection is still borrowed while table_columns
    // runs; it goes back when the function ends. The cast in as is unchecked and relies on this
    // pool holding PgConnection objects.
    pool::Lease lease = acquire();
    return table_columns(lease.as<PgConnection>(), database, table);
}

// Returns the names in key order, and an empty list both for a table without a primary key and for
// one that doesn't exist.
std::vector<std::string> primary_key_columns(PgConnection& connection, const std::string& schema,
                                             const std::string& table) {
    // Unprepared: read once per table, it costs one round trip where a
    // statement prepared first would cost two.
    const Result rows = connection.exec(kPrimaryKeyColumns, {text_param(schema), text_param(table)});
    std::vector<std::string> columns;
    columns.reserve(static_cast<std::size_t>(rows.rows()));
    for (int row = 0; row < rows.rows(); ++row) columns.emplace_back(rows.text(row, 0));
    return columns;
}

// A statement name stands for one SQL text within a PostgreSQL session, so this fixed name must
// always go with kListColumns, and only the parameters may vary. The result suits both
// listed_columns and listed_key.
PreparedStatement column_listing(const std::string& schema, const std::string& table) {
    return {"ostrel_list_columns", kListColumns, {text_param(schema), text_param(table)}};
}

// Works on the connection the caller already holds rather than borrowing a second one from the
// pool.
std::vector<ColumnInfo> table_columns(PgConnection& connection, const std::string& schema, const std::string& table) {
    const PreparedStatement listing = column_listing(schema, table);
    return listed_columns(connection.exec_prepared(listing.name, listing.sql, listing.params));
}

std::vector<ColumnInfo> listed_columns(const Result& rows) {
    const int nullable = rows.column("is_nullable");
    const int primary = rows.column("is_primary_key");
    const int generated = rows.column("has_default");
    std::vector<ColumnInfo> columns;
    columns.reserve(static_cast<std::size_t>(rows.rows()));
    for (int row = 0; row < rows.rows(); ++row) {
        ColumnInfo column;
        column.name = text_at(rows, row, "column_name");
        column.data_type = text_at(rows, row, "data_type");
        // A null counts as nullable, while the two flags below count a null as false. Booleans
        // arrive in PostgreSQL's text form, where true is "t".
        column.is_nullable = rows.is_null(row, nullable) || rows.text(row, nullable) == "YES";
        column.is_primary_key = !rows.is_null(row, primary) && rows.text(row, primary) == "t";
        // A result without a has_default column is accepted and reads as no default; the other two
        // flags have no such check and must be present.
        column.has_default = generated >= 0 && !rows.is_null(row, generated) && rows.text(row, generated) == "t";
        columns.push_back(std::move(column));
    }
    return columns;
}

// Takes the key from the same rows as listed_columns, which saves a second query. Rows come in
// table order, so the key is rebuilt by position: a at 2 and b at 1 give b, a. No key columns give
// an empty list.
std::vector<std::string> listed_key(const Result& rows) {
    const int position = rows.column("key_position");
    std::vector<std::pair<long, std::string>> positioned;
    for (int row = 0; row < rows.rows(); ++row) {
        if (rows.is_null(row, position)) continue;
        // Positions are compared as numbers, since as text "10" would sort before "2".
        positioned.emplace_back(std::stol(std::string(rows.text(row, position))), text_at(rows, row, "column_name"));
    }
    std::sort(positioned.begin(), positioned.end());
    std::vector<std::string> key;
    key.reserve(positioned.size());
    for (auto& [at, name] : positioned) key.push_back(std::move(name));
    return key;
}

// Yields one entry per column pair, so a foreign key over two columns appears as two entries.
std::vector<ForeignKey> PostgresDriver::list_foreign_keys(const std::string& database) {
    const Result rows = run(kListForeignKeys, {text_param(database)});
    std::vector<ForeignKey> keys;
    keys.reserve(static_cast<std::size_t>(rows.rows()));
    for (int row = 0; row < rows.rows(); ++row) {
        keys.push_back({text_at(rows, row, "table_name"), text_at(rows, row, "column_name"),
                        text_at(rows, row, "ref_table"), text_at(rows, row, "ref_col")});
    }
    return keys;
}

// Assembles the text from separate reads, in the order columns, primary key, foreign keys. Each
// query takes the same two parameters, schema first.
std::string PostgresDriver::get_table_ddl(const std::string& database, const std::string& table) {
    const Params names = {text_param(database), text_param(table)};
    const Result columns = run(kDdlColumns, names);
    // PostgreSQL allows a table with no columns, so an empty column list alone is no proof that
    // the table is missing. The second query runs only in that case.
    if (columns.rows() == 0 && run(kTableExists, names).rows() == 0)
        throw AppError::invalid_input("Table '" + table + "' not found");
    const Result primary_key = run(kPrimaryKeyColumns, names);
    const Result foreign_keys = run(kTableForeignKeys, names);

    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(columns.rows()));
    for (int row = 0; row < columns.rows(); ++row) lines.push_back(column_line(columns, row));
    std::vector<std::string> key_columns;
    key_columns.reserve(static_cast<std::size_t>(primary_key.rows()));
    for (int row = 0; row < primary_key.rows(); ++row) key_columns.emplace_back(primary_key.text(row, 0));
    // PRIMARY KEY () would be a syntax error, so a table without a key gets no such line. The
    // constraint's own name isn't read, which leaves the server to choose one when the text is
    // run.
    if (!key_columns.empty()) lines.push_back("  PRIMARY KEY (" + joined_names(key_columns) + ")");
    for (const ConstraintGroup& group : group_constraints(foreign_keys)) {
        // PostgreSQL rejects an empty quoted identifier, so a group without a name can't be
        // written as a CONSTRAINT line.
        if (group.name.empty()) continue;
        lines.push_back(
            constraint_line(group.name, group.columns, group.ref_schema, group.ref_table, group.ref_columns));
    }
    std::string body;
    // The separator goes before each line but the first, so no comma trails before the closing
    // parenthesis; with no lines the body stays empty.
    for (std::size_t i = 0; i < lines.size(); ++i) body += (i > 0 ? ",\n" : "") + lines[i];
    return "CREATE TABLE " + double_quoted(database) + "." + double_quoted(table) + " (\n" + body + "\n);";
}

}  // namespace ostrel_lib::db::postgres
