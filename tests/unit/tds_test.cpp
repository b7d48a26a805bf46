// The TDS parsers on bytes made by hand: the pre-login reply, the token
// stream and its cells, malformed input of every kind (which must fail with a
// protocol error, never crash or hang), and the request builders.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/sqlserver/tds/client.hpp"
#include "db/sqlserver/tds/collation.hpp"
#include "db/sqlserver/tds/tokens.hpp"
#include "db/sqlserver/tds/wire.hpp"
#include "error.hpp"

namespace {

namespace tds = ostrel_lib::db::sqlserver::tds;

// Taking ints lets token bytes above 0x7F stand in a list without a cast at each use; the cast
// here keeps the low eight bits. Zeros are appended like other values, which a plain string
// literal would lose at its first NUL.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

// Builds the 13 bytes of a DONE token: the token byte, a little-endian status, the current command
// in two bytes and a little-endian row count in eight. Only the lowest count byte is filled, so
// `count` must stay within 0 to 255. The default status 0 has no More bit, which makes it the
// final DONE that ends a response.
std::string done_token(int status = 0, int count = 0) {
    return bytes({0xFD, status & 0xFF, status >> 8, 0xC1, 0, count, 0, 0, 0, 0, 0, 0, 0});
}

// COLMETADATA of one column with the given TYPE_INFO bytes, named "c".
std::string one_column(const std::string& type_info) {
    // After the token byte come a column count of 1, four bytes of user type and two of flags,
    // then the type. The name follows as a length in characters, not bytes, and UTF-16 text, so
    // "c" is 1, 'c', 0.
    return bytes({0x81, 1, 0, 0, 0, 0, 0, 1, 0}) + type_info + bytes({1, 'c', 0});
}

// Keeps what `read_response` reports so that a test can look at it after the parse. The rows are
// copied out of the parser's vector, which is left as it was.
struct Collect : tds::ResponseHandler {
    std::vector<std::vector<tds::Cell>> rows;
    std::vector<std::uint64_t> counts;
    void row(const std::vector<tds::ColumnMeta>&, std::vector<tds::Cell>& cells) override { rows.push_back(cells); }
    void done(std::uint16_t status, std::uint64_t rows_affected) override {
        // The count field means something only when the Count bit is set, so a DONE without it
        // adds no entry, not even a zero.
        if (status & tds::done::Count) counts.push_back(rows_affected);
    }
};

// The state belongs to the caller because the environment changes and the first error end up
// there, beside the rows. An exception passes straight through, and the rows collected up to then
// are lost with it.
Collect read_all(const std::string& stream, tds::ResponseState& state) {
    tds::BufferSource source(stream);
    Collect collect;
    tds::read_response(source, collect, state);
    return collect;
}

TEST(TdsTokens, MalformedResponsesFailAsProtocolErrors) {
    struct Case {
        std::string name;
        std::string stream;
    };
    // Where a bad value is followed by `done_token()`, the stream is otherwise complete, so the
    // value itself has to be refused. Lengths that promise too much are the other group: the row
    // case declares 0x10, 16 bytes, with two left, and the PLP case announces a chunk of
    // 0x7FFFFFFF bytes with none left. The first sql_variant has a length of 3 but claims 5
    // property bytes, of which one is there.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"unknown token", bytes({0x42})},
        {"DONE cut short", bytes({0xFD, 0, 0, 0})},
        {"no final DONE", one_column(bytes({0x26, 4}))},
        {"unknown data type", one_column(bytes({0x99}))},
        {"integer of three bytes", one_column(bytes({0x26, 4})) + bytes({0xD1, 3, 1, 2, 3}) + done_token()},
        {"time scale above 7", one_column(bytes({0x29, 9}))},
        {"decimal wider than 17 bytes",
         one_column(bytes({0x6A, 17, 38, 0})) + bytes({0xD1, 18, 1}) + std::string(17, '\1') + done_token()},
        {"uniqueidentifier of 4 bytes", one_column(bytes({0x24, 16})) + bytes({0xD1, 4, 1, 2, 3, 4}) + done_token()},
        {"row longer than the response",
         one_column(bytes({0xE7, 0x40, 0x1F, 9, 4, 0xD0, 0, 0x34})) + bytes({0xD1, 0x10, 0, 'a', 0})},
        {"PLP chunk past the end", one_column(bytes({0xE7, 0xFF, 0xFF, 9, 4, 0xD0, 0, 0x34})) +
                                       bytes({0xD1, 2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F})},
        {"ERROR token longer than the stream", bytes({0xAA, 0x50, 0})},
        {"message shorter than its fields", bytes({0xAA, 2, 0, 1, 2}) + done_token()},
        {"packet size not a number", bytes({0xE3, 5, 0, 4, 1, 'x', 0, 0}) + done_token()},
        {"packet size out of range", bytes({0xE3, 5, 0, 4, 1, '9', 0, 0}) + done_token()},
        {"routing to another protocol", bytes({0xE3, 8, 0, 20, 5, 0, 1, 0, 0, 0, 0}) + done_token()},
        {"datetime2 too short", one_column(bytes({0x2A, 7})) + bytes({0xD1, 3, 0, 0, 0}) + done_token()},
        {"date of two bytes", one_column(bytes({0x28})) + bytes({0xD1, 2, 0, 0}) + done_token()},
        // A variant whose properties run past its length, and an int in it of three bytes.
        {"sql_variant properties past its end",
         one_column(bytes({0x62, 0x50, 0x1F, 0, 0})) + bytes({0xD1, 3, 0, 0, 0, 0x6A, 5, 1}) + done_token()},
        {"sql_variant int of three bytes",
         one_column(bytes({0x62, 0x50, 0x1F, 0, 0})) + bytes({0xD1, 5, 0, 0, 0, 0x38, 0, 1, 2, 3}) + done_token()},
    };
    for (const auto& c : cases) {
        // A new state for each case keeps an error or a setting from an earlier stream out of this
        // one.
        tds::ResponseState state;
        // Only `TdsError` is caught. Another exception type leaves the loop and fails the test,
        // which is how a stray standard library error would show up.
        try {
            read_all(c.stream, state);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const tds::TdsError& e) {
            EXPECT_EQ(e.kind(), tds::ErrorKind::Protocol) << c.name;
            // After a malformed token the reader no longer knows where the next one starts, so the
            // connection cannot be used for another request.
            EXPECT_TRUE(e.breaks_connection()) << c.name;
            // `rfind` with position 0 can match only at the start, so this checks the prefix
            // without searching the rest of the text.
            EXPECT_EQ(std::string(e.what()).rfind("Protocol error: ", 0), 0u) << c.name;
        }
    }
}

