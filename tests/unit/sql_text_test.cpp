/*
 * Pins down the helpers that check and build pieces of SQL text: names, quoting, column types,
 * filter operators, WHERE clauses, a search for data-changing keywords, and hex output. The tests
 * are mostly tables of input and expected output, and refusals are compared by their full message.
 * Names and operators become part of the SQL text, so they are checked first, while filter values
 * go into a separate list and leave a placeholder behind. The clause builder brings these
 * together: it checks the column, reads the operator, quotes the name and numbers the placeholder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/types/records.hpp"
#include "db/sql/sql_text.hpp"
#include "error.hpp"

namespace {

using ostrel_lib::AppError;
using ostrel_lib::ErrorKind;
using namespace ostrel_lib::db::sql;
using namespace ostrel_lib::db::types;

// The refusal's message (without the display prefix); fails the test when the
// call passes or throws another kind.
template <class Call>
std::string refusal(Call call) {
    // Exceptions of other types are not caught here and fail the test through the framework.
    try {
        call();
    } catch (const AppError& error) {
        // An EXPECT, because the ASSERT forms return without a value and can't be used in a
        // function that returns one.
        EXPECT_EQ(error.kind(), ErrorKind::InvalidInput);
        return error.message();
    }
    ADD_FAILURE() << "call was not refused";
    return {};
}

std::string identifier_refusal(const std::string& name, const char* label = "table") {
    return refusal([&] { validate_identifier(name, label); });
}

// Repeats whole pieces, so with a multi-byte letter the result has more bytes than times says.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// ---- validate_identifier ------------------------------------------------------

TEST(ValidateIdentifier, AcceptsLettersNumbersAndTheFewPunctuationMarks) {
    // Letters and numbers are meant in the Unicode sense: a superscript two, a Roman numeral and
    // Arabic-Indic digits pass. Spaces at the ends are kept and allowed. The limit counts UTF-8
    // bytes: 42 letters of three bytes plus "ab" make exactly 128.
    const std::vector<std::string> accepted = {
        "users",       " leading",     "trailing ",      "first name",
        "M\u00fcller", "#temp",        "$price",         "a-b",
        "a_b",         "Order2",       "\u540d\u524d",   "x\u00b2",
        "\u216b",      "\u0661\u0662", repeat("a", 128), repeat("\u540d", 42) + "ab",
    };
    for (const auto& name : accepted) EXPECT_NO_THROW(validate_identifier(name, "table")) << name;
}

TEST(ValidateIdentifier, EmptyAndTooLong) {
    EXPECT_EQ(identifier_refusal(""), "table name is empty");
    EXPECT_EQ(identifier_refusal("", "schema"), "schema name is empty");
    EXPECT_EQ(identifier_refusal(repeat("a", 129)), "table name is too long (>128 chars)");
    // 50 three-byte letters are 150 bytes
    EXPECT_EQ(identifier_refusal(repeat("\u540d", 50), "column"), "column name is too long (>128 chars)");
    // length is checked before the characters
    EXPECT_EQ(identifier_refusal(repeat(";", 129)), "table name is too long (>128 chars)");
}

TEST(ValidateIdentifier, IllegalCharacterNamesCharacterAndName) {
    struct Case {
        std::string name;
        std::string message;
    };
    const Case cases[] = {
        {"a;b", R"(table name contains illegal character ';': "a;b")"},
        {"a.b", R"(table name contains illegal character '.': "a.b")"},
        {"a\"b", R"(table name contains illegal character '"': "a\"b")"},
        {"a'b", R"(table name contains illegal character '\'': "a'b")"},
        {"a`b", R"(table name contains illegal character '`': "a`b")"},
        {"a]b", R"(table name contains illegal character ']': "a]b")"},
        {"a[b", R"(table name contains illegal character '[': "a[b")"},
        {"a\\b", R"(table name contains illegal character '\\': "a\\b")"},
        {"a\nb", R"(table name contains illegal character '\n': "a\nb")"},
        {"a\tb", R"(table name contains illegal character '\t': "a\tb")"},
        {std::string("a\0b", 3), R"(table name contains illegal character '\0': "a\0b")"},
        {"a\x01", R"(table name contains illegal character '\u{1}': "a\u{1}")"},
        {"a\u200bb", R"(table name contains illegal character '\u{200b}': "a\u{200b}b")"},
        {"a\U0001F600", "table name contains illegal character '\U0001F600': \"a\U0001F600\""},
        {"a\xff"
         "b",
         "table name contains illegal character '\uFFFD': \"a\uFFFDb\""},
        {"a.b;c", R"(table name contains illegal character '.': "a.b;c")"},
        {"x/*", R"(table name contains illegal character '/': "x/*")"},
    };
    for (const auto& c : cases) EXPECT_EQ(identifier_refusal(c.name), c.message) << c.name;
}

TEST(ValidateIdentifier, LabelAppearsInTheMessage) {
    // The label may be several words; it goes in front of "name" unchanged.
    EXPECT_EQ(identifier_refusal("a.b", "filter column"),
              R"(filter column name contains illegal character '.': "a.b")");
    EXPECT_EQ(identifier_refusal("", "database"), "database name is empty");
}

// ---- quote_ident --------------------------------------------------------------------

TEST(QuoteIdent, DoublesOnlyTheCloseCharacter) {
    struct Case {
        std::string name;
        char32_t open;
        char32_t close;
        std::string quoted;
    };
    // Only the closing character is doubled, since it alone could end the quoted name: "]]"
    // becomes four brackets inside the outer pair, and the "[" in "a[b" stays single. The function
    // quotes what it is given without checking it, so an empty name and one with a NUL come back
    // quoted, the NUL included.
    const Case cases[] = {
        {"users", U'`', U'`', "`users`"},
        {"users", U'"', U'"', "\"users\""},
        {"users", U'[', U']', "[users]"},
        {"a]b", U'[', U']', "[a]]b]"},
        {"a[b", U'[', U']', "[a[b]"},
        {"]]", U'[', U']', "[]]]]]"},
        {"a\"b", U'"', U'"', "\"a\"\"b\""},
        {"a`b`", U'`', U'`', "`a``b```"},
        {"", U'"', U'"', "\"\""},
        {"", U'[', U']', "[]"},
        {std::string("a\0b", 3), U'"', U'"', std::string("\"a\0b\"", 5)},
        {"caf\u00e9", U'`', U'`', "`caf\u00e9`"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_ident(c.name, c.open, c.close), c.quoted) << c.name;
}

// ---- validate_data_type ---------------------------------------------------------------

const std::vector<std::string_view> kAllowlist = {"VARCHAR", "INT", "DOUBLE", "TIMESTAMP"};

// The views in the list do not own their text; here they point at literals, which last for the
// whole run.
std::string data_type_refusal(const std::string& type, const std::vector<std::string_view>& allowlist = kAllowlist) {
    return refusal([&] { validate_data_type(type, allowlist); });
}

TEST(ValidateDataType, AcceptsListedBases) {
    // The base is the first word, up to a space or a parenthesis, so "double precision" is looked
    // up as DOUBLE and "timestamp(3) WITH TIME ZONE" as TIMESTAMP. White space around the type is
    // dropped, the wide and no-break spaces included. The last entry is at the limit: 8 characters
    // before the digits, 55 digits and the closing parenthesis make 64.
    const std::vector<std::string> accepted = {
        "  varchar(255)  ",
        "varchar (255)",
        "VARCHAR(255)",
        "int unsigned",
        "Int",
        "double precision",
        "timestamp(3) WITH TIME ZONE",
        "\t int \n",
        "\u3000int\u00a0",
        "int(10, 2)",
        "VARCHAR(" + repeat("1", 55) + ")",
    };
    for (const auto& type : accepted) EXPECT_NO_THROW(validate_data_type(type, kAllowlist)) << type;
}

TEST(ValidateDataType, Refusals) {
    struct Case {
        std::string type;
        std::string message;
    };
    // Characters are checked before the allowlist: "numeric.x" is refused for its dot, although
    // NUMERIC is not listed either. A tab is fine around a type but not inside it, and letters
    // outside ASCII are refused, unlike in identifiers. The base must match a listed word in full,
    // so both "varcharx" and "varcha" fail. "(10)" has an empty base. The message shows the base
    // in upper case.
    const Case cases[] = {
        {"", "data_type is empty"},
        {"   ", "data_type is empty"},
        {"\u00a0\u2003\n", "data_type is empty"},
        {"VARCHAR(" + repeat("1", 56) + ")", "data_type is too long (>64 chars)"},
        {"VARCHAR(255);", "data_type contains illegal character ';'"},
        {"varchar(255)'", R"(data_type contains illegal character '\'')"},
        {"int\"", R"(data_type contains illegal character '"')"},
        {"int\tunsigned", R"(data_type contains illegal character '\t')"},
        {"numeric.x", "data_type contains illegal character '.'"},
        {"big-int", "data_type contains illegal character '-'"},
        {"\u00e4int", "data_type contains illegal character '\u00e4'"},
        {std::string("int\0", 4), R"(data_type contains illegal character '\0')"},
        {"int -- x", "data_type contains illegal character '-'"},
        {"(10)", R"(data_type "" is not in the allowlist for this driver)"},
        {"text", R"(data_type "TEXT" is not in the allowlist for this driver)"},
        {"varcharx(5)", R"(data_type "VARCHARX" is not in the allowlist for this driver)"},
        {"varcha", R"(data_type "VARCHA" is not in the allowlist for this driver)"},
    };
    for (const auto& c : cases) EXPECT_EQ(data_type_refusal(c.type), c.message) << c.type;
}

TEST(ValidateDataType, EmptyAllowlistMatchesNothing) {
    // An empty list refuses all types; it does not mean that there is no restriction.
    EXPECT_EQ(data_type_refusal("INT", {}), R"(data_type "INT" is not in the allowlist for this driver)");
}

TEST(ValidateDataType, AllowlistComparedIgnoringAsciiCase) {
    // The listed word is in lower case here, so case is ignored on the list's side too.
    EXPECT_NO_THROW(validate_data_type("BIGINT", {"bigint"}));
}

// ---- FilterOp ---------------------------------------------------------------------------

TEST(FilterOpParse, TheTenOperatorsAndTheirSql) {
    struct Case {
        const char* text;
        FilterOp op;
        const char* sql;
    };
    const Case cases[] = {
        {"eq", FilterOp::Eq, "="},
        {"neq", FilterOp::Neq, "!="},
        {"gt", FilterOp::Gt, ">"},
        {"gte", FilterOp::Gte, ">="},
        {"lt", FilterOp::Lt, "<"},
        {"lte", FilterOp::Lte, "<="},
        {"like", FilterOp::Like, "LIKE"},
        {"not_like", FilterOp::NotLike, "NOT LIKE"},
        {"is_null", FilterOp::IsNull, "IS NULL"},
        {"is_not_null", FilterOp::IsNotNull, "IS NOT NULL"},
    };
    // Checks both steps of the path a filter takes, from the request's text to the operator and
    // from there to its SQL.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_filter_op(c.text), c.op) << c.text;
        EXPECT_EQ(filter_op_sql(c.op), c.sql) << c.text;
    }
}

TEST(FilterOpParse, MatchesExactlyAndCaseSensitively) {
    // Nothing is trimmed or folded, and SQL spellings such as "=" are not accepted. The text is
    // repeated in the message without quotes, so for an empty one the message ends after the colon
    // and space.
    for (const char* text : {"NOT_LIKE", "EQ", " eq", "eq ", "", "isnull", "=", "not like"}) {
        EXPECT_EQ(refusal([&] { parse_filter_op(text); }), "Unknown filter operator: " + std::string(text)) << text;
    }
}

// ---- build_where_clause_params --------------------------------------------------------------

FilterCondition filter(const char* logic, const char* column, const char* op,
                       std::optional<std::string> value = std::nullopt) {
    // Leaving out the last argument makes the value absent, which suits the null tests.
    return FilterCondition{logic, column, op, std::move(value)};
}

TEST(BuildWhere, NoFiltersGiveNothing) {
    const WhereClause where = build_where_clause_params({}, U'`', U'`', PlaceholderStyle::Question);
    // Without filters even the word WHERE is left out, so the result can be appended to a
    // statement as it is.
    EXPECT_EQ(where.text, "");
    EXPECT_TRUE(where.params.empty());
}

TEST(BuildWhere, ThreePlaceholderStyles) {
    // The last filter is a null test, so three filters give two values, and the lower-case "or"
    // must still join as OR.
    const std::vector<FilterCondition> filters = {filter("AND", "name", "like", "%x%"),
                                                  filter("or", "age", "gte", "30"), filter("AND", "note", "is_null")};
    const WhereClause at_p = build_where_clause_params(filters, U'[', U']', PlaceholderStyle::AtP);
    // The text starts with a space. Conditions are joined in order without parentheses, so by
    // SQL's precedence the AND binds first: name LIKE @P1, or both of the other two.
    EXPECT_EQ(at_p.text, " WHERE [name] LIKE @P1 OR [age] >= @P2 AND [note] IS NULL");
    EXPECT_EQ(at_p.params, (std::vector<std::string>{"%x%", "30"}));

    const WhereClause dollar = build_where_clause_params(filters, U'"', U'"', PlaceholderStyle::Dollar);
    EXPECT_EQ(dollar.text, R"( WHERE "name" LIKE $1 OR "age" >= $2 AND "note" IS NULL)");
    // The style changes the placeholders alone; the values and their order stay the same.
    EXPECT_EQ(dollar.params, at_p.params);

    const WhereClause question = build_where_clause_params(filters, U'`', U'`', PlaceholderStyle::Question);
    EXPECT_EQ(question.text, " WHERE `name` LIKE ? OR `age` >= ? AND `note` IS NULL");
    EXPECT_EQ(question.params, at_p.params);
}

TEST(BuildWhere, FirstLogicIsNeverRead) {
    const WhereClause where =
        build_where_clause_params({filter("OR", "a", "eq", "1")}, U'`', U'`', PlaceholderStyle::Question);
    // Reading the first logic would put an OR straight after WHERE, with nothing to its left.
    EXPECT_EQ(where.text, " WHERE `a` = ?");
}

TEST(BuildWhere, OnlyTheTwoLettersOrInAnyCaseJoinWithOr) {
    struct Case {
        const char* logic;
        const char* connective;
    };
    // Spaces are not trimmed, so " OR" is not the word OR. Whatever else is given, an empty text
    // or "||" included, becomes AND without an error.
    const Case cases[] = {{"or", "OR"},  {"Or", "OR"},   {"oR", "OR"},   {"OR", "OR"},   {"AND", "AND"},
                          {"", "AND"},   {"xor", "AND"}, {" OR", "AND"}, {"OR ", "AND"}, {"o r", "AND"},
                          {"||", "AND"}, {"ORR", "AND"}, {"and", "AND"}};
    for (const auto& c : cases) {
        // The logic under test sits on the second filter, where it is read.
        const WhereClause where = build_where_clause_params(
            {filter("AND", "a", "eq", "1"), filter(c.logic, "b", "eq", "2")}, U'`', U'`', PlaceholderStyle::Question);
        EXPECT_EQ(where.text, std::string(" WHERE `a` = ? ") + c.connective + " `b` = ?") << c.logic;
    }
}

TEST(BuildWhere, NullTestsTakeNoNumberAndIgnoreTheirValue) {
    // Numbers count bound values, not filters: a takes $1, b takes none, c takes $2 and d takes
    // none. If "ignored" were put in the list, $2 would bind it in place of "5".
    const WhereClause where =
        build_where_clause_params({filter("AND", "a", "eq", "1"), filter("AND", "b", "is_not_null", "ignored"),
                                   filter("AND", "c", "lt", "5"), filter("OR", "d", "is_null")},
                                  U'"', U'"', PlaceholderStyle::Dollar);
    EXPECT_EQ(where.text, R"( WHERE "a" = $1 AND "b" IS NOT NULL AND "c" < $2 OR "d" IS NULL)");
    EXPECT_EQ(where.params, (std::vector<std::string>{"1", "5"}));
}

TEST(BuildWhere, AbsentValueBindsEmptyTextAndValuesStayOutOfSql) {
    // An absent value still binds an empty text, so @P1 and the first list entry keep matching.
    // The quotes in the second value do no harm because it reaches the list unchanged and the SQL
    // text holds just @P2.
    const WhereClause where = build_where_clause_params(
        {filter("AND", "a", "neq"), filter("AND", "b", "not_like", "x' OR '1'='1")}, U'[', U']', PlaceholderStyle::AtP);
    EXPECT_EQ(where.text, " WHERE [a] != @P1 AND [b] NOT LIKE @P2");
    EXPECT_EQ(where.params, (std::vector<std::string>{"", "x' OR '1'='1"}));
}

TEST(BuildWhere, FirstBadFilterFailsTheWholeCall) {
    // Two good filters come first, but the exception means that no partial clause is returned.
    const std::vector<FilterCondition> bad_operator = {filter("AND", "a", "eq", "1"), filter("AND", "b", "gt", "2"),
                                                       filter("AND", "c", "bogus", "3")};
    EXPECT_EQ(refusal([&] { build_where_clause_params(bad_operator, U'`', U'`', PlaceholderStyle::Question); }),
              "Unknown filter operator: bogus");

    // Both the column and the operator are bad here, and the message shows that the column is
    // checked first.
    const std::vector<FilterCondition> bad_column = {filter("AND", "a.b", "bogus", "1")};
    EXPECT_EQ(refusal([&] { build_where_clause_params(bad_column, U'`', U'`', PlaceholderStyle::Question); }),
              R"(filter column name contains illegal character '.': "a.b")");

    // Quoting would double the bracket, but the name check comes before it and refuses the name
    // outright.
    const std::vector<FilterCondition> closing_bracket = {filter("AND", "x] OR 1=1 --", "eq", "1")};
    EXPECT_EQ(refusal([&] { build_where_clause_params(closing_bracket, U'[', U']', PlaceholderStyle::AtP); }),
              R"(filter column name contains illegal character ']': "x] OR 1=1 --")");

    const std::vector<FilterCondition> empty_column = {filter("AND", "", "eq", "1")};
    EXPECT_EQ(refusal([&] { build_where_clause_params(empty_column, U'"', U'"', PlaceholderStyle::Dollar); }),
              "filter column name is empty");
}

// ---- has_trailing_dml_keyword ---------------------------------------------------------------

std::string words(int count) { return repeat(" X", count); }

TEST(TrailingDml, KeywordsAsWholeWordsNearTheEnd) {
    struct Case {
        std::string statement;
        bool expected;
    };
    // The search sees upper case only, so the statement has to be converted beforehand. It splits
    // at space, tab, line feed, carriage return and form feed, but not at the vertical tab, and
    // compares whole pieces: "(DELETE" and "DELETED" do not match. It looks at the last 64 words:
    // DELETE and 63 more are 64 and match, while with 64 more it falls outside. A run of spaces
    // counts as one separator.
    const Case cases[] = {
        {"WITH X AS (SELECT 1) DELETE FROM T", true},
        {"WITH X AS ( DELETE FROM T RETURNING * ) SELECT * FROM X", true},
        {"WITH X AS (SELECT 1) INSERT INTO T SELECT * FROM X", true},
        {"WITH X AS (SELECT 1) UPDATE T SET A = 1", true},
        {"WITH X AS (SELECT 1) MERGE INTO T", true},
        {"WITH X AS (SELECT 1) SELECT * FROM X", false},
        {"with x as (select 1) delete from t", false},
        {"WITH X AS (SELECT 1) SELECT 'DELETE;'", false},
        {"WITH X AS (SELECT 1) SELECT 1 FROM (DELETE", false},
        {"WITH X AS (SELECT 1) SELECT DELETED FROM X", false},
        {"WITH\tX\nAS\r(SELECT 1)\fMERGE", true},
        {"WITH X AS (SELECT 1) SELECT\vDELETE", false},
        {"DELETE", true},
        {"", false},
        {" \t\n ", false},
        {"DELETE" + words(63), true},
        {"DELETE" + words(64), false},
        {"DELETE" + repeat("   X", 63) + "   ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(has_trailing_dml_keyword(c.statement), c.expected) << c.statement;
}

// ---- blob_to_hex -----------------------------------------------------------------------------

TEST(BlobToHex, TwoLowerCaseDigitsPerByte) {
    // The length is given because the text starts with a NUL. 0x0F must keep its leading zero, and
    // 0xAB must not be widened as a negative char.
    EXPECT_EQ(blob_to_hex(std::string("\x00\xAB\x0F", 3)), "00ab0f");
    EXPECT_EQ(blob_to_hex(""), "");
    // Goes through all byte values, to cover those from 128 up, which are negative where char is
    // signed.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    const std::string hex = blob_to_hex(every_byte);
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 6), "000102");
    // Byte 253 starts at position 2 * 253 = 506, so the rest is the last three bytes.
    EXPECT_EQ(hex.substr(506), "fdfeff");
}

}  // namespace
