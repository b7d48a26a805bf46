#pragma once
// The one error every layer below the shell throws, and the three kinds
// whose prefixes open its display text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "json.hpp"

namespace ostrel_lib {

enum class ErrorKind { Database, ConnectionNotFound, InvalidInput };

// The one error type of the command road. Drivers and helpers throw it; the
// command road catches it and replies with its display text.
class AppError : public std::exception {
public:
    AppError(ErrorKind kind, std::string message);

    static AppError database(std::string message);
    static AppError connection_not_found(std::string id);
    static AppError invalid_input(std::string message);

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    // "Database error: {}", "Connection not found: {}" or "Invalid input: {}".
    const std::string& display() const noexcept { return display_; }
    // Defined in error.cpp, so the type's vtable and type information live
    // in that one object rather than in every one that throws or catches it.
    const char* what() const noexcept override;
    // A single JSON string holding the display text.
    Json to_json() const { return Json(display_); }

private:
    ErrorKind kind_;
    std::string message_;
    std::string display_;
};

// A server's error text may run to megabytes, all of it held again at each
// step to the page. The user is shown its first kErrorTextBound bytes, cut
// between characters, then a note of how many bytes were left out.
inline constexpr std::size_t kErrorTextBound = std::size_t{64} * 1024;

// Gathers an error text piece by piece, holding no more than the bound of
// it, so a reader can pass on a text of any length as it arrives.
class BoundedErrorText {
public:
    void append(std::string_view piece);
    // What the user is shown: the whole text when it fits the bound, else
    // its cut start and "… (N more bytes not shown)".
    std::string take() &&;

private:
    // The bound's bytes and the one after them, which tells whether the cut
    // falls inside a character.
    std::string kept_;
    std::uint64_t total_ = 0;
};

std::string bounded_error_text(std::string_view text);

}  // namespace ostrel_lib
