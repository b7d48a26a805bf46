// The byte-level RESP reader, with its sizes and depth bounded before any
// allocation, apart from the connection so it runs on a test's bytes alike.
#include "db/redis/resp/reader.hpp"

#include "error.hpp"
#include "invariant.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ostrel_lib::db::redis::resp {

namespace {

// Turns a stream of bytes into one reply tree. read starts the budget count afresh and calls
// read_value, which takes a type byte and picks the form; an aggregate goes through
// read_aggregate, which calls read_value again one level deeper. The reading helpers consume
// buffer_ from pos_ and call fill when the two meet, so a reply may be cut at any byte between two
// fills. Sizes go through charge or charge_text, which hold reply_bytes_ at or below the limit. A
// ProtocolError leaves the position in mid-reply, with no step back to a reply boundary.
constexpr std::size_t kChunk = std::size_t{64} * 1024;
// Status lines, numbers and headers are short; a line this long is garbage.
constexpr std::size_t kMaxLine = std::size_t{1024} * 1024;
// The letters a diagnostic text puts around a value ("big-number()").
constexpr std::uint64_t kDiagnosticBytes = 16;

// Accepts one optional sign and decimal digits filling the whole text. from_chars takes "-" but
// not "+", so a leading "+" is cut off first: "+5" gives 5. That alone would let "+-5" through as
// -5, hence the last test of the condition. Empty text, trailing characters and values outside 64
// bits are thrown as errors naming `what`.
std::int64_t parse_integer(std::string_view text, const char* what) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        (digits.starts_with('-') && text.starts_with('+')))
        throw ProtocolError(std::string("invalid ") + what + " in reply");
    return value;
}

// The infinities and nan are matched by name, since the character filter below turns away every
// other spelling with letters besides "e" and "E".
double parse_double(const std::string& text) {
    if (text == "inf" || text == "+inf") return HUGE_VAL;
    if (text == "-inf") return -HUGE_VAL;
    if (text == "nan" || text == "-nan") return std::nan("");
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // strtod alone would also take leading blanks, hexadecimal and words such as "infinity";
    // limiting the characters rules them out. The comparison of end with the text's size then
    // catches leftovers such as "1.5-".
    const bool digits_only = std::all_of(text.begin(), text.end(), [](char c) {
        return std::string_view("0123456789+-.eE").find(c) != std::string_view::npos;
    });
    if (text.empty() || end != begin + text.size() || !digits_only) throw ProtocolError("invalid double in reply");
    return value;
}

// One sign at most, then at least one digit: "-12" passes, "-" and "--1" do not. The digits are
// only checked, never converted, so their count may pass any machine integer.
bool is_big_number(std::string_view text) {
    if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The byte's value, and the character it is where that is printable, as
// the user may recognise what answered from it.
std::string unexpected_byte_text(char type) {
    // char may be signed, and byte 255 would then be printed as -1. The byte 72 reads as 72 ("H"),
    // while a space or a control byte gets its number alone.
    const auto byte = static_cast<unsigned char>(type);
    std::string text = "unexpected byte in reply: " + std::to_string(byte);
    if (byte > ' ' && byte < 0x7F) text += std::string(" (\"") + type + "\")";
    return text;
}

}  // namespace

// Adds up to kChunk bytes after those held. It returns only when at least one new byte is there,
// so callers can read on without checking again; a source that has ended is thrown as an error.
void Reader::fill() {
    // With everything consumed the buffer starts over at 0, which keeps it from growing with the
    // length of the reply.
    if (pos_ > 0 && pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    } else if (pos_ > kChunk) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    std::size_t got = 0;
    try {
        got = source_(buffer_.data() + old, kChunk);
    } catch (...) {
        // The resize above added bytes no source has written. They are cut off again before the
        // error leaves, or a later read would take them for reply data.
        buffer_.resize(old);
        throw;
    }
    OSTREL_ASSERT(got <= kChunk, "a source fills at most the bytes it is given");
    buffer_.resize(old + got);
    if (got == 0) throw ProtocolError("connection closed by the server");
}

char Reader::next_byte() {
    if (pos_ == buffer_.size()) fill();
    return buffer_[pos_++];
}

// Returns the line without its line end and leaves pos_ after it. The text is gathered piece by
// piece, so a line may span several fills.
std::string Reader::read_line() {
    std::string line;
    for (;;) {
        if (pos_ == buffer_.size()) fill();
        const auto cr = buffer_.find('\r', pos_);
        const std::size_t stop = cr == std::string::npos ? buffer_.size() : cr;
        line.append(buffer_, pos_, stop - pos_);
        // Without a carriage return this puts pos_ at the buffer's end, so the next turn of the
        // loop fills. The piece is already copied, and fill may drop it.
        pos_ = stop;
        if (line.size() > kMaxLine) throw ProtocolError("reply line too long");
        if (cr == std::string::npos) continue;
        ++pos_;
        // Through next_byte, as the line feed may be the first byte of the next chunk.
        if (next_byte() != '\n') throw ProtocolError("carriage return without line feed in reply");
        if (line.find('\n') != std::string::npos) throw ProtocolError("line feed inside a reply line");
        return line;
    }
}

