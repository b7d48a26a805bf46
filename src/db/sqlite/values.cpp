// Result columns and cells written by what is stored, not by what the column
// declares, since SQLite lets any column hold any value.
#include "db/sqlite/values.hpp"

#include <cmath>
#include <string_view>

#include "db/guards/guards.hpp"
#include "db/text/text.hpp"

namespace ostrel_lib::db::sqlite {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// SQLite's affinity rules, with the date and boolean words named apart.
std::string declared_type_name(std::string_view declared) {
    std::string upper(declared);
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    const std::string_view base = std::string_view(upper).substr(0, upper.find_first_of(" \t\n\r\f("));
    if (base == "BOOLEAN" || base == "BOOL") return "BOOLEAN";
    if (base == "DATE") return "DATE";
    if (base == "TIME") return "TIME";
    if (base == "DATETIME" || base == "TIMESTAMP") return "DATETIME";
    if (contains(upper, "INT")) return "INTEGER";
    if (contains(upper, "CHAR") || contains(upper, "CLOB") || contains(upper, "TEXT")) return "TEXT";
    if (contains(upper, "BLOB")) return "BLOB";
    if (contains(upper, "REAL") || contains(upper, "FLOA") || contains(upper, "DOUB")) return "REAL";
    return "NUMERIC";
}

std::string storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

// X'00ff': the form SQLite itself reads back as a blob literal. The budget is
// asked first, so a huge blob fails before its text is built.
void write_blob(results::RowsWriter& writer, sqlite3_stmt* stmt, int column) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    writer.reserve(size * 2 + 5);
    writer.open_text();
    writer.append_unescaped("X'");
    char pair[2];
    for (std::size_t i = 0; i < size; ++i) {
        pair[0] = kDigits[bytes[i] >> 4];
        pair[1] = kDigits[bytes[i] & 0x0F];
        writer.append_unescaped({pair, 2});
    }
    writer.append_unescaped("'");
    writer.close_text();
}

// Text that is not UTF-8 has no JSON string; it is shown by its bytes, as a
// blob is, so that it is not taken for NULL.
void write_text(results::RowsWriter& writer, sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text) return writer.null();
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    const std::string_view bytes(reinterpret_cast<const char*>(text), size);
    if (!text::is_valid_utf8(bytes)) return write_blob(writer, stmt, column);
    writer.text_or_null(bytes);
}

// Values the row shows by what is stored, whatever the column declares: an
// INTEGER column holding text shows the text, a TEXT column holding a blob
// shows the blob; only SQL NULL becomes null.
void write_cell(results::RowsWriter& writer, sqlite3_stmt* stmt, int column, bool blob_column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER: return writer.integer(sqlite3_column_int64(stmt, column));
        case SQLITE_FLOAT: {
            const double number = sqlite3_column_double(stmt, column);
            if (std::isfinite(number)) return writer.number(number);
            return write_text(writer, stmt, column);  // SQLite's own "Inf" or "-Inf"
        }
        case SQLITE_TEXT: return blob_column ? write_blob(writer, stmt, column) : write_text(writer, stmt, column);
        case SQLITE_BLOB: return write_blob(writer, stmt, column);
        default: return writer.null();
    }
}

// Whether the result column comes straight from a table column declared BLOB;
// an expression, or a column without a declared type, has no type to go by.
bool declared_blob_column(sqlite3_stmt* stmt, int column) {
    const char* declared = sqlite3_column_decltype(stmt, column);
    return declared != nullptr && declares_blob(declared);
}

}  // namespace

bool declares_blob(std::string_view declared) { return !declared.empty() && declared_type_name(declared) == "BLOB"; }

std::optional<std::string> shown_blob_bytes(std::string_view text) {
    if (text.size() < 3 || (text[0] != 'X' && text[0] != 'x') || text[1] != '\'' || text.back() != '\'')
        return std::nullopt;
    return guards::bytes_from_hex(text.substr(2, text.size() - 3));
}

std::string type_name(sqlite3_stmt* stmt, int column) {
    const char* declared = sqlite3_column_decltype(stmt, column);
    if (declared && *declared) return declared_type_name(declared);
    return storage_class_name(sqlite3_column_type(stmt, column));
}

std::vector<types::ColumnInfo> result_columns(sqlite3_stmt* stmt) {
    const int count = sqlite3_column_count(stmt);
    std::vector<types::ColumnInfo> columns;
    columns.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        columns.push_back({name ? name : "", type_name(stmt, i), true, false});
    }
    return columns;
}

std::vector<types::ColumnInfo> declared_columns(sqlite3_stmt* stmt) {
    const int count = sqlite3_column_count(stmt);
    std::vector<types::ColumnInfo> columns;
    columns.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        const char* declared = sqlite3_column_decltype(stmt, i);
        columns.push_back({name ? name : "", declared && *declared ? declared_type_name(declared) : "", true, false});
    }
    return columns;
}

void write_row(results::RowsWriter& writer, sqlite3_stmt* stmt, const std::vector<bool>& blob_columns) {
    const int count = sqlite3_column_count(stmt);
    writer.begin_row();
    for (int i = 0; i < count; ++i) {
        const bool blob_column = static_cast<std::size_t>(i) < blob_columns.size() && blob_columns[i];
        write_cell(writer, stmt, i, blob_column);
    }
    writer.end_row();
}

void fetch_rows(Statement& statement, FetchedRows& into) {
    using Clock = std::chrono::steady_clock;
    sqlite3_stmt* stmt = statement.get();
    while (statement.step()) {
        const auto started = Clock::now();
        if (into.columns.empty() && into.writer.row_count() == 0) {
            into.columns = result_columns(stmt);
            // Not the type names: a column without a declared type is named
            // by its first row's class, which says nothing of the other rows.
            into.blob_columns.clear();
            for (int i = 0; i < static_cast<int>(into.columns.size()); ++i)
                into.blob_columns.push_back(declared_blob_column(stmt, i));
        }
        write_row(into.writer, stmt, into.blob_columns);
        into.converting += Clock::now() - started;
    }
}

void FetchedRows::finish(types::QueryResult& result) {
    result.columns = std::move(columns);
    result.rows_pieces = writer.take_pieces();
}

}  // namespace ostrel_lib::db::sqlite
