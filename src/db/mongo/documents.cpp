// Page filters, inferred columns and rows, and key filters: the table view of
// documents, apart from the driver so each is tested without a server.
#include "db/mongo/documents.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "db/mongo/edit_text.hpp"
#include "db/mongo/extended_json.hpp"
#include "db/results/rows_writer.hpp"
#include "db/sql/sql_text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::mongo {

using types::ColumnInfo;
using types::FilterCondition;
using sql::FilterOp;

namespace {

// ---- filters --------------------------------------------------------------------

bool says_or(std::string_view logic) {
    // Either letter case counts as OR. Any other text, the empty one included, leaves the filter
    // joined by AND.
    return logic.size() == 2 && (logic[0] == 'o' || logic[0] == 'O') && (logic[1] == 'r' || logic[1] == 'R');
}

// The caller passes just the four ordering operators, so the default stands for Lte.
const char* comparison_operator(FilterOp op) {
    switch (op) {
        case FilterOp::Gt: return "$gt";
        case FilterOp::Gte: return "$gte";
        case FilterOp::Lt: return "$lt";
        default: return "$lte";
    }
}

// LIKE becomes a case-insensitive match: "ab%" gives {"$regex": "^ab.*$", "$options": "i"}. The
// two members must sit side by side in the same operator document.
void append_regex_condition(bson_t* doc, const std::string& pattern) {
    BSON_APPEND_UTF8(doc, "$regex", like_to_regex(pattern).c_str());
    BSON_APPEND_UTF8(doc, "$options", "i");
}

void append_text(bson_t* doc, std::string_view key, const std::string& text) { append_json(doc, key, Json(text)); }

// {column: {op: value}}
Document single_operator(const std::string& column, const char* op, const auto& append_value) {
    // The inner document is open between begin and end, and append_value may write to it only
    // there. The column goes in with its explicit length, so "a.b" stays one key in the filter,
    // which the server reads as a path.
    Document condition;
    bson_t inner;
    bson_append_document_begin(condition.get(), column.data(), static_cast<int>(column.size()), &inner);
    append_value(&inner, op);
    bson_append_document_end(condition.get(), &inner);
    return condition;
}

// A text that is also a number matches the field stored either way: the
// grid sends every filter value as text.
Document condition_for(const FilterCondition& filter, FilterOp op) {
    const std::string& column = filter.column;
    const std::string value = filter.value.value_or("");
    // This decides the shape of the condition: a text that is no number yields one operand, a
    // numeric one yields two.
    const std::optional<Json> number = number_in_text(value);
    Document condition;
    bson_t* doc = condition.get();
    switch (op) {
        case FilterOp::Eq:
        case FilterOp::Neq: {
            const bool eq = op == FilterOp::Eq;
            if (!number) {
                if (eq) {
                    // Plain equality needs no operator document: {column: value}.
                    append_filter_value(doc, column, column, Json(value));
                    return condition;
                }
                return single_operator(column, "$ne", [&](bson_t* inner, const char* key) {
                    append_filter_value(inner, key, column, Json(value));
                });
            }
            // With value "42" the list holds the text form and the number 42. $in matches a field
            // equal to either, and $nin rejects both, so "not equal" leaves out a stored 42 as
            // well as a stored "42".
            return single_operator(column, eq ? "$in" : "$nin", [&](bson_t* inner, const char* key) {
                bson_t list;
                // BSON arrays are documents whose keys are the decimal indexes, hence the "0" and
                // "1" below.
                bson_append_array_begin(inner, key, -1, &list);
                append_filter_value(&list, "0", column, Json(value));
                append_json(&list, "1", *number);
                bson_append_array_end(inner, &list);
            });
        }
        case FilterOp::Gt:
        case FilterOp::Gte:
        case FilterOp::Lt:
        case FilterOp::Lte: {
            const char* name = comparison_operator(op);
            // Range operators compare only values of the operand's own kind, so one operand cannot
            // cover text and numbers. For age > "5" the result is {"$or": [{"age": {"$gt": "5"}},
            // {"age": {"$gt": 5}}]}.
            Document as_text =
                single_operator(column, name, [&](bson_t* inner, const char* key) { append_text(inner, key, value); });
            if (!number) return as_text;
            Document as_number = single_operator(
                column, name, [&](bson_t* inner, const char* key) { append_json(inner, key, *number); });
            bson_t list;
            bson_append_array_begin(doc, "$or", -1, &list);
            bson_append_document(&list, "0", -1, as_text.get());
            bson_append_document(&list, "1", -1, as_number.get());
            bson_append_array_end(doc, &list);
            return condition;
        }
        case FilterOp::Like:
            // The operator name is empty because the callback ignores it and writes its own two
            // members straight into the column's document.
            return single_operator(column, "",
                                   [&](bson_t* inner, const char*) { append_regex_condition(inner, value); });
        case FilterOp::NotLike:
            // $not negates the whole match, so documents that lack the field, or hold something
            // other than text there, pass too.
            return single_operator(column, "$not", [&](bson_t* inner, const char* key) {
                bson_t regex;
                bson_append_document_begin(inner, key, -1, &regex);
                append_regex_condition(&regex, value);
                bson_append_document_end(inner, &regex);
            });
        case FilterOp::IsNull:
            // Equality with null also matches documents without the field, so IsNull covers both
            // null and absent.
            return single_operator(column, "$eq",
                                   [](bson_t* inner, const char* key) { bson_append_null(inner, key, -1); });
        case FilterOp::IsNotNull:
            // This is the exact complement of IsNull: the field must be present and hold something
            // other than null.
            return single_operator(column, "$ne",
                                   [](bson_t* inner, const char* key) { bson_append_null(inner, key, -1); });
    }
    return condition;
}

// Conditions joined by AND: the one condition itself, or {"$and": [...]}.
Document all_of(std::vector<Document> conditions) {
    if (conditions.size() == 1) return std::move(conditions.front());
    Document joined;
    bson_t list;
    bson_append_array_begin(joined.get(), "$and", -1, &list);
    for (std::size_t i = 0; i < conditions.size(); ++i)
        bson_append_document(&list, std::to_string(i).c_str(), -1, conditions[i].get());
    bson_append_array_end(joined.get(), &list);
    return joined;
}

// ---- columns and rows ---------------------------------------------------------------

ColumnInfo inferred_column(std::string name, std::string_view type) {
    // The server's driver side makes an _id for a document inserted without one.
    const bool key = name == "_id";
    return ColumnInfo{std::move(name), std::string(type), true, key, key};
}

// The map finds a field's type by name but has no useful order, so the names are kept a second
// time in the order they were met. Both hold the same names, each once.
struct SeenFields {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::string> types;
};

// Calls on_field(name, type) for each top-level field, document by document; nested fields are not
// visited. The name is passed as an owned string, so the callback may move it into its own
// storage. A document that cannot be iterated is skipped.
template <class OnField>
void each_field(const std::vector<Document>& documents, OnField&& on_field) {
    for (const Document& doc : documents) {
        bson_iter_t iter;
        if (!bson_iter_init(&iter, doc.get())) continue;
        while (bson_iter_next(&iter))
            on_field(std::string(bson_iter_key(&iter), bson_iter_key_len(&iter)), bson_iter_type(&iter));
    }
}

// ---- edits ---------------------------------------------------------------------------

bool append_number_as_stored_type(bson_t* doc, std::string_view key, const Json& number, const bson_iter_t& stored) {
    const int length = static_cast<int>(key.size());
    if (bson_iter_type(&stored) == BSON_TYPE_DOUBLE)
        return bson_append_double(doc, key.data(), length, number.get<double>());
    if (bson_iter_type(&stored) != BSON_TYPE_INT32 || !number.is_number_integer()) return false;
    const auto whole = number.get<std::int64_t>();
    if (whole < std::numeric_limits<std::int32_t>::min() || whole > std::numeric_limits<std::int32_t>::max())
        return false;
    return bson_append_int32(doc, key.data(), length, static_cast<std::int32_t>(whole));
}

// Finds a direct member of a stored document or array by its whole name; for an array the name is
// the index as text. The first of several equal names wins, and a parent that is neither kind
// gives "not found". The iterator points into the parent's bytes, so the stored document must
// outlive the result.
FoundField child_named(const bson_iter_t& parent, std::string_view key) {
    FoundField child;
    if (!bson_iter_recurse(&parent, &child.iter)) return child;
    while (bson_iter_next(&child.iter)) {
        if (std::string_view(bson_iter_key(&child.iter), bson_iter_key_len(&child.iter)) == key) {
            child.found = true;
            break;
        }
    }
    return child;
}

}  // namespace

