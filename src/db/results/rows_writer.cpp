// Rows written straight into JSON text as they stream, in pieces of a
// megabyte, each write checked against the reply's budget.
#include "db/results/rows_writer.hpp"

#include <charconv>
#include <cmath>

#include "db/text/text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::results {

namespace {

// The size of one piece of a rows text: small beside a large reply, large
// enough that the pieces stay few.
constexpr std::size_t kPieceBytes = std::size_t{1024} * 1024;

// Escapes of the control characters, as the JSON writer spells them.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Start of the run not copied yet. Plain bytes are appended a run at a time, just before the
    // next escape and once after the loop.
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass unchanged, so UTF-8 characters stay as they are.
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
        }
    }
    out.append(text.data() + plain_from, text.size() - plain_from);
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // The longest values, such as -9223372036854775808, take 20 characters, so to_chars cannot run
    // out of room.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

}  // namespace

// ---- RowsWriter ------------------------------------------------------------------

// Floats, documents and text with bad bytes go through the JSON library's own
// writer, so they read exactly as dump_json writes them.
struct RowsWriter::Numbers {
    Numbers()
        : writer(nlohmann::detail::output_adapter<char, std::string>(buffer), ' ', Json::error_handler_t::replace) {}

    void dump(const Json& value, std::string& out) {
        // The writer appends to buffer, so the last value must go first; clearing normally keeps
        // the capacity for the next number.
        buffer.clear();
        writer.dump(value, false, false, 0);
        out += buffer;
    }

    // The writer holds a reference to this string, so it is declared first and must keep its
    // address. Numbers therefore sits behind a unique_ptr, and moving a RowsWriter leaves it in
    // place.
    std::string buffer;
    nlohmann::detail::serializer<Json> writer;
};

RowsWriter::RowsWriter(std::uint64_t limit_bytes) : limit_(limit_bytes), numbers_(std::make_unique<Numbers>()) {
    out_ += '[';
}

// Defaulted here, where Numbers is a complete type; the unique_ptr could not delete it from the
// header.
RowsWriter::~RowsWriter() = default;
RowsWriter::RowsWriter(RowsWriter&&) noexcept = default;
RowsWriter& RowsWriter::operator=(RowsWriter&&) noexcept = default;

void RowsWriter::check() const {
    // The closing bracket of the array is counted too.
    if (size() + 1 > limit_) throw AppError::database(kReplyTooLargeText);
}

// Counts the raw size only. Escapes can make the text longer, so the callers still run check after
// writing.
void RowsWriter::reserve(std::uint64_t bytes) const {
    if (size() + 1 + bytes > limit_) throw AppError::database(kReplyTooLargeText);
}

// Pieces end between rows, or inside a cell written in parts; the next one
// gets its whole room at once, so it is written without being moved.
void RowsWriter::seal_if_full() {
    if (out_.size() < kPieceBytes) return;
    sealed_bytes_ += out_.size();
    sealed_.push_back(std::move(out_));
    // A moved-from string has no promised content, so a fresh one starts the next piece. The extra
    // eighth takes the row that crosses the megabyte before sealing.
    out_ = std::string();
    out_.reserve(kPieceBytes + kPieceBytes / 8);
}

void RowsWriter::begin_row() {
    // rows_ grows only in end_row, so the comma depends on rows already finished.
    if (rows_ != 0) out_ += ',';
    out_ += '[';
    first_cell_ = true;
}

void RowsWriter::end_row() {
    out_ += ']';
    ++rows_;
    check();
    seal_if_full();
}

// Each cell calls this once, before its first byte; a second call within a cell would put a comma
// inside it.
void RowsWriter::separate() {
    if (!first_cell_) out_ += ',';
    first_cell_ = false;
}

void RowsWriter::null() {
    separate();
    out_ += "null";
}

void RowsWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
}

// Small cells like this one do not check the budget themselves; end_row does it for the whole row.
void RowsWriter::integer(std::int64_t value) {
    separate();
    append_integer(out_, value);
}

void RowsWriter::unsigned_integer(std::uint64_t value) {
    separate();
    append_integer(out_, value);
}

void RowsWriter::number(double value) {
    separate();
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    numbers_->dump(Json(value), out_);
}

void RowsWriter::text(std::string_view value) {
    // Refuses an oversized value before it is scanned or copied; the 2 is for the quotes.
    reserve(value.size() + 2);
    if (!text::is_valid_utf8(value)) {
        separate();
        // The library writes the quotes itself, so open_text is not used. A bad byte can grow into
        // a three-byte replacement character, hence the check afterwards.
        numbers_->dump(Json(std::string(value)), out_);
        check();
        return;
    }
    open_text();
    append_escaped(out_, value);
    close_text();
}

void RowsWriter::text_or_null(std::string_view bytes) {
    // Tested before the budget, so a huge cell of invalid bytes becomes null instead of failing
    // the reply.
    if (!text::is_valid_utf8(bytes)) return null();
    reserve(bytes.size() + 2);
    open_text();
    append_escaped(out_, bytes);
    close_text();
}

void RowsWriter::open_text() {
    separate();
    out_ += '"';
}

// Nothing is escaped or counted here; close_text makes the check.
void RowsWriter::append_unescaped(std::string_view safe) { out_ += safe; }

void RowsWriter::close_text() {
    out_ += '"';
    check();
}

// Writes only the comma. append_text adds no quotes either, so the caller passes them through
// append_json.
void RowsWriter::open_json() { separate(); }

void RowsWriter::append_json(std::string_view json) {
    out_ += json;
    check();
    seal_if_full();
}

void RowsWriter::append_text(std::string_view valid_utf8) {
    append_escaped(out_, valid_utf8);
    check();
    seal_if_full();
}

void RowsWriter::value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return null();
        case Json::value_t::boolean: return boolean(value.get<bool>());
        case Json::value_t::number_integer: return integer(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return unsigned_integer(value.get<std::uint64_t>());
        case Json::value_t::number_float: return number(value.get<double>());
        case Json::value_t::string: return text(value.get_ref<const std::string&>());
        // Mainly arrays and objects, which the library writes whole before the budget is checked.
        default:
            separate();
            numbers_->dump(value, out_);
            check();
    }
}

void RowsWriter::json_text(std::string_view text) {
    reserve(text.size());
    separate();
    out_ += text;
    check();
}

std::string RowsWriter::take() {
    std::vector<std::string> pieces = take_pieces();
    if (pieces.size() == 1) return std::move(pieces.front());
    std::size_t size = 0;
    for (const std::string& piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (std::string& piece : pieces) {
        text += piece;
        // Frees each piece once copied, so memory holds the full text and only the pieces still
        // waiting, not two whole copies.
        std::string().swap(piece);
    }
    return text;
}

// Ends the writer's work: the opening bracket comes only from the constructor, so rows added later
// would not form an array.
std::vector<std::string> RowsWriter::take_pieces() {
    out_ += ']';
    std::vector<std::string> pieces = std::move(sealed_);
    pieces.push_back(std::move(out_));
    sealed_.clear();
    sealed_bytes_ = 0;
    out_.clear();
    return pieces;
}

}  // namespace ostrel_lib::db::results