// Walks the line as read_line does but hands each piece to the bounded text, so there is no length
// check here. The line feed test runs per piece because the whole line is never held.
std::string Reader::read_error_line() {
    BoundedErrorText text;
    for (;;) {
        if (pos_ == buffer_.size()) fill();
        const auto cr = buffer_.find('\r', pos_);
        const std::size_t stop = cr == std::string::npos ? buffer_.size() : cr;
        const std::string_view piece(buffer_.data() + pos_, stop - pos_);
        if (piece.find('\n') != std::string_view::npos) throw ProtocolError("line feed inside a reply line");
        text.append(piece);
        pos_ = stop;
        if (cr == std::string::npos) continue;
        ++pos_;
        if (next_byte() != '\n') throw ProtocolError("carriage return without line feed in reply");
        return std::move(text).take();
    }
}

// Consumes exactly `size` bytes even where the text no longer keeps them; stopping early would
// leave the rest to be read as the next reply.
std::string Reader::read_error_blob(std::size_t size) {
    BoundedErrorText text;
    for (std::size_t left = size; left > 0;) {
        if (pos_ == buffer_.size()) fill();
        const std::size_t take = std::min(left, buffer_.size() - pos_);
        text.append(std::string_view(buffer_.data() + pos_, take));
        pos_ += take;
        left -= take;
    }
    expect_crlf();
    return std::move(text).take();
}

// The size must have passed length_of, so it is neither negative nor above the bulk limit.
std::string Reader::read_exact(std::size_t size) {
    std::string out;
    // A text counted against a budget gets its room at once: grown by
    // doubling, it would hold its old and its new buffer together.
    out.reserve(budgeted() ? size : std::min(size, kChunk));
    // Without a budget, at most 64 KiB is reserved up front, so a header claiming 500 MB costs
    // memory only as its bytes arrive.
    while (out.size() < size) {
        if (pos_ == buffer_.size()) fill();
        const std::size_t take = std::min(size - out.size(), buffer_.size() - pos_);
        out.append(buffer_, pos_, take);
        pos_ += take;
    }
    return out;
}

void Reader::expect_crlf() {
    // The left side is evaluated first, so the two calls take the bytes in their order.
    if (next_byte() != '\r' || next_byte() != '\n') throw ProtocolError("missing line end after bulk data");
}

// Lets -1 through as the mark of a null, which callers must handle before casting to an unsigned
// size. The limit itself is still allowed.
std::int64_t Reader::length_of(const std::string& line, std::int64_t limit, const char* what) {
    const std::int64_t length = parse_integer(line, what);
    if (length < -1) throw ProtocolError(std::string("negative ") + what + " in reply");
    if (length > limit) throw ProtocolError(std::string(what) + " in reply exceeds the limit");
    return length;
}

void Reader::charge(std::uint64_t bytes) {
    // Subtracting instead of adding avoids an overflow: reply_bytes_ never passes the limit, so
    // the difference cannot wrap. With a limit of 100 and 90 counted, 10 more pass and 11 throw.
    if (bytes > limits_.max_reply_bytes - reply_bytes_) throw ReplyTooLarge("reply exceeds its size limit");
    reply_bytes_ += bytes;
}

void Reader::charge_text(std::uint64_t bytes) {
    // Doubling a count above half the range would wrap to a small number and slip under the
    // budget.
    if (bytes > std::numeric_limits<std::uint64_t>::max() / 2) throw ReplyTooLarge("reply exceeds its size limit");
    charge(bytes * 2);
}

// Expects a count of 0 or more, the null count being handled by the caller. A map's count is in
// pairs: a count of 3 reads 6 elements, key and value in turn.
Value Reader::read_aggregate(Kind kind, std::int64_t count, int depth) {
    Value value;
    value.kind = kind;
    const bool paired = kind == Kind::Map || kind == Kind::Attribute;
    const std::int64_t elements = paired ? count * 2 : count;
    // Every element will hold its record: counted at the count, before one
    // is read, so the room for them all is taken once.
    charge(static_cast<std::uint64_t>(elements) * kElementBytes);
    // Without a budget the room is capped at 1024 records, since the count is only the peer's
    // claim until the elements arrive.
    value.items.reserve(static_cast<std::size_t>(budgeted() ? elements : std::min<std::int64_t>(elements, 1024)));
    for (std::int64_t i = 0; i < elements; ++i) value.items.push_back(read_value(depth + 1));
    return value;
}