std::string like_to_regex(std::string_view pattern) {
    // The backslash is in this set, so in a pattern it stands for itself and does not escape % or
    // _. For example "a.b_%" becomes "^a\.b..*$".
    static constexpr std::string_view kSpecial = "$()*+.?[\\]^{|}";
    std::string regex = "^";
    for (char ch : pattern) {
        if (ch == '%') {
            regex += ".*";
        } else if (ch == '_') {
            regex += '.';
        } else {
            // Testing byte by byte is enough for UTF-8 text: the special characters are ASCII, and
            // no byte of a multi-byte character equals one of them.
            if (kSpecial.find(ch) != std::string_view::npos) regex += '\\';
            regex += ch;
        }
    }
    regex += '$';
    return regex;
}

Document build_filter(const std::vector<FilterCondition>& filters) {
    // The outer list is joined by OR, each inner list by AND. Filters a, "and" b, "or" c give [[a,
    // b], [c]], which becomes {"$or": [{"$and": [a, b]}, c]}.
    std::vector<std::vector<Document>> alternatives;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const FilterCondition& filter = filters[i];
        if (filter.column.empty()) throw AppError::invalid_input("Filter column name is empty");
        // A leading "$" would make the column a query operator ($where runs
        // server-side JavaScript).
        if (filter.column.front() == '$')
            throw AppError::invalid_input("Filter column name cannot begin with \"$\": " + filter.column);
        // BSON keys end at a NUL byte, so a name holding one cannot be written whole.
        if (filter.column.find('\0') != std::string::npos)
            throw AppError::invalid_input("Filter column name contains a NUL byte");
        const FilterOp op = sql::parse_filter_op(filter.op);
        // The first filter opens a group whatever its logic says, which is why back() below has an
        // element.
        if (i == 0 || says_or(filter.logic)) alternatives.emplace_back();
        alternatives.back().push_back(condition_for(filter, op));
    }
    // An empty filter document matches every document, which is what a page without filters shows.
    if (alternatives.empty()) return Document();
    if (alternatives.size() == 1) return all_of(std::move(alternatives.front()));
    Document any;
    bson_t list;
    bson_append_array_begin(any.get(), "$or", -1, &list);
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        // The group is copied into the list by the append, so it may go out of scope after each
        // turn.
        Document group = all_of(std::move(alternatives[i]));
        bson_append_document(&list, std::to_string(i).c_str(), -1, group.get());
    }
    bson_append_array_end(any.get(), &list);
    return any;
}

