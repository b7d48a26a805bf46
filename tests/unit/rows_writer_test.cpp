// The rows text written cell by cell must read exactly as the JSON writer
// writes the same values: the page and the tests compare replies by text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "db/results/rows_writer.hpp"
#include "error.hpp"
#include "json.hpp"

namespace {

using ostrel_lib::AppError;
using ostrel_lib::dump_json;
using ostrel_lib::Json;
namespace results = ostrel_lib::db::results;

std::string every_control_character() {
    std::string text;
    for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
    return text + "\x7f\"\\/";
}

TEST(RowsWriter, CellsReadAsTheJsonWriterWritesThem) {
    const std::vector<Json> cells = {
        nullptr,
        true,
        false,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(),
        0.1,
        -0.0,
        1e300,
        5.0,
        1.0 / 3,
        "",
        every_control_character(),
        "héllo wörld — 漢字 😀",
        std::string("bad \xC3\x28 bytes \xFF"),
        Json::parse(R"({"b":[1,2.5,"x\n"],"a":null})"),
        Json::array(),
    };
    results::RowsWriter writer;
    writer.begin_row();
    for (const Json& cell : cells) writer.value(cell);
    writer.end_row();
    writer.begin_row();
    writer.end_row();
    EXPECT_EQ(writer.row_count(), 2u);
    EXPECT_EQ(writer.take(), dump_json(Json::array({Json(cells), Json::array()})));
}

TEST(RowsWriter, NonFiniteNumbersAndTextThatIsNotUtf8AreNull) {
    results::RowsWriter writer;
    writer.begin_row();
    writer.number(std::nan(""));
    writer.number(-std::numeric_limits<double>::infinity());
    writer.text_or_null("\xED\xA0\x80");  // a UTF-16 surrogate
    writer.text_or_null("\xC0\xAF");      // an overlong slash
    writer.text_or_null("ok");
    writer.end_row();
    EXPECT_EQ(writer.take(), R"([[null,null,null,null,"ok"]])");
    EXPECT_EQ(results::RowsWriter().take(), "[]");
}

TEST(RowsWriter, ALimitPassedMidRowFailsWithTheReplyText) {
    results::RowsWriter writer(64);
    writer.begin_row();
    try {
        for (int i = 0; i < 100; ++i) writer.text("0123456789");
        ADD_FAILURE() << "the limit was not enforced";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), results::kReplyTooLargeText);
    }
    results::RowsWriter small(64);
    EXPECT_THROW(small.reserve(64), AppError);
    EXPECT_NO_THROW(small.reserve(60));
}

// A large text is kept in pieces that end between rows; joined, they are the
// text one buffer would hold, and the limit counts all of them.
TEST(RowsWriter, LargeTextInPiecesReadsAsOneAndCountsWhole) {
    const std::string cell(1000, 'x');
    const auto write_rows = [&](results::RowsWriter& writer, int rows) {
        for (int i = 0; i < rows; ++i) {
            writer.begin_row();
            writer.integer(i);
            writer.text(cell);
            writer.end_row();
        }
    };
    Json expected = Json::array();
    for (int i = 0; i < 3000; ++i) expected.push_back(Json::array({i, cell}));

    results::RowsWriter pieces_writer;
    write_rows(pieces_writer, 3000);
    const std::vector<std::string> pieces = pieces_writer.take_pieces();
    EXPECT_GT(pieces.size(), 1u);
    std::string joined;
    for (const std::string& piece : pieces) {
        EXPECT_TRUE(piece.ends_with("]")) << "a piece ends inside a row";
        joined += piece;
    }
    EXPECT_EQ(joined, dump_json(expected));

    results::RowsWriter text_writer;
    write_rows(text_writer, 3000);
    EXPECT_EQ(text_writer.take(), joined);

    // Each piece is far below the limit; their sum is not.
    const std::uint64_t limit = joined.size() - 500;
    results::RowsWriter limited(limit);
    try {
        write_rows(limited, 3000);
        ADD_FAILURE() << "the limit was not enforced";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), results::kReplyTooLargeText);
        EXPECT_EQ(limited.row_count(), 2999u);  // refused inside the last row
    }
}

}  // namespace
