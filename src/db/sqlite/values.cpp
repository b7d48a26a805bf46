#include "db/sqlite/values.hpp"

#include <cmath>
#include <string_view>

#include "error.hpp"

namespace ostrel_lib::db::sqlite {

namespace {

constexpr std::uint64_t kNumberBytes = 24;  // the longest integer or real text
constexpr std::uint64_t kNullBytes = 4;

bool is_continuation(unsigned char ch) { return (ch & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const unsigned char* text, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = text[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (size - i < length || text[i + 1] < low || text[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!is_continuation(text[i + k])) return false;
        i += length;
    }
    return true;
}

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

Json text_value(const unsigned char* text, std::size_t size) {
    Json value(Json::value_t::string);
    value.get_ref<std::string&>().assign(reinterpret_cast<const char*>(text), size);
    return value;
}

// X'00ff': the form SQLite itself reads back as a blob literal.
Json blob_value(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    Json value(Json::value_t::string);
    auto& text = value.get_ref<std::string&>();
    text.reserve(size * 2 + 3);
    text += "X'";
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    text += '\'';
    return value;
}

Json blob_cell(sqlite3_stmt* stmt, int column, ReplyBudget& budget) {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    budget.charge(size * 2 + 5);
    return blob_value(bytes, size);
}

Json text_cell(sqlite3_stmt* stmt, int column, ReplyBudget& budget) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    if (!text || !is_valid_utf8(text, size)) {
        budget.charge(kNullBytes);
        return nullptr;
    }
    budget.charge(size + 2);
    return text_value(text, size);
}

// Values the row shows by what is stored, whatever the column declares: an
// INTEGER column holding text shows the text, a TEXT column holding a blob
// shows the blob; only SQL NULL and text that is not UTF-8 become null.
Json cell_value(sqlite3_stmt* stmt, int column, bool blob_column, ReplyBudget& budget) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            budget.charge(kNumberBytes);
            return sqlite3_column_int64(stmt, column);
        case SQLITE_FLOAT: {
            const double number = sqlite3_column_double(stmt, column);
            if (std::isfinite(number)) {
                budget.charge(kNumberBytes);
                return number;
            }
            return text_cell(stmt, column, budget);  // SQLite's own "Inf" or "-Inf"
        }
        case SQLITE_TEXT:
            return blob_column ? blob_cell(stmt, column, budget) : text_cell(stmt, column, budget);
        case SQLITE_BLOB:
            return blob_cell(stmt, column, budget);
        default:
            budget.charge(kNullBytes);
            return nullptr;
    }
}

}  // namespace

void ReplyBudget::charge(std::uint64_t bytes) {
    used_ += bytes + 1;  // the separator after the value
    if (used_ > kMaxReplyBytes) throw AppError::database(kReplyTooLargeText);
}

std::string sqlite_type_name(sqlite3_stmt* stmt, int column) {
    const char* declared = sqlite3_column_decltype(stmt, column);
    if (declared && *declared) return declared_type_name(declared);
    return storage_class_name(sqlite3_column_type(stmt, column));
}

std::vector<types::ColumnInfo> sqlite_result_columns(sqlite3_stmt* stmt) {
    const int count = sqlite3_column_count(stmt);
    std::vector<types::ColumnInfo> columns;
    columns.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        columns.push_back({name ? name : "", sqlite_type_name(stmt, i), true, false});
    }
    return columns;
}

Json sqlite_row_to_values(sqlite3_stmt* stmt, const std::vector<bool>& blob_columns, ReplyBudget& budget) {
    const int count = sqlite3_column_count(stmt);
    Json row(Json::value_t::array);
    auto& cells = row.get_ref<Json::array_t&>();
    cells.reserve(static_cast<std::size_t>(count));
    budget.charge(2);
    for (int i = 0; i < count; ++i) {
        const bool blob_column = static_cast<std::size_t>(i) < blob_columns.size() && blob_columns[i];
        cells.push_back(cell_value(stmt, i, blob_column, budget));
    }
    return row;
}

void fetch_rows(Statement& statement, FetchedRows& into, ReplyBudget& budget) {
    using Clock = std::chrono::steady_clock;
    sqlite3_stmt* stmt = statement.get();
    while (statement.step()) {
        const auto started = Clock::now();
        if (into.columns.empty() && into.rows.empty()) {
            into.columns = sqlite_result_columns(stmt);
            into.blob_columns.clear();
            for (const auto& column : into.columns) into.blob_columns.push_back(column.data_type == "BLOB");
        }
        into.rows.push_back(sqlite_row_to_values(stmt, into.blob_columns, budget));
        into.converting += Clock::now() - started;
    }
}

}  // namespace ostrel_lib::db::sqlite
