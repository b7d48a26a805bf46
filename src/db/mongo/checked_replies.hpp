#pragma once
// The reading side of the driver's stream: each wire message a server sends
// is read whole from the stream beneath (the socket, or TLS over it) and
// checked (wire_check) before libmongoc is handed its first byte, so a
// malformed reply fails the read instead of reaching libmongoc's parser.
// On the writing side it notes when a request that changes data has gone
// out whole, so that a lost answer to it can say the outcome is not known.
#include <mongoc/mongoc.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel_lib::db::mongo {

class CheckedReplies {
public:
    // As mongoc_stream_readv on `inner`: at least `min_bytes` within
    // `timeout_msec`, or what there is without waiting when `min_bytes` is 0.
    // Reads no further from `inner` than the message under way, since
    // libmongoc polls the socket beneath to know when a reply is there. Gives
    // -1 with errno set when `inner` fails, when a message is malformed
    // (refused() is then true for good), and when a read that may not wait
    // finds the message still incomplete (should_retry() is then true).
    ssize_t readv(mongoc_stream_t* inner, mongoc_iovec_t* iov, std::size_t count, std::size_t min_bytes,
                  std::int32_t timeout_msec);
    // As mongoc_stream_writev on `inner`, failing with EPIPE once a reply
    // was refused.
    ssize_t writev(mongoc_stream_t* inner, mongoc_iovec_t* iov, std::size_t count, std::int32_t timeout_msec);
    bool refused() const { return refused_; }
    // The last read found the message incomplete and may be tried again.
    bool should_retry() const { return incomplete_; }
    // As the stream's check_closed and should_retry over `inner`.
    bool closed(mongoc_stream_t* inner) const { return refused_ || mongoc_stream_check_closed(inner); }
    bool retry(mongoc_stream_t* inner) const { return !refused_ && (incomplete_ || mongoc_stream_should_retry(inner)); }
    // True from the moment a write command (insert, update, delete,
    // findAndModify) has been written whole until a reply has been read
    // whole and checked: the server may have carried it out, and its answer
    // is not in.
    bool write_unanswered() const { return write_unanswered_; }

private:
    // Reads on with the message under way: nothing once it is whole and
    // checked, else what readv answers.
    std::optional<ssize_t> fill(mongoc_stream_t* inner, bool may_wait, std::int32_t timeout_msec);
    // Copies what is left of the checked message into `iov` from `delivered` on.
    std::size_t hand_out(mongoc_iovec_t* iov, std::size_t count, std::size_t delivered);

    // Takes note of `written` bytes of the requests in `iov`.
    void note_written(const mongoc_iovec_t* iov, std::size_t count, std::size_t written);

    std::vector<std::uint8_t> message_;
    // The request being written, until it is whole.
    std::vector<std::uint8_t> request_;
    bool write_unanswered_ = false;
    std::size_t received_ = 0;
    std::size_t handed_ = 0;
    bool checked_ = false;
    bool refused_ = false;
    bool incomplete_ = false;
};

}  // namespace ostrel_lib::db::mongo
