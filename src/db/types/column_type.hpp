#pragma once
// The column type a user types into a column change, checked as a whole: it
// is spliced into ALTER TABLE, so anything but a type of the dialect (a
// comma, USING, a second action) would become part of the statement.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_lib::db::types {

enum class TypeDialect { MySql, Postgres, Sqlite, SqlServer };

// Quotes one value of an ENUM or SET list for the session that runs the DDL.
using LiteralQuoter = std::function<std::string(std::string_view)>;

// The type text to splice into DDL, or an AppError of the invalid-input kind
// with the data_type wording. Accepted: the base word from `allowlist`, the
// dialect's further type words and modifiers, one parameter list of numbers
// (of quoted values after ENUM and SET on MySQL; MAX alone on SQL Server)
// and, on PostgreSQL, array brackets. The text comes back as received, except that a quoted value list
// is rebuilt with every value quoted again by `quote`.
std::string checked_column_type(std::string_view data_type, const std::vector<std::string_view>& allowlist,
                                TypeDialect dialect, const LiteralQuoter& quote = {});

}  // namespace ostrel_lib::db::types
