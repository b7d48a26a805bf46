#pragma once
// Reads replies of either protocol version from a byte source. Sizes are
// checked against limits before anything is allocated, and nesting is capped,
// so a hostile or broken peer can neither exhaust memory nor the stack.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "db/redis/resp/value.hpp"

namespace ostrel_lib::db::redis::resp {

struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Limits {
    std::int64_t max_bulk_bytes = 512ll * 1024 * 1024;
    std::int64_t max_elements = 1ll << 32;
    int max_depth = 64;
};

class Reader {
public:
    // Fills up to `size` bytes and answers how many; 0 means the peer closed.
    // It may throw its own error, which passes through unchanged.
    using Source = std::function<std::size_t(char* into, std::size_t size)>;

    explicit Reader(Source source, Limits limits = {}) : source_(std::move(source)), limits_(limits) {}

    // One whole reply; throws ProtocolError on malformed bytes or a closed peer.
    Value read();

private:
    Value read_value(int depth);
    Value read_aggregate(Kind kind, std::int64_t count, int depth);
    std::string read_line();
    std::string read_exact(std::size_t size);
    void expect_crlf();
    char next_byte();
    void fill();
    std::int64_t length_of(const std::string& line, std::int64_t limit, const char* what);

    Source source_;
    Limits limits_;
    std::string buffer_;
    std::size_t pos_ = 0;
};

// Reads a whole reply from bytes in memory (tests and the fuzz target).
Value read_from(std::string_view bytes, Limits limits = {});

}  // namespace ostrel_lib::db::redis::resp
