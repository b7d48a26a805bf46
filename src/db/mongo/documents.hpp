#pragma once
// Documents as tables: the filter document of a page, the columns and rows a
// page of documents shows, the filter of a row's key, and edits that keep the
// stored BSON type of a value: unchanged, or changed in a grid cell's text.
#include <bson/bson.h>

#include <string>
#include <string_view>
#include <vector>

#include "db/mongo/values.hpp"
#include "db/types/records.hpp"
#include "json.hpp"

namespace ostrel_lib::db::mongo {

// A SQL LIKE pattern as an anchored regular expression: % is .*, _ is ., the
// regular expression's own characters escaped.
std::string like_to_regex(std::string_view pattern);

// The filter document of get_rows. AND binds tighter than OR, as on the SQL
// kinds: each "or" filter starts a new alternative. Throws AppError (invalid
// input) for an empty column, one starting with "$", or an unknown operator.
Document build_filter(const std::vector<types::FilterCondition>& filters);

// Columns of a page in first-seen order; a field first seen as null takes the
// type of its first non-null value.
std::vector<types::ColumnInfo> docs_to_columns(const std::vector<Document>& page);
// Columns of a sample: the first type seen for a field, "_id" first and the
// rest in byte order.
std::vector<types::ColumnInfo> sample_columns(const std::vector<Document>& sample);
// One row per document in column order, {"$undefined": true} where a
// document lacks the field, as the reply's rows text.
std::string mongo_docs_to_rows(const std::vector<Document>& page, const std::vector<types::ColumnInfo>& columns);

// The filter of a row's primary key (an object of at least one field), each
// field matched with $eq against the value its exact JSON form spells.
// Throws AppError (invalid input) for a key nested too deeply, or holding a
// member anywhere whose name begins with "$" other than a typed value.
Document build_pk_filter(const Json& primary_key);

bool is_absent_marker(const Json& value);

// Appends `incoming` under `key`; where it equals the JSON form of the stored
// value (or, inside documents and arrays, of a stored part) the stored BSON
// value is kept, so types without a JSON form survive an edit of another
// field, and a changed number keeps the stored width (Int32, Double) when the
// new value fits it.
void append_keeping_stored(bson_t* doc, std::string_view key, const Json& incoming, const bson_iter_t* stored);
// The same for a grid edit, whose values arrive as text: see
// append_text_as_stored in edit_text.hpp.
void append_edited_cell(bson_t* doc, std::string_view key, const Json& incoming, const bson_iter_t* stored);

}  // namespace ostrel_lib::db::mongo
