// Replies read whole and checked before libmongoc reads them.
#include "db/mongo/checked_replies.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/mongo/wire_check.hpp"

namespace ostrel_lib::db::mongo {

namespace {

constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kLargeRequestBytes = 1 << 16;

bool changes_data(const std::optional<std::string>& command) {
    return command &&
           (*command == "insert" || *command == "update" || *command == "delete" || *command == "findAndModify");
}

}  // namespace

ssize_t CheckedReplies::writev(mongoc_stream_t* inner, mongoc_iovec_t* iov, std::size_t count,
                               std::int32_t timeout_msec) {
    if (refused_) {
        errno = EPIPE;
        return -1;
    }
    const ssize_t wrote = mongoc_stream_writev(inner, iov, count, timeout_msec);
    if (wrote > 0) note_written(iov, count, static_cast<std::size_t>(wrote));
    return wrote;
}

void CheckedReplies::note_written(const mongoc_iovec_t* iov, std::size_t count, std::size_t written) {
    for (std::size_t at = 0; at < count && written > 0; ++at) {
        const std::size_t length = std::min(iov[at].iov_len, written);
        const auto* bytes = static_cast<const std::uint8_t*>(iov[at].iov_base);
        request_.insert(request_.end(), bytes, bytes + length);
        written -= length;
    }
    // libmongoc writes one request at a time, whole or in parts.
    while (request_.size() >= kLengthBytes) {
        const std::int64_t declared = declared_length(request_.data());
        if (length_fault(declared)) {
            request_.clear();
            return;
        }
        const auto length = static_cast<std::size_t>(declared);
        if (request_.size() < length) return;
        if (changes_data(request_command(std::span(request_).first(length)))) write_unanswered_ = true;
        request_.erase(request_.begin(), request_.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // A large insert's room is not kept for the small requests after it.
    if (request_.empty() && request_.capacity() > kLargeRequestBytes) std::vector<std::uint8_t>().swap(request_);
}

ssize_t CheckedReplies::readv(mongoc_stream_t* inner, mongoc_iovec_t* iov, std::size_t count, std::size_t min_bytes,
                              std::int32_t timeout_msec) {
    incomplete_ = false;
    if (refused_) {
        errno = EPROTO;
        return -1;
    }
    std::size_t wanted = 0;
    for (std::size_t at = 0; at < count; ++at) wanted += iov[at].iov_len;
    std::size_t delivered = 0;
    while (delivered < wanted) {
        if (!checked_) {
            // The next message is read only when the caller still needs bytes.
            if (delivered > 0 && delivered >= min_bytes) break;
            if (const auto answer = fill(inner, min_bytes > 0, timeout_msec))
                return delivered > 0 ? static_cast<ssize_t>(delivered) : *answer;
        }
        delivered += hand_out(iov, count, delivered);
        if (handed_ == message_.size()) {
            // A large reply's room is not kept for the small ones after it.
            std::vector<std::uint8_t>().swap(message_);
            received_ = handed_ = 0;
            checked_ = false;
        }
    }
    return static_cast<ssize_t>(delivered);
}

std::optional<ssize_t> CheckedReplies::fill(mongoc_stream_t* inner, bool may_wait, std::int32_t timeout_msec) {
    const auto refuse = [this] {
        refused_ = true;
        std::vector<std::uint8_t>().swap(message_);
        errno = EPROTO;
        return ssize_t{-1};
    };
    const auto incomplete = [this] {
        incomplete_ = true;
        errno = EAGAIN;
        return ssize_t{-1};
    };
    if (message_.empty()) message_.resize(kLengthBytes);
    while (received_ < message_.size()) {
        const std::size_t need = message_.size() - received_;
        const ssize_t got =
            mongoc_stream_read(inner, message_.data() + received_, need, may_wait ? need : 0, timeout_msec);
        if (got <= 0) {
            // Part of the message is here already: the caller must come back for the rest.
            if (!may_wait && received_ > 0 && mongoc_stream_should_retry(inner)) return incomplete();
            return got;
        }
        received_ += static_cast<std::size_t>(got);
        if (received_ == kLengthBytes && message_.size() == kLengthBytes) {
            const std::int64_t declared = declared_length(message_.data());
            if (length_fault(declared)) return refuse();
            message_.resize(static_cast<std::size_t>(declared));
            continue;
        }
        if (static_cast<std::size_t>(got) < need) return may_wait ? ssize_t{-1} : incomplete();
    }
    if (reply_fault(message_)) return refuse();
    checked_ = true;
    write_unanswered_ = false;
    return std::nullopt;
}

std::size_t CheckedReplies::hand_out(mongoc_iovec_t* iov, std::size_t count, std::size_t delivered) {
    std::size_t copied = 0;
    std::size_t skip = delivered;
    for (std::size_t at = 0; at < count && handed_ < message_.size(); ++at) {
        if (skip >= iov[at].iov_len) {
            skip -= iov[at].iov_len;
            continue;
        }
        const std::size_t length = std::min(iov[at].iov_len - skip, message_.size() - handed_);
        std::memcpy(static_cast<std::uint8_t*>(iov[at].iov_base) + skip, message_.data() + handed_, length);
        handed_ += length;
        copied += length;
        skip = 0;
    }
    return copied;
}

}  // namespace ostrel_lib::db::mongo
