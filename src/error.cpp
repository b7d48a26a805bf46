// AppError's display text, and its vtable kept in this one object.
#include "error.hpp"

namespace ostrel_lib {
namespace {
const char* prefix_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Database: return "Database error: ";
        case ErrorKind::ConnectionNotFound: return "Connection not found: ";
        case ErrorKind::InvalidInput: return "Invalid input: ";
    }
    return "";
}
}  // namespace

AppError::AppError(ErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)), display_(prefix_of(kind) + message_) {}

AppError AppError::database(std::string message) { return {ErrorKind::Database, std::move(message)}; }
AppError AppError::connection_not_found(std::string id) { return {ErrorKind::ConnectionNotFound, std::move(id)}; }
AppError AppError::invalid_input(std::string message) { return {ErrorKind::InvalidInput, std::move(message)}; }

const char* AppError::what() const noexcept { return display_.c_str(); }

}  // namespace ostrel_lib
