#pragma once
// Export of a text the page composed to a path the user chose in the save
// dialog. The checks keep the page from reaching outside an ordinary export
// file; the write goes through a temporary file so the target is either left
// as it was or replaced whole.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel_lib::commands::file {

inline constexpr std::size_t MAX_FILE_CONTENT_BYTES = 268435456;
inline constexpr std::array<std::string_view, 6> ALLOWED_FILE_EXTENSIONS = {"csv", "json", "sql", "txt", "md", "log"};

// Runs the export checks in their fixed order, then writes the file through
// durable_file::write_atomic. Every failure is thrown as
// AppError::invalid_input.
void write_checked(std::string_view path, std::string_view content);

}  // namespace ostrel_lib::commands::file