TEST(TdsTokens, ReadsRowsCountsMessagesAndEnvironmentChanges) {
    const std::string error =
        bytes({0xAA, 0x16, 0, 208, 0, 0, 0, 1, 16, 2, 0, 'n', 0, 'o', 0, 1, 'S', 0, 1, 'P', 0, 7, 0, 0, 0});
    // Three environment changes come first: type 1 for the database, 8 for the transaction and 4
    // for the packet size, which ends after its new value with no old one. The second row uses
    // token 0xD2, whose bitmap 1 marks column 0 as null, so no value bytes follow. The first DONE
    // carries More, so reading must go on through the error to the last DONE.
    const std::string stream = bytes({0xE3, 0x0B, 0, 1, 2, 'd', 0, 'b', 0, 2, 'x', 0, 'y', 0}) +
                               bytes({0xE3, 0x0B, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0}) +
                               bytes({0xE3, 0x0A, 0, 4, 4, '8', 0, '1', 0, '9', 0, '2', 0}) +
                               one_column(bytes({0x26, 4})) + bytes({0xD1, 4, 7, 0, 0, 0}) + bytes({0xD2, 1}) +
                               done_token(tds::done::More | tds::done::Count, 2) + error +
                               done_token(tds::done::Count, 5);
    tds::ResponseState state;
    const Collect got = read_all(stream, state);
    // Stops the test here on a wrong count, since the next lines index into the rows.
    ASSERT_EQ(got.rows.size(), 2u);
    EXPECT_EQ(got.rows[0][0].integer, 7);
    EXPECT_TRUE(got.rows[1][0].null);
    // The 5 arrives after the error token, so a server error is recorded in the state and does not
    // end the parse or throw.
    EXPECT_EQ(got.counts, (std::vector<std::uint64_t>{2, 5}));
    EXPECT_EQ(state.database, "db");
    EXPECT_EQ(state.transaction, bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(state.packet_size, 8192u);
    // The error is dereferenced below, so a missing one has to end the test first.
    ASSERT_TRUE(state.first_error);
    EXPECT_EQ(tds::token_error_text(*state.first_error),
              "Token error: 'no' on server S executing P on line 7 (code: 208, state: 1, class: 16)");

    // A message of the most a token holds, 65,535 characters of three bytes
    // each, is cut where every server's error is.
    std::string longest;
    for (int i = 0; i < 65535; ++i) longest += "\u20ac";
    // Only the text is replaced; server, procedure and line stay as parsed, so the end of the
    // message can still be checked behind the cut.
    state.first_error->text = longest;
    const std::string text = tds::token_error_text(*state.first_error);
    // The 200 spare bytes leave room for the words around the cut text.
    EXPECT_LT(text.size(), ostrel_lib::kErrorTextBound + 200);
    // The cut falls between characters, so the bytes kept are the bound rounded down to a multiple
    // of three. With a bound of 100, 99 bytes would stay and 196,605 - 99 = 196,506 would be
    // reported as not shown.
    EXPECT_NE(text.find("\u20ac\u2026 (" + std::to_string(3 * 65535 - ostrel_lib::kErrorTextBound / 3 * 3) +
                        " more bytes not shown)' on server S executing P on line 7"),
              std::string::npos);
}

TEST(TdsValues, DecimalAndGuidTexts) {
    struct Case {
        bool positive;
        std::string magnitude;
        int scale;
        std::string text;
    };
    // The magnitude is a little-endian integer and the scale says how many of its digits follow
    // the point: 0xD2, 0x04 is 0x04D2 = 1234, which scale 2 turns into 12.34. Short numbers are
    // padded, so 5 at scale 3 gives 0.005, and a negative zero loses its sign. Sixteen 0xFF bytes
    // are 2^128 - 1, more than a 64-bit integer can hold.
    const std::vector<Case> cases = {
        {true, bytes({0xD2, 0x04, 0, 0}), 2, "12.34"},
        {false, bytes({0x32, 0, 0, 0}), 2, "-0.50"},
        {true, bytes({5, 0, 0, 0}), 3, "0.005"},
        {false, bytes({0, 0, 0, 0}), 2, "0.00"},
        {true, bytes({7, 0, 0, 0}), 0, "7"},
        {true, std::string(16, '\xFF'), 0, "340282366920938463463374607431768211455"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tds::decimal_text(c.positive, c.magnitude, static_cast<std::uint8_t>(c.scale)), c.text) << c.text;
    // The first three groups travel little-endian and the last eight bytes in reading order: FF 19
    // 96 6F is printed as 6F9619FF, while B4 2D stays B42D.
    EXPECT_EQ(tds::guid_text(bytes(
                  {0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF})),
              "6F9619FF-8B86-D011-B42D-00C04FC964FF");
}

// A collation as it travels: the locale in 20 bits, case-insensitive,
// kana- and width-insensitive, UTF-8 when asked, then the sort order.
std::string collation(std::uint32_t locale, int sort_id = 0, bool utf8 = false) {
    // `locale` must fit in 20 bits, or it would run into the flags above it. 0x0409 gives
    // 0x00D00409, sent low byte first as 09 04 D0 00. 0x10411 puts its fifth digit into the third
    // byte, which becomes 0xD1.
    const std::uint32_t info = locale | (0x0Du << 20) | (utf8 ? 1u << 26 : 0u);
    return bytes({static_cast<int>(info & 0xFF), static_cast<int>((info >> 8) & 0xFF),
                  static_cast<int>((info >> 16) & 0xFF), static_cast<int>(info >> 24), sort_id});
}

// Each value read in its collation's code page, whatever the bytes would
// mean in another; never a guess where the code page is unknown.
TEST(TdsValues, CharacterValuesAreReadInTheirCollationsCodePage) {
    struct Case {
        std::string name;
        std::optional<std::string> collation;  // none: a legacy type without one
        std::string value;
        std::string text;
    };
    // A sort order other than 0 decides before the locale does: 0x0409 with 106 reads as Cyrillic.
    // Without a collation, valid UTF-8 is taken as such and other bytes as Latin1, while the first
    // case shows that a known collation rules out that test. Bytes with no character become
    // U+FFFD. The literal "a\x81" "b" is split because the hex escape would otherwise swallow the
    // b.
    const std::vector<Case> cases = {
        {"Latin1 bytes that form UTF-8", collation(0x0409), bytes({0xC3, 0xA9}), "\u00c3\u00a9"},
        {"SQL Latin1 by its sort order", collation(0x0409, 52), "caf\xE9", "caf\u00e9"},
        {"Cyrillic", collation(0x0419), bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}), "Привет"},
        {"SQL Cyrillic by its sort order", collation(0x0409, 106), bytes({0xA8, 0xE6}), "Ёж"},
        {"Greek", collation(0x0408), bytes({0xCA, 0xE1, 0xEB, 0xE7}), "Καλη"},
        {"UTF-8 collation", collation(0x0409, 0, true), "\xC3\xA9\xF0\x9F\x98\x80", "é😀"},
        {"Japanese, two bytes a character", collation(0x0411), bytes({0x93, 0xFA, 0x96, 0x7B}), "日本"},
        {"Japanese with a sort variant", collation(0x10411), bytes({0x93, 0xFA}), "日"},
        {"German phone book", collation(0x10407), "\xE4", "ä"},
        {"Arabic of Egypt", collation(0x0C01), "\xC7", "ا"},
        {"Chinese of the PRC", collation(0x0804), bytes({0xD6, 0xD0}), "中"},
        {"Chinese of Taiwan", collation(0x0404), bytes({0xA4, 0xA4}), "中"},
        {"Korean", collation(0x0412), bytes({0xB0, 0xA1}), "가"},
        {"Thai", collation(0x041E), "\xA1", "ก"},
        {"Hebrew", collation(0x040D), "\xE0", "א"},
        {"Turkish", collation(0x041F), "\xFD", "ı"},
        {"Lithuanian", collation(0x0427), "\xE0", "ą"},
        {"Polish", collation(0x0415), "\xA5", "Ą"},
        {"Serbian Cyrillic", collation(0x0C1A), "\xDF", "Я"},
        // A letter the converter holds back, to join a combining mark that may follow.
        {"Vietnamese", collation(0x042A), bytes({0xE3, 'a'}), "ăa"},
        {"Vietnamese combining", collation(0x042A), bytes({'a', 0xEC}), "á"},
        // The letter held back comes before the replacement of the byte after it.
        {"Vietnamese, a byte without a character after a letter", collation(0x042A),
         bytes({0x61, 0x62, 0x81, 0x63, 0x63}), "ab\uFFFDcc"},
        {"Vietnamese, a byte without a character after a combined letter", collation(0x042A),
         bytes({'a', 0xEC, 0x81, 'b'}), "á\uFFFDb"},
        {"Vietnamese, a byte without a character first", collation(0x042A), bytes({0x81, 'a', 0x81}), "\uFFFDa\uFFFD"},
        {"code page 437", collation(0x0409, 32), "\x9B", "¢"},
        {"code page 850", collation(0x0409, 42), "\x9B", "ø"},
        {"a byte 1252 leaves undefined", collation(0x0409),
         "a\x81"
         "b",
         "a\uFFFDb"},
        {"a lead byte without its trail", collation(0x0411), "a\x93", "a\uFFFD"},
        {"ASCII", collation(0x0419), "plain", "plain"},
        {"empty", collation(0x0419), "", ""},
        {"unknown locale", collation(0xFFFF), "abc",
         "(text in an unknown code page: collation locale 0xFFFF, sort "
         "order 0; read it as nvarchar)"},
        {"a Unicode-only locale", collation(0x10437), "abc",
         "(text in an unknown code page: collation locale "
         "0x10437, sort order 0; read it as nvarchar)"},
        {"an unknown sort order", collation(0x0409, 250), "abc",
         "(text in an unknown code page: collation locale "
         "0x0409, sort order 250; read it as nvarchar)"},
        {"no collation, UTF-8", std::nullopt, "\xC3\xA9", "é"},
        {"no collation, not UTF-8", std::nullopt, "caf\xE9", "caf\u00e9"},
    };
    for (const Case& c : cases) {
        std::optional<tds::Collation> read;
        // Going through `read_collation` also tests how the five bytes are unpacked. A case
        // without a collation leaves `read` empty.
        if (c.collation) read = tds::read_collation(*c.collation);
        EXPECT_EQ(tds::collated_text(c.value, read), c.text) << c.name;
    }
}

