#pragma once
// JSON text of a value that may hold exact numbers (json.hpp), for the drivers
// that bind a document as text.
#include <string>

#include "json.hpp"

namespace ostrel_lib {

// Compact JSON text as dump_json writes it, exact numbers as their tokens.
std::string exact_json_text(const Json& value);

}  // namespace ostrel_lib
