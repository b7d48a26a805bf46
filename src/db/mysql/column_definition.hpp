#pragma once
// A column change of the MySQL family restates the whole column, and the
// server drops every attribute the restatement leaves out (AUTO_INCREMENT,
// its default, comment, collation, ON UPDATE, INVISIBLE). These read the
// column's definition as the server states it and keep what a change does
// not touch.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel_lib::db::mysql {

// The quote SHOW CREATE TABLE wrote names with: a backtick, or a double
// quote when the session's sql_mode holds ANSI_QUOTES.
char name_quote(std::string_view create_table);

// Everything after the column's name on its line of SHOW CREATE TABLE, in
// either quoting; none when the text has no such column.
std::optional<std::string> stored_column_definition(std::string_view create_table, std::string_view column);

// What a retyped column is restated with: `type`, the NULL word, the default
// literal when one is given, then the stored attributes but its old type, NULL
// clause and (when replaced, or a NULL one on a column made NOT NULL) default.
// The character set and collation stay only where the new type holds text
// and names none of its own. `name_quote` is the quote of the text `stored`
// was read from; the restatement runs under the same sql_mode.
std::string restated_column(std::string_view stored, std::string_view type, bool nullable,
                            const std::optional<std::string>& default_literal, char name_quote = '`');

}  // namespace ostrel_lib::db::mysql
