#pragma once
// The byte level of TDS: little-endian readers and writers, UTF-16 text, and
// the client's error texts. Everything that reads from the server goes
// through a `Source`, so the same parsers run on a live connection, on a
// test's bytes and under the fuzzer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel_lib::db::sqlserver::tds {

// Why a client failed; decides whether the connection may be used again.
enum class ErrorKind : std::uint8_t { Server, Io, Timeout, Protocol, Tls, Encoding, Redirect };

// A failure of the client with the text users see. Server errors leave the
// connection usable; every other kind leaves it out of step or gone.
class TdsError : public std::runtime_error {
public:
    TdsError(ErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }
    bool breaks_connection() const noexcept { return kind_ != ErrorKind::Server; }

    static TdsError io(std::string_view detail);
    // The server sent nothing before the request's deadline.
    static TdsError timeout(std::string_view detail);
    static TdsError protocol(std::string_view detail);
    static TdsError tls(std::string_view detail);
    static TdsError encoding(std::string_view detail);

private:
    ErrorKind kind_;
};

// Bytes as they arrive; each read either fills what was asked or throws.
class Source {
public:
    virtual ~Source() = default;
    virtual void read(std::uint8_t* out, std::size_t count) = 0;

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::uint16_t u16_be();
    void skip(std::size_t count);
    // Grows with the data actually read, so a length claimed by a malformed
    // reply cannot make us reserve memory it never sends.
    std::string bytes(std::size_t count);
    // Texts prefixed by their length in UTF-16 units: one byte, or two.
    std::string b_varchar();
    std::string us_varchar();
};

// A response held in memory (tests, the fuzzer, the pre-login reply).
class BufferSource : public Source {
public:
    explicit BufferSource(std::span<const std::uint8_t> data) : data_(data) {}
    explicit BufferSource(std::string_view data)
        : data_(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()) {}
    void read(std::uint8_t* out, std::size_t count) override;
    std::size_t remaining() const { return data_.size() - pos_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

class Writer {
public:
    void u8(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void u16_be(std::uint16_t value);
    void raw(std::string_view bytes) { out_.append(bytes); }
    void utf16(std::string_view utf8) { out_.append(to_utf16(utf8)); }
    void b_varchar(std::string_view utf8);
    void us_varchar(std::string_view utf8);
    void put_u16_at(std::size_t pos, std::uint16_t value);
    void put_u32_at(std::size_t pos, std::uint32_t value);
    std::size_t size() const { return out_.size(); }
    std::string& bytes() { return out_; }

    // UTF-16LE of UTF-8 text; malformed UTF-8 becomes U+FFFD.
    static std::string to_utf16(std::string_view utf8);

private:
    std::string out_;
};

// UTF-8 of UTF-16LE bytes; a lone surrogate or an odd last byte becomes U+FFFD
// rather than failing the whole result.
std::string from_utf16(std::string_view utf16le);

// Number of UTF-16 units of UTF-8 text.
std::size_t utf16_units(std::string_view utf8);

}  // namespace ostrel_lib::db::sqlserver::tds
