#pragma once
// The bare client library's side of the page benchmark: what a page needs,
// the page itself in its key's order, on one connection, every cell read as
// text. Shared by raw_client (timed in its own process) and driver_pages
// (timed beside the driver in one process).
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
    const std::string page =
        "SELECT * FROM \"" + t.schema + "\".\"" + t.table + "\" ORDER BY \"id\" LIMIT 100 OFFSET 0";
    return [conn, page] {
        PGresult* result = PQexec(conn, page.c_str());
        if (PQresultStatus(result) != PGRES_TUPLES_OK) die(PQresultErrorMessage(result));
        pg_consume(result);
        PQclear(result);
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
    const std::string page = "SELECT * FROM `" + t.schema + "`.`" + t.table + "` ORDER BY `id` LIMIT 100 OFFSET 0";
    return [mysql, page] {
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
    };
}

}  // namespace bare_pages
