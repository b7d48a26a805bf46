#pragma once
// How every driver writes a result's rows: straight into the reply's JSON
// text as they stream from the client, each write counted against the
// reply's size budget.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/results/reply.hpp"
#include "json.hpp"

namespace ostrel_lib::db::results {

// The rows of one reply as JSON text: an array of arrays, written cell by cell
// exactly as the JSON writer would write the same values. Every write checks
// the budget, so a result too large fails before it exhausts memory.
class RowsWriter {
public:
    explicit RowsWriter(std::uint64_t limit_bytes = kReplyLimitBytes);
    ~RowsWriter();
    RowsWriter(RowsWriter&&) noexcept;
    RowsWriter& operator=(RowsWriter&&) noexcept;

    void begin_row();
    void end_row();

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    // Non-finite numbers are written as null, as the JSON writer does.
    void number(double value);
    // Text that is not valid UTF-8 has its bad bytes replaced, as dump_json does.
    void text(std::string_view value);
    // Null unless the bytes are valid UTF-8: what a database's text cell shows.
    void text_or_null(std::string_view bytes);
    // A string built in pieces: open, append raw (already safe) characters, close.
    void open_text();
    void append_unescaped(std::string_view safe);
    void close_text();
    // A cell of nested JSON written in parts: open it, then append its
    // structure (already JSON text) and the texts inside it (valid UTF-8,
    // escaped here). Each part is counted, and a large cell goes on in new
    // pieces rather than being moved to a bigger buffer.
    void open_json();
    void append_json(std::string_view json);
    void append_text(std::string_view valid_utf8);
    void value(const Json& value);
    // A value its caller already wrote as compact JSON text.
    void json_text(std::string_view text);

    // Fails with kReplyTooLargeText when `bytes` more would pass the limit:
    // lets a caller refuse a large value before building it.
    void reserve(std::uint64_t bytes) const;

    std::uint64_t row_count() const { return rows_; }
    // The array text, "[]" when no row was written.
    std::string take();
    // The same text in the pieces it was written in, never copied whole.
    std::vector<std::string> take_pieces();

private:
    void separate();
    void check() const;
    std::uint64_t size() const { return sealed_bytes_ + out_.size(); }
    void seal_if_full();

    // Full pieces, then the one being written: a large text is never moved
    // to a bigger buffer while the old one is alive.
    std::vector<std::string> sealed_;
    std::uint64_t sealed_bytes_ = 0;
    std::string out_;
    std::uint64_t limit_;
    std::uint64_t rows_ = 0;
    bool first_cell_ = true;
    struct Numbers;  // the JSON library's number formatting, kept per writer
    std::unique_ptr<Numbers> numbers_;
};

}  // namespace ostrel_lib::db::results
