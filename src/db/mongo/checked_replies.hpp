#pragma once
// The reading side of the driver's stream: each wire message a server sends
// is read whole from the stream beneath (the socket, or TLS over it) and
// checked (wire_check) before libmongoc is handed its first byte, so a
// malformed reply fails the read instead of reaching libmongoc's parser.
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
    bool refused() const { return refused_; }
    // The last read found the message incomplete and may be tried again.
    bool should_retry() const { return incomplete_; }

private:
    // Reads on with the message under way: nothing once it is whole and
    // checked, else what readv answers.
    std::optional<ssize_t> fill(mongoc_stream_t* inner, bool may_wait, std::int32_t timeout_msec);
    // Copies what is left of the checked message into `iov` from `delivered` on.
    std::size_t hand_out(mongoc_iovec_t* iov, std::size_t count, std::size_t delivered);

    std::vector<std::uint8_t> message_;
    std::size_t received_ = 0;
    std::size_t handed_ = 0;
    bool checked_ = false;
    bool refused_ = false;
    bool incomplete_ = false;
};

}  // namespace ostrel_lib::db::mongo