std::vector<ColumnInfo> docs_to_columns(const std::vector<Document>& page) {
    SeenFields seen;
    each_field(page, [&](std::string name, bson_type_t type) {
        const std::string_view type_name = bson_type_name(type);
        auto found = seen.types.find(name);
        if (found == seen.types.end()) {
            // The name is copied here and moved on the next line; the other order would store an
            // emptied name.
            seen.order.push_back(name);
            seen.types.emplace(std::move(name), type_name);
        } else if (found->second == "Null" && type != BSON_TYPE_NULL) {
            // Only a type of "Null" gives way. A field seen as null, then Int32, then text is
            // shown as Int32.
            found->second = type_name;
        }
    });
    std::vector<ColumnInfo> columns;
    columns.reserve(seen.order.size());
    for (std::string& name : seen.order) {
        // The type is looked up before the name is moved away. The reference stays good because
        // the map holds its own copy of the key.
        const std::string& type = seen.types.at(name);
        columns.push_back(inferred_column(std::move(name), type));
    }
    return columns;
}

std::vector<ColumnInfo> sample_columns(const std::vector<Document>& sample) {
    SeenFields seen;
    each_field(sample, [&](std::string name, bson_type_t type) {
        // Unlike docs_to_columns, a later type never replaces the first one here, even when that
        // was null.
        if (seen.types.contains(name)) return;
        seen.order.push_back(name);
        seen.types.emplace(std::move(name), bson_type_name(type));
    });
    std::sort(seen.order.begin(), seen.order.end(), [](const std::string& a, const std::string& b) {
        // Decides only when exactly one side is "_id"; otherwise byte order applies, which keeps
        // the comparison a consistent ordering for std::sort.
        if ((a == "_id") != (b == "_id")) return a == "_id";
        return a < b;  // std::string compares bytes as unsigned char
    });
    std::vector<ColumnInfo> columns;
    for (std::string& name : seen.order) {
        const std::string type = seen.types.at(name);
        columns.push_back(inferred_column(std::move(name), type));
    }
    return columns;
}

