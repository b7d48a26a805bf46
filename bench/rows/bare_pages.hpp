#pragma once
// The bare client library's side of the page benchmark: the two statements a
// page costs (the page itself and the table's column listing), on one
// connection, every cell read as text. Shared by raw_client (timed in its own
// process) and driver_pages (timed beside the driver in one process).
#include <libpq-fe.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace bare_pages {

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "bare pages: %s\n", what.c_str());
    std::exit(1);
}

struct Target {
    std::string host, port, user, password, schema, table;
};

// Touches every cell so the library's buffers are really read.
inline std::size_t pg_consume(PGresult* result) {
    std::size_t bytes = 0;
    const int rows = PQntuples(result), columns = PQnfields(result);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) bytes += static_cast<std::size_t>(PQgetlength(result, r, c));
    return bytes;
}

inline std::function<void()> pg_page(const Target& t) {
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* values[] = {t.host.c_str(), t.port.c_str(), t.user.c_str(), t.password.c_str(),
                            "postgres",     "require",      nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) die(PQerrorMessage(conn));
    const std::string page = "SELECT * FROM \"" + t.schema + "\".\"" + t.table + "\" LIMIT 100 OFFSET 0";
    static const char* listing =
        "SELECT c.column_name, c.data_type, c.is_nullable, CASE WHEN pk.column_name IS NOT NULL THEN TRUE ELSE "
        "FALSE END AS is_primary_key FROM information_schema.columns c LEFT JOIN ( SELECT ku.column_name FROM "
        "information_schema.table_constraints tc JOIN information_schema.key_column_usage ku ON tc.constraint_name "
        "= ku.constraint_name AND tc.table_schema = ku.table_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
        "tc.table_schema = $1 AND tc.table_name = $2 ) pk ON c.column_name = pk.column_name WHERE c.table_schema = "
        "$1 AND c.table_name = $2 ORDER BY c.ordinal_position";
    // Prepared once, as a client that runs it on every page would.
    PGresult* prepared = PQprepare(conn, "listing", listing, 2, nullptr);
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK) die(PQresultErrorMessage(prepared));
    PQclear(prepared);
    return [conn, page, t] {
        const char* params[] = {t.schema.c_str(), t.table.c_str()};
        for (auto* result :
             {PQexec(conn, page.c_str()), PQexecPrepared(conn, "listing", 2, params, nullptr, nullptr, 0)}) {
            if (PQresultStatus(result) != PGRES_TUPLES_OK) die(PQresultErrorMessage(result));
            pg_consume(result);
            PQclear(result);
        }
    };
}

inline void my_check(MYSQL* mysql, bool ok) {
    if (!ok) die(mysql_error(mysql));
}

inline std::function<void()> mariadb_page(const Target& t) {
    MYSQL* mysql = mysql_init(nullptr);
    my_bool enforce = 1;
    mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &enforce);
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    my_check(mysql, mysql_real_connect(mysql, t.host.c_str(), t.user.c_str(), t.password.c_str(), nullptr,
                                       static_cast<unsigned>(std::atoi(t.port.c_str())), nullptr, 0) != nullptr);
    const std::string page = "SELECT * FROM `" + t.schema + "`.`" + t.table + "` LIMIT 100 OFFSET 0";
    static const std::string listing =
        "SELECT COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_KEY FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = "
        "? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";
    MYSQL_STMT* stmt = mysql_stmt_init(mysql);
    if (mysql_stmt_prepare(stmt, listing.data(), listing.size()) != 0) die(mysql_stmt_error(stmt));
    return [mysql, stmt, page, t] {
        my_check(mysql, mysql_real_query(mysql, page.data(), page.size()) == 0);
        MYSQL_RES* result = mysql_store_result(mysql);
        my_check(mysql, result != nullptr);
        const unsigned columns = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            const unsigned long* lengths = mysql_fetch_lengths(result);
            std::size_t bytes = 0;
            for (unsigned c = 0; c < columns; ++c) bytes += row[c] ? lengths[c] : 0;
            (void)bytes;
        }
        mysql_free_result(result);

        MYSQL_BIND params[2] = {};
        unsigned long lengths[2] = {t.schema.size(), t.table.size()};
        const std::string* texts[2] = {&t.schema, &t.table};
        for (int i = 0; i < 2; ++i) {
            params[i].buffer_type = MYSQL_TYPE_STRING;
            params[i].buffer = const_cast<char*>(texts[i]->data());
            params[i].buffer_length = lengths[i];
            params[i].length = &lengths[i];
        }
        if (mysql_stmt_bind_param(stmt, params) != 0 || mysql_stmt_execute(stmt) != 0) die(mysql_stmt_error(stmt));
        char cells[4][256];
        unsigned long cell_lengths[4];
        my_bool nulls[4];
        MYSQL_BIND out[4] = {};
        for (int i = 0; i < 4; ++i) {
            out[i].buffer_type = MYSQL_TYPE_STRING;
            out[i].buffer = cells[i];
            out[i].buffer_length = sizeof cells[i];
            out[i].length = &cell_lengths[i];
            out[i].is_null = &nulls[i];
        }
        if (mysql_stmt_bind_result(stmt, out) != 0 || mysql_stmt_store_result(stmt) != 0) die(mysql_stmt_error(stmt));
        while (mysql_stmt_fetch(stmt) == 0) {
        }
        mysql_stmt_free_result(stmt);
    };
}

}  // namespace bare_pages
