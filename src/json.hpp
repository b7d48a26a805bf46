#pragma once
// One JSON type for the whole program: objects keep the order of their keys,
// which the records, row data and primary keys all rely on.
#include <nlohmann/json.hpp>

namespace ostrel_lib {
using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 coming from a database is replaced rather
// than aborting the reply.
inline std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace ostrel_lib