TEST(TdsPrelogin, ReadsTheServersEncryptionAndRefusesMalformedReplies) {
    // Each option entry is a type, a big-endian offset from the start of the packet and a
    // big-endian length, and 0xFF closes the table. The table takes bytes 0 to 10, so the
    // version's six bytes start at 11 and the encryption byte is at 17.
    const std::string good = bytes({0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF, 16, 0, 7, 0xD0, 0, 0, 0x01});
    EXPECT_EQ(tds::parse_prelogin(good).encryption, tds::Encryption::On);
    // Each reply breaks one rule of that layout. The second offset, for example, points to byte 50
    // of a packet of six, and the unknown level 9 sits at a valid offset.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"empty", ""},
        {"no encryption option", bytes({0x00, 0, 6, 0, 0, 0xFF})},
        {"option outside the packet", bytes({0x01, 0, 50, 0, 1, 0xFF})},
        {"unknown level", bytes({0x01, 0, 6, 0, 1, 0xFF, 9})},
        {"empty encryption option", bytes({0x01, 0, 6, 0, 0, 0xFF})},
        {"no terminator", bytes({0x01, 0, 5, 0, 1})},
    };
    for (const auto& [name, reply] : bad) EXPECT_THROW(tds::parse_prelogin(reply), tds::TdsError) << name;
    // What we offer travels as the option's one byte.
    const std::string offer = tds::build_prelogin(tds::Encryption::Off, "");
    EXPECT_EQ(tds::parse_prelogin(offer).encryption, tds::Encryption::Off);
    // The instance name adds data of its own to the packet, and the encryption option must still
    // be found at its offset.
    EXPECT_EQ(tds::parse_prelogin(tds::build_prelogin(tds::Encryption::Required, "INST")).encryption,
              tds::Encryption::Required);
}

