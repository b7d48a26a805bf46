#pragma once
// The shape checks every driver makes of a row edit before it builds any
// statement, with the texts every driver answers.
#include "json.hpp"

namespace ostrel_lib::db::results {

void check_insert_shape(const Json& data);
// `apart`: say which of the two is empty instead of naming both.
void check_update_shape(const Json& primary_key, const Json& data, bool apart);
void check_delete_shape(const Json& primary_key);

}  // namespace ostrel_lib::db::results