std::string mongo_docs_to_rows(const std::vector<Document>& page, const std::vector<ColumnInfo>& columns) {
    // The keys are views into the column names, so `columns` must stay unchanged while the map is
    // used.
    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < columns.size(); ++i) position.emplace(columns[i].name, i);
    // The _id goes as the page sends it back in a key: exactly.
    const auto id_at = position.find("_id");
    // Without an _id column this becomes columns.size(), an index the cell loop never reaches.
    const std::size_t id_column = id_at == position.end() ? columns.size() : id_at->second;
    const Json absent = Json{{"$undefined", true}};
    results::RowsWriter writer;
    // Holds one slot per column and is reused for each document. Filling it in one pass over the
    // document avoids a search of the document for each column.
    std::vector<FoundField> cells(columns.size());
    for (const Document& doc : page) {
        // Without this reset, a field missing from this document would show the previous
        // document's value.
        std::fill(cells.begin(), cells.end(), FoundField{});
        bson_iter_t iter;
        if (bson_iter_init(&iter, doc.get())) {
            while (bson_iter_next(&iter)) {
                const auto found = position.find(std::string_view(bson_iter_key(&iter), bson_iter_key_len(&iter)));
                // Fields outside the columns are dropped, and of duplicate names the first is
                // kept, as in child_named. The copied iterator stays usable while `doc` lives.
                if (found != position.end() && !cells[found->second]) cells[found->second] = {true, iter};
            }
        }
        writer.begin_row();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const FoundField& cell = cells[i];
            if (!cell) {
                // Absent is kept apart from null, which is written as a real null below. This is
                // the form is_absent_marker recognises, so an edit that sends the row back does
                // not create the field.
                writer.value(absent);
                continue;
            }
            if (i == id_column) {
                writer.value(bson_to_exact_json(cell.iter));
                continue;
            }
            switch (bson_iter_type(&cell.iter)) {
                case BSON_TYPE_UTF8: {
                    std::uint32_t length = 0;
                    const char* text = bson_iter_utf8(&cell.iter, &length);
                    // The explicit length keeps text with embedded NUL bytes whole.
                    writer.text({text, length});
                    break;
                }
                case BSON_TYPE_INT32: writer.integer(bson_iter_int32(&cell.iter)); break;
                case BSON_TYPE_INT64: writer.integer(bson_iter_int64(&cell.iter)); break;
                case BSON_TYPE_DOUBLE: writer.number(bson_iter_double(&cell.iter)); break;
                case BSON_TYPE_BOOL: writer.boolean(bson_iter_bool(&cell.iter)); break;
                case BSON_TYPE_NULL: writer.null(); break;
                default: writer.value(bson_to_json(cell.iter)); break;
            }
        }
        writer.end_row();
    }
    return writer.take();
}

