#pragma once
// The column flags a table page takes from the table's own listing: a result
// set does not say which of its columns are nullable or part of the key.
#include <vector>

#include "db/types/records.hpp"

namespace ostrel_lib::db::results {

// Nullability, key and default flags of the table's columns, matched by exact name,
// onto the result's columns; columns the table does not list keep theirs.
void copy_column_flags(std::vector<types::ColumnInfo>& result_columns, const std::vector<types::ColumnInfo>& listed);

}  // namespace ostrel_lib::db::results
