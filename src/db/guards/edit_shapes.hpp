#pragma once
// The shape checks every driver makes of a row edit before it builds any
// statement, with the texts every driver answers, and the conditions that
// find an edited row by its key.
#include <string>

#include "json.hpp"

namespace ostrel_lib::db::guards {

void check_insert_shape(const Json& data);
// `apart`: say which of the two is empty instead of naming both.
void check_update_shape(const Json& primary_key, const Json& data, bool apart);
void check_delete_shape(const Json& primary_key);

// Whether a key value is compared with a bound parameter. A NULL is not: a
// table without a primary key is keyed by all its columns, NULL cells too,
// and `= NULL` matches nothing.
inline bool binds_key_value(const Json& value) { return !value.is_null(); }

// One condition of a key's WHERE list: "col IS NULL" for a NULL, else
// "col = " and the placeholder `bind` returns after binding the value. IS
// NULL rather than a null-safe operator keeps every dialect on the key's
// index (PostgreSQL's IS NOT DISTINCT FROM cannot use one).
template <class Bind>
std::string key_condition(const std::string& quoted_column, const Json& value, Bind&& bind) {
    if (!binds_key_value(value)) return quoted_column + " IS NULL";
    return quoted_column + " = " + bind();
}

}  // namespace ostrel_lib::db::guards
