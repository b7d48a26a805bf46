#pragma once
// Reads replies of either protocol version from a byte source. Sizes are
// checked against limits before anything is allocated, and nesting is capped,
// so a hostile or broken peer can neither exhaust memory nor the stack.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "db/redis/resp/value.hpp"

namespace ostrel_lib::db::redis::resp {

struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A reply that passed its byte budget (see Reader::limit_reply_bytes).
struct ReplyTooLarge : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What each element of a reply holds in memory once read, before its text:
// its own record, and the least JSON text it is shown as.
inline constexpr std::uint64_t kElementBytes = sizeof(Value) + 8;

struct Limits {
    std::int64_t max_bulk_bytes = 512ll * 1024 * 1024;
    std::int64_t max_elements = 1ll << 32;
    int max_depth = 64;
    // What one reply may hold in memory while it is read and shown: each
    // element's record (kElementBytes), each text twice (as read, and as the
    // JSON text it is shown as), and the JSON text of each number.
    std::uint64_t max_reply_bytes = std::numeric_limits<std::uint64_t>::max();
};

class Reader {
public:
    // Fills up to `size` bytes and answers how many; 0 means the peer closed.
    // It may throw its own error, which passes through unchanged.
    using Source = std::function<std::size_t(char* into, std::size_t size)>;

    explicit Reader(Source source, Limits limits = {}) : source_(std::move(source)), limits_(limits) {}

    // One whole reply; throws ProtocolError on malformed bytes or a closed
    // peer, and ReplyTooLarge as soon as the reply passes its budget, before
    // the text that would pass it is read.
    Value read();
    void limit_reply_bytes(std::uint64_t bytes) { limits_.max_reply_bytes = bytes; }

private:
    Value read_value(int depth);
    Value read_aggregate(Kind kind, std::int64_t count, int depth);
    std::string read_line();
    // An error's text may pass any line limit and the reply's budget: it is
    // read to its end, and only what the user is shown of it is kept.
    std::string read_error_line();
    std::string read_error_blob(std::size_t size);
    std::string read_exact(std::size_t size);
    void expect_crlf();
    char next_byte();
    void fill();
    std::int64_t length_of(const std::string& line, std::int64_t limit, const char* what);
    // Counts `bytes` more of the reply against its budget.
    void charge(std::uint64_t bytes);
    // A text of `bytes`: held as read and again as its JSON text.
    void charge_text(std::uint64_t bytes);
    bool budgeted() const { return limits_.max_reply_bytes != std::numeric_limits<std::uint64_t>::max(); }

    Source source_;
    Limits limits_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::uint64_t reply_bytes_ = 0;
};

// Reads a whole reply from bytes in memory (tests and the fuzz target).
Value read_from(std::string_view bytes, Limits limits = {});

}  // namespace ostrel_lib::db::redis::resp
