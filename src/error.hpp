#pragma once
// The one error every layer below the shell throws, and the three kinds
// whose prefixes open its display text.
#include <exception>
#include <string>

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

}  // namespace ostrel_lib