// A key names values, never conditions: each field is matched with $eq, so
// a stored regular expression is compared as a value, not run as a pattern,
// and append_exact_json refuses a member anywhere whose name begins with "$"
// ("$gt", "$in", "$where" ...) unless it is a typed value. A text is matched
// as the text it is: an ObjectId comes as its {"$oid": ...} form.
Document build_pk_filter(const Json& primary_key) {
    if (!primary_key.is_object()) throw AppError::invalid_input("Expected JSON object for primary key");
    // An empty filter would match any document, so an update or delete could reach one the user
    // did not choose.
    if (primary_key.empty()) throw AppError::invalid_input("Primary key filter is empty");
    // The depth is checked before the value is converted below.
    check_depth(primary_key);
    Document filter;
    for (const auto& [name, value] : primary_key.items()) {
        if (!name.empty() && name.front() == '$')
            throw AppError::invalid_input("Primary key field names cannot begin with \"$\": " + name);
        bson_t condition;
        bson_append_document_begin(filter.get(), name.data(), checked_key_length(name), &condition);
        // The key {"_id": 7} becomes {"_id": {"$eq": 7}}; several fields must all match.
        append_exact_json(&condition, "$eq", value);
        bson_append_document_end(filter.get(), &condition);
    }
    return filter;
}

bool is_absent_marker(const Json& value) {
    // Only the exact one-member object counts: {"$undefined": false}, or the marker with a second
    // member, is ordinary data. contains() comes before the lookup because [] on a const object
    // requires the member to exist.
    return value.is_object() && value.size() == 1 && value.contains("$undefined") && value["$undefined"] == true;
}

// Walks the incoming JSON and the stored value together, calling itself for each member, with
// `stored` null where the stored side has no counterpart. Each call appends one value under `key`.
void append_keeping_stored(bson_t* doc, std::string_view key, const Json& incoming, const bson_iter_t* stored) {
    if (!stored) return append_value_json(doc, key, incoming);
    // This comes before the type checks so that an unchanged value of any type, or a whole
    // unchanged subtree, is copied as its stored BSON.
    if (bson_to_json(*stored) == incoming) return append_iter(doc, key, *stored);
    const bson_type_t type = bson_iter_type(stored);
    // The loop follows the incoming members: their order is the one written, and a stored member
    // the incoming document leaves out is dropped. With {a: 1, b: 2} stored, {b: 3} writes just b.
    if (type == BSON_TYPE_DOCUMENT && is_document_json(incoming)) {
        bson_t child;
        bson_append_document_begin(doc, key.data(), static_cast<int>(key.size()), &child);
        for (const auto& [name, value] : incoming.items()) {
            const auto part = child_named(*stored, name);
            // A stored field of that name is the user's to edit; a new one
            // is a typed form gone wrong.
            if (!part && !name.empty() && name.front() == '$') refuse_dollar_member(name);
            append_keeping_stored(&child, name, value, part.get());
        }
        bson_append_document_end(doc, &child);
        return;
    }
    // Elements are paired by position, not by value. With [10, 20] stored and [20] incoming, 20 is
    // compared with the stored 10 and written as a changed number of that element's type.
    if (type == BSON_TYPE_ARRAY && incoming.is_array()) {
        bson_t child;
        bson_append_array_begin(doc, key.data(), static_cast<int>(key.size()), &child);
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            const std::string index = std::to_string(i);
            const auto part = child_named(*stored, index);
            append_keeping_stored(&child, index, incoming[i], part.get());
        }
        bson_append_array_end(doc, &child);
        return;
    }
    // A changed number keeps the stored width when it fits it.
    if (incoming.is_number() && key.find('\0') == std::string_view::npos &&
        append_number_as_stored_type(doc, key, incoming, *stored))
        return;
    // Reached when the kind of value changed, such as text over a document, or when the number did
    // not fit the stored type. The new value then takes the type its own JSON form gives.
    append_value_json(doc, key, incoming);
}

void append_edited_cell(bson_t* doc, std::string_view key, const Json& incoming, const bson_iter_t* stored) {
    // Text is read as the stored type only at this top level. Strings inside an edited document or
    // array go through append_keeping_stored, where they remain strings. Text for a field with no
    // stored value also takes that path.
    if (stored && incoming.is_string())
        return append_text_as_stored(doc, key, incoming.get_ref<const std::string&>(), *stored);
    append_keeping_stored(doc, key, incoming, stored);
}

}  // namespace ostrel_lib::db::mongo