Value Reader::read_value(int depth) {
    // The outermost reply is depth 0, so with max_depth 64 a value at depth 64 is still read and
    // one at 65 is refused, before its type byte is taken.
    if (depth > limits_.max_depth) throw ProtocolError("reply nested too deeply");
    const char type = next_byte();
    switch (type) {
        case '+': {
            std::string line = read_line();
            charge_text(line.size());
            if (line == "OK") return Value{.kind = Kind::Okay};
            return Value::simple(std::move(line));
        }
        case '-': {
            std::string line = read_error_line();
            charge_text(line.size());
            return Value::error(std::move(line));
        }
        case ':': {
            const std::string line = read_line();
            charge(line.size());
            return Value::of_integer(parse_integer(line, "integer"));
        }
        case '$':
        case '!':
        case '=': {
            const std::string header = read_line();
            // Before the length's own limit, so a text past the budget reads
            // as too large; an error keeps only what is shown of it.
            if (const std::int64_t claimed = parse_integer(header, "bulk length"); claimed > 0 && type != '!')
                charge_text(static_cast<std::uint64_t>(claimed));
            const std::int64_t length = length_of(header, limits_.max_bulk_bytes, "bulk length");
            if (length == -1) {
                // Only "$-1" stands for nil; the other two forms have no null.
                if (type != '$') throw ProtocolError("null length in a blob error or verbatim string");
                return Value::nil();
            }
            if (type == '!') {
                std::string text = read_error_blob(static_cast<std::size_t>(length));
                // Charged after reading and by what was kept, unlike the other two forms, which
                // are charged by the claimed length before their bytes are read.
                charge_text(text.size());
                return Value::error(std::move(text));
            }
            std::string bytes = read_exact(static_cast<std::size_t>(length));
            expect_crlf();
            if (type == '$') return Value::bulk(std::move(bytes));
            // The first three bytes are the format and the fourth a colon: "txt:hello" gives the
            // format "txt" and the text "hello".
            if (bytes.size() < 4 || bytes[3] != ':') throw ProtocolError("verbatim string without its format");
            Value verbatim{.kind = Kind::Verbatim, .format = bytes.substr(0, 3)};
            verbatim.text = bytes.substr(4);
            return verbatim;
        }
        case '*':
        case '~':
        case '>':
        case '%':
        case '|': {
            const std::int64_t count = length_of(read_line(), limits_.max_elements, "element count");
            if (count == -1) {
                if (type != '*') throw ProtocolError("null count outside an array");
                return Value::nil();
            }
            if (type == '*') return read_aggregate(Kind::Array, count, depth);
            if (type == '~') return read_aggregate(Kind::Set, count, depth);
            if (type == '%') return read_aggregate(Kind::Map, count, depth);
            if (type == '|') {
                Value attribute = read_aggregate(Kind::Attribute, count, depth);
                // The annotated reply follows the pairs and is not in their count, so its record
                // is charged apart. A count of 2 ends with 5 items, the last being that reply.
                charge(kElementBytes);
                attribute.items.push_back(read_value(depth + 1));
                return attribute;
            }
            Value push = read_aggregate(Kind::Push, count, depth);
            if (push.items.empty() || (push.items[0].kind != Kind::Bulk && push.items[0].kind != Kind::Simple))
                throw ProtocolError("push reply without its kind");
            // The first element names the push. It moves to format and leaves the list, so items
            // holds only the payload.
            push.format = std::move(push.items[0].text);
            push.items.erase(push.items.begin());
            return push;
        }
        case '_':
            if (!read_line().empty()) throw ProtocolError("null reply with content");
            return Value::nil();
        // The kinds of the newer protocol are shown as their diagnostic
        // text, a few letters around their value.
        case ',': {
            const std::string line = read_line();
            charge(line.size() + kDiagnosticBytes);
            return Value{.kind = Kind::Double, .number = parse_double(line)};
        }
        case '#': {
            const std::string line = read_line();
            charge(kDiagnosticBytes);
            if (line != "t" && line != "f") throw ProtocolError("invalid boolean in reply");
            return Value{.kind = Kind::Boolean, .boolean = line == "t"};
        }
        case '(': {
            std::string digits = read_line();
            charge_text(digits.size() + kDiagnosticBytes);
            if (!is_big_number(digits)) throw ProtocolError("invalid big number in reply");
            return Value{.kind = Kind::BigNumber, .text = std::move(digits)};
        }
        default: break;
    }
    throw ProtocolError(unexpected_byte_text(type));
}

Value Reader::read() {
    // Each reply has the full budget. The reset also keeps the subtraction in charge from wrapping
    // when limit_reply_bytes has lowered the limit since the last reply.
    reply_bytes_ = 0;
    // The outermost value has no aggregate around it to count its record.
    charge(kElementBytes);
    return read_value(0);
}

Value read_from(std::string_view bytes, Limits limits) {
    std::size_t offset = 0;
    // The source hands out the bytes in order and answers 0 once they run out, so a truncated
    // reply throws as a closed connection. Bytes after the first whole reply are ignored.
    Reader reader(
        [&](char* into, std::size_t size) {
            const std::size_t take = std::min(size, bytes.size() - offset);
            std::copy_n(bytes.data() + offset, take, into);
            offset += take;
            return take;
        },
        limits);
    return reader.read();
}

}  // namespace ostrel_lib::db::redis::resp
