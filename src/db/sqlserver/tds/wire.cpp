// Little-endian readers and writers, UTF-16 text and the client's error texts:
// the byte level every TDS parser stands on.
#include "db/sqlserver/tds/wire.hpp"

#include <algorithm>
#include <cstring>

#include "db/text/text.hpp"

namespace ostrel_lib::db::sqlserver::tds {

TdsError TdsError::io(std::string_view detail) {
    return TdsError(ErrorKind::Io, "An error occured during the attempt of performing I/O: " + std::string(detail));
}
// The prefix is the same as that of io(), so the kind is what tells a timeout from another I/O
// failure, not the wording.
TdsError TdsError::timeout(std::string_view detail) {
    return TdsError(ErrorKind::Timeout,
                    "An error occured during the attempt of performing I/O: " + std::string(detail));
}
TdsError TdsError::protocol(std::string_view detail) {
    return TdsError(ErrorKind::Protocol, "Protocol error: " + std::string(detail));
}
TdsError TdsError::tls(std::string_view detail) {
    return TdsError(ErrorKind::Tls, "Error forming TLS connection: " + std::string(detail));
}
TdsError TdsError::encoding(std::string_view detail) {
    return TdsError(ErrorKind::Encoding, "Encoding error: " + std::string(detail));
}

std::uint8_t Source::u8() {
    std::uint8_t b;
    read(&b, 1);
    return b;
}
std::uint16_t Source::u16() {
    std::uint8_t b[2];
    read(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint16_t Source::u16_be() {
    std::uint8_t b[2];
    read(b, 2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
std::uint32_t Source::u32() {
    std::uint8_t b[4];
    read(b, 4);
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
std::uint64_t Source::u64() {
    // The halves are read in separate statements because the operands of a single expression may
    // be evaluated in either order, and the low half comes first in the stream.
    const std::uint64_t low = u32();
    const std::uint64_t high = u32();
    return low | (high << 32);
}

// Passes over bytes by reading them into a scratch buffer, so memory stays fixed for any count:
// 10000 bytes go as 4096, 4096 and 1808.
void Source::skip(std::size_t count) {
    std::uint8_t scratch[4096];
    while (count > 0) {
        const std::size_t step = std::min(count, sizeof scratch);
        read(scratch, step);
        count -= step;
    }
}

// The result grows by at most 64 KiB before each read, so a huge count in a malformed stream is
// not allocated up front; a read that throws ends the growth. A count of 150000 takes steps of
// 65536, 65536 and 18928.
std::string Source::bytes(std::size_t count) {
    std::string out;
    constexpr std::size_t kStep = std::size_t{64} * 1024;
    while (out.size() < count) {
        const std::size_t step = std::min(count - out.size(), kStep);
        const std::size_t at = out.size();
        out.resize(at + step);
        read(reinterpret_cast<std::uint8_t*>(out.data() + at), step);
    }
    return out;
}

// The length prefix counts UTF-16 units, not bytes, hence the doubling; a zero prefix gives an
// empty string.
std::string Source::b_varchar() { return from_utf16(bytes(std::size_t{u8()} * 2)); }
std::string Source::us_varchar() { return from_utf16(bytes(std::size_t{u16()} * 2)); }

void BufferSource::read(std::uint8_t* out, std::size_t count) {
    // Checked before anything is copied, so a failed read leaves the position where it was.
    if (count > remaining()) throw TdsError::protocol("the response ended in the middle of a token");
    // An empty buffer may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) std::memcpy(out, data_.data() + pos_, count);
    pos_ += count;
}

void Writer::u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value));
    u8(static_cast<std::uint8_t>(value >> 8));
}
void Writer::u16_be(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value >> 8));
    u8(static_cast<std::uint8_t>(value));
}
void Writer::u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(value >> 16));
}
void Writer::u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
}
// Overwrites bytes already written and never extends the buffer: pos and pos + 1 must both lie
// inside it.
void Writer::put_u16_at(std::size_t pos, std::uint16_t value) {
    out_[pos] = static_cast<char>(value);
    out_[pos + 1] = static_cast<char>(value >> 8);
}
void Writer::put_u32_at(std::size_t pos, std::uint32_t value) {
    put_u16_at(pos, static_cast<std::uint16_t>(value));
    put_u16_at(pos + 2, static_cast<std::uint16_t>(value >> 16));
}

void Writer::b_varchar(std::string_view utf8) {
    const std::string text = to_utf16(utf8);
    // The limit is in UTF-16 units, so a character beyond U+FFFF counts twice. Checking before the
    // prefix is written keeps a rejected name from leaving half a field in the output.
    if (text.size() / 2 > 0xFF) throw TdsError::encoding("a name is longer than 255 characters");
    u8(static_cast<std::uint8_t>(text.size() / 2));
    raw(text);
}
void Writer::us_varchar(std::string_view utf8) {
    const std::string text = to_utf16(utf8);
    if (text.size() / 2 > 0xFFFF) throw TdsError::encoding("a text is longer than 65535 characters");
    u16(static_cast<std::uint16_t>(text.size() / 2));
    raw(text);
}

std::string Writer::to_utf16(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t c = text::next_code_point(utf8, pos);
        if (c >= 0x10000) {
            // Splits the 20 bits above 0x10000 into a surrogate pair: U+1F600 leaves 0xF600, which
            // gives 0xD83D and 0xDE00, sent as 3D D8 00 DE.
            const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<std::uint32_t>(c));
        }
    }
    return out;
}

// Malformed input is replaced rather than rejected, so server text with broken pairs still
// decodes.
std::string from_utf16(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    auto at = [&](std::size_t i) {
        // Plain char may be signed; without the unsigned cast a byte such as 0xE9 would set all
        // the higher bits of the unit.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = at(i);
        // The bounds test comes before at(i + 1), so a high surrogate in the last unit does not
        // read past the end.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && at(i + 1) >= 0xDC00 && at(i + 1) <= 0xDFFF) {
            // Reverses the split in to_utf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (at(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Only the unpaired surrogate is consumed; the unit after it is decoded on its own.
            text::append_utf8(out, 0xFFFD);
        } else {
            text::append_utf8(out, u);
        }
    }
    // An odd byte at the end is half a unit and shows as one replacement character.
    if (bytes.size() % 2 != 0) text::append_utf8(out, 0xFFFD);
    return out;
}

// Uses the same decoder and threshold as to_utf16, so the count equals half its output size
// without building it: "a" followed by U+1F600 is 3.
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) units += text::next_code_point(utf8, pos) >= 0x10000 ? 2 : 1;
    return units;
}

}  // namespace ostrel_lib::db::sqlserver::tds
