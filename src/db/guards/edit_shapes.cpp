// The shape refusals of a row edit, made before any statement is built, so
// every SQL driver refuses a malformed edit in the same words.
#include "db/guards/edit_shapes.hpp"

#include "error.hpp"

namespace ostrel_lib::db::guards {

void check_insert_shape(const Json& data) {
    if (!data.is_object()) throw AppError::invalid_input("Expected JSON object");
    if (data.empty()) throw AppError::invalid_input("INSERT requires at least one column");
}

void check_update_shape(const Json& primary_key, const Json& data, bool apart) {
    if (!primary_key.is_object()) throw AppError::invalid_input("Expected JSON object for primary key");
    if (!data.is_object()) throw AppError::invalid_input("Expected JSON object for data");
    if (apart) {
        if (data.empty()) throw AppError::invalid_input("UPDATE requires at least one column");
        if (primary_key.empty()) throw AppError::invalid_input("UPDATE requires a primary key filter");
    } else if (data.empty() || primary_key.empty()) {
        throw AppError::invalid_input("UPDATE requires at least one column and a primary key");
    }
}

void check_delete_shape(const Json& primary_key) {
    if (!primary_key.is_object()) throw AppError::invalid_input("Expected JSON object for primary key");
    if (primary_key.empty()) throw AppError::invalid_input("DELETE requires a primary key filter");
}

}  // namespace ostrel_lib::db::guards
