#pragma once
// Export of a text the page composed to a path the user chose in the save
// dialog. The checks keep the page from reaching outside an ordinary export
// file; the write goes through a temporary file so the target is either left
// as it was or replaced whole.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel_lib::commands::file {

inline constexpr std::size_t MAX_FILE_CONTENT_BYTES = 268435456;
inline constexpr std::array<std::string_view, 6> ALLOWED_FILE_EXTENSIONS = {"csv", "json", "sql", "txt", "md", "log"};

// An input/output failure of write_atomic. The text is what the user reads
// behind "Failed to write file: ", e.g. "Is a directory (os error 21)".
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the bytes to `path` through ".{name}.tmp" beside it, synced before
// and after the rename; `mode` is the new file's (before the umask). Throws
// WriteError.
void write_atomic(std::string_view path, std::string_view bytes, unsigned mode = 0666);

// Runs the export checks in their fixed order, then write_atomic. Every
// failure is thrown as AppError::invalid_input.
void write_checked(std::string_view path, std::string_view content);

}  // namespace ostrel_lib::commands::file