TEST(TdsRequests, LoginObfuscatesThePasswordAndDeclaresParameters) {
    tds::Settings settings;
    settings.host = "h";
    settings.user = "u";
    settings.password = "ab";
    const std::string login = tds::build_login7(settings, 4096);
    // The password would travel as UTF-16, so the search is for 'a', 0, 'b', 0. The explicit
    // length 4 keeps the NULs in the search string.
    EXPECT_EQ(login.find(std::string("a\0b\0", 4)), std::string::npos);
    // 'a' (0x61) swaps its nibbles to 0x16 and is XORed with 0xA5: 0xB3.
    EXPECT_NE(login.find(bytes({0xB3, 0xA5, 0x83, 0xA5})), std::string::npos);
    // The first parameter keeps its default kind, which is declared as int. The long values sit
    // around the size limits: 4001 characters are one more than nvarchar(n) allows, 8000 bytes
    // just fit varbinary(n), and 8001 need max.
    std::vector<tds::Param> params(7);
    params[1].kind = tds::Param::Kind::Bool;
    params[2].kind = tds::Param::Kind::I64;
    params[3].kind = tds::Param::Kind::F64;
    params[4].kind = tds::Param::Kind::String;
    params[4].text = std::string(4001, 'x');
    params[5].kind = tds::Param::Kind::Bytes;
    params[5].text = std::string(8000, '\xff');
    params[6].kind = tds::Param::Kind::Bytes;
    params[6].text = std::string(8001, '\0');
    EXPECT_EQ(tds::declare_params(params),
              "@P1 int,@P2 bit,@P3 bigint,@P4 float,@P5 nvarchar(max),@P6 varbinary(8000),@P7 varbinary(max)");
}

}  // namespace
