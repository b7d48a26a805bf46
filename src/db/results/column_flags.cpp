// Nullable and key flags copied from a table's listing onto a page's columns.
#include "db/results/column_flags.hpp"

#include <algorithm>

namespace ostrel_lib::db::results {

void copy_column_flags(std::vector<types::ColumnInfo>& result_columns, const std::vector<types::ColumnInfo>& listed) {
    for (types::ColumnInfo& column : result_columns) {
        auto match = std::find_if(listed.begin(), listed.end(),
                                  [&](const types::ColumnInfo& entry) { return entry.name == column.name; });
        if (match == listed.end()) continue;
        column.is_nullable = match->is_nullable;
        column.is_primary_key = match->is_primary_key;
        column.has_default = match->has_default;
    }
}

}  // namespace ostrel_lib::db::results
