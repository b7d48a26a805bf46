#pragma once
// The "sqlite:{path}?{options}" connection text: its path and its few options,
// turned into what sqlite3_open_v2 needs. The path is a plain file name with
// percent escapes, never a URI of its own, so a "file:" prefix or a "?" that
// the user meant literally cannot change what is opened.
#include <string>
#include <string_view>

namespace ostrel_lib::db::sqlite {

struct OpenTarget {
    // ":memory:", an empty path or mode=memory: one database held in memory.
    bool in_memory = false;
    // A "file:" URI naming the decoded path, with the options SQLite reads
    // from URIs (vfs, cache, immutable, nolock, psow). Empty for memory.
    std::string uri;
    // mode=ro opens read-only; otherwise the file is created when missing.
    bool read_only = false;
};

// Throws AppError::database with the parser's own message when the text is
// refused (an unknown option, a bad option value, a NUL in the path).
OpenTarget parse_connection_text(std::string_view text);

}  // namespace ostrel_lib::db::sqlite
