// AppError's display text, and its vtable kept in this one object.
#include "error.hpp"

#include <algorithm>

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

namespace {
// Where a text longer than `bound` is cut: before the character that byte
// `bound` belongs to, so no UTF-8 sequence is split. Bytes that are no
// UTF-8 are cut at the bound itself.
std::size_t cut_point(std::string_view text, std::size_t bound) {
    for (std::size_t back = 0; back < 4 && back <= bound; ++back) {
        const auto c = static_cast<unsigned char>(text[bound - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return bound - back + length > bound ? bound - back : bound;
    }
    return bound;
}
}  // namespace

void BoundedErrorText::append(std::string_view piece) {
    total_ += piece.size();
    const std::size_t room = kErrorTextBound + 1 - std::min(kept_.size(), kErrorTextBound + 1);
    kept_.append(piece.substr(0, room));
}

std::string BoundedErrorText::take() && {
    if (total_ <= kErrorTextBound) return std::move(kept_);
    const std::size_t cut = cut_point(kept_, kErrorTextBound);
    kept_.resize(cut);
    kept_ += "\u2026 (" + std::to_string(total_ - cut) + " more bytes not shown)";
    return std::move(kept_);
}

std::string bounded_error_text(std::string_view text) {
    BoundedErrorText bounded;
    bounded.append(text);
    return std::move(bounded).take();
}

}  // namespace ostrel_lib
