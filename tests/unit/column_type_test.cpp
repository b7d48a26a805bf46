// Column types are spliced into ALTER TABLE, so the check decides what else
// a type text could make the statement do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/mysql/driver.hpp"
#include "db/postgres/driver.hpp"
#include "db/sqlite/driver.hpp"
#include "db/sqlserver/driver.hpp"
#include "db/types/column_type.hpp"
#include "error.hpp"

namespace {

using ostrel_lib::AppError;
using ostrel_lib::ErrorKind;
using ostrel_lib::db::types::checked_column_type;
using ostrel_lib::db::types::TypeDialect;

// Gives the list that the dialect's own driver exports, so the cases run against the real types.
// Sqlite leaves the switch and takes the return at the end, which also gives the function a value
// on every path.
const std::vector<std::string_view>& allowlist(TypeDialect dialect) {
    switch (dialect) {
        case TypeDialect::MySql: return ostrel_lib::db::mysql::DATA_TYPES;
        case TypeDialect::Postgres: return ostrel_lib::db::postgres::DATA_TYPES;
        case TypeDialect::SqlServer: return ostrel_lib::db::sqlserver::SQLSERVER_DATA_TYPES;
        case TypeDialect::Sqlite: break;
    }
    return ostrel_lib::db::sqlite::DATA_TYPES;
}

// Quotes as a session with backslash escapes would, so the rebuilt text shows it.
std::string test_quote(std::string_view value) {
    // Puts a backslash before each quote and backslash: it's becomes 'it\'s'. Input that doubles
    // its quotes therefore comes out visibly different, which shows that the value was read and
    // quoted anew, not copied.
    std::string out = "'";
    for (char ch : value) {
        if (ch == '\'' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "'";
}

// The text to splice, or "refused: <message>".
std::string outcome(TypeDialect dialect, const std::string& type) {
    // Turns both results into one string so that a table can hold either. The error kind is
    // checked at every refusal, and an exception of another type is not caught here and fails the
    // test.
    try {
        return checked_column_type(type, allowlist(dialect), dialect, test_quote);
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::InvalidInput) << type;
        return "refused: " + error.message();
    }
}

// The word is the one the check stopped at, in capitals whatever the input had: "int[] x" is
// refused for "X".
std::string not_listed(const std::string& word) {
    return "refused: data_type \"" + word + "\" is not in the allowlist for this driver";
}
// Takes the character in its escaped form, so a quote is passed as \' and a tab as \t, with the
// backslash as part of the message.
std::string illegal(const std::string& shown) {
    return "refused: data_type contains illegal character '" + shown + "'";
}

// One row of either table below. Only the first test reads an empty expected text as the type
// itself; the second compares it as it stands.
struct Case {
    TypeDialect dialect;
    std::string type;
    std::string expected;  // the type itself when empty
};

TEST(ColumnType, TypesOfEachDialectPassAsWritten) {
    // Most texts come back untouched, outer blanks and letter case included, as " numeric(10, 2) "
    // shows. MySQL value lists are rebuilt instead: in the second enum the blanks around the
    // values go, the doubled quote is read as one and written as \', and the single backslash is
    // read as a plain character and written as two. The type word keeps its case.
    const std::vector<Case> cases = {
        {TypeDialect::Postgres, "varchar(255)", ""},
        {TypeDialect::Postgres, " numeric(10, 2) ", ""},
        {TypeDialect::Postgres, "DOUBLE PRECISION", ""},
        {TypeDialect::Postgres, "character varying(40)", ""},
        {TypeDialect::Postgres, "timestamp(3) with time zone", ""},
        {TypeDialect::Postgres, "TIME WITHOUT TIME ZONE", ""},
        {TypeDialect::Postgres, "bit varying(8)", ""},
        {TypeDialect::Postgres, "interval day to second", ""},
        {TypeDialect::Postgres, "int[]", ""},
        {TypeDialect::Postgres, "text[3][]", ""},
        {TypeDialect::Postgres, "varchar (20)", ""},
        {TypeDialect::MySql, "INT UNSIGNED ZEROFILL", ""},
        {TypeDialect::MySql, "decimal(10,2) unsigned", ""},
        {TypeDialect::MySql, "VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin", ""},
        {TypeDialect::MySql, "text charset latin1", ""},
        {TypeDialect::MySql, "double precision", ""},
        {TypeDialect::MySql, "ENUM('a','b')", "ENUM('a','b')"},
        {TypeDialect::MySql, "enum ( 'it''s' , 'back\\slash' )", "enum('it\\'s','back\\\\slash')"},
        {TypeDialect::MySql, "SET('x') CHARACTER SET utf8mb4", "SET('x') CHARACTER SET utf8mb4"},
        {TypeDialect::Sqlite, "VARCHAR(255)", ""},
        {TypeDialect::Sqlite, "DOUBLE PRECISION", ""},
        {TypeDialect::Sqlite, "decimal(10,2)", ""},
        {TypeDialect::SqlServer, "NVARCHAR(MAX)", ""},
        {TypeDialect::SqlServer, "varbinary ( max )", ""},
        {TypeDialect::SqlServer, "nvarchar(100) COLLATE Latin1_General_CI_AS", ""},
        {TypeDialect::SqlServer, "VARCHAR(MAX) collate SQL_Latin1_General_CP1_CI_AS", ""},
        {TypeDialect::SqlServer, "DECIMAL(10,2)", ""},
        {TypeDialect::SqlServer, "datetime2(3)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(outcome(c.dialect, c.type), c.expected.empty() ? c.type : c.expected);
    }
}

// What the probe sent: each would have added an action to the statement.
TEST(ColumnType, TextsThatCarryMoreThanATypeAreRefused) {
    // The message names the first thing that does not fit, so each row also pins where the check
    // stops. "TEXT USING version()" fails at USING, before its brackets; "numeric(1,2,3)" at the
    // third number; "varchar(10)(20)" at the second bracket; "int(5" at the bracket left open. A
    // suffix without its name, such as a closing CHARACTER SET, is refused by its first word. What
    // one dialect takes another may not: COLLATE fails for Postgres and SQLite, [] outside
    // Postgres, and MAX for DECIMAL or beside a second number. "(10)" has no word before the
    // bracket, hence the empty name.
    const std::vector<Case> cases = {
        {TypeDialect::Postgres, "INT , DROP COLUMN victim", illegal(",")},
        {TypeDialect::Postgres, "INT , DROP CONSTRAINT t_pkey", illegal(",")},
        {TypeDialect::Postgres, "TEXT , ALTER COLUMN victim TYPE text USING NULL", illegal(",")},
        {TypeDialect::Postgres, "TEXT USING version()", not_listed("USING")},
        {TypeDialect::Postgres, "TEXT USING NULL", not_listed("USING")},
        {TypeDialect::Postgres, "INT DEFAULT 5", not_listed("DEFAULT")},
        {TypeDialect::Postgres, "INT NOT NULL", not_listed("NOT")},
        {TypeDialect::Postgres, "INT REFERENCES t", not_listed("REFERENCES")},
        {TypeDialect::Postgres, "text COLLATE C", not_listed("COLLATE")},
        {TypeDialect::Postgres, "int[] x", not_listed("X")},
        {TypeDialect::Postgres, "int[", illegal("[")},
        {TypeDialect::Postgres, "int(5", illegal("(")},
        {TypeDialect::Postgres, "numeric(1,2,3)", not_listed("3")},
        {TypeDialect::Postgres, "numeric(a)", not_listed("A")},
        {TypeDialect::Postgres, "varchar(10)(20)", illegal("(")},
        {TypeDialect::Postgres, "int 5", not_listed("5")},
        {TypeDialect::Postgres, "int)", illegal(")")},
        {TypeDialect::Postgres, "int; DROP TABLE t", illegal(";")},
        {TypeDialect::Postgres, "int -- c", illegal("-")},
        {TypeDialect::Postgres, "int /* c */", illegal("/")},
        {TypeDialect::Postgres, "ENUM('a')", illegal("\\'")},
        {TypeDialect::Postgres, "text('a')", illegal("\\'")},
        {TypeDialect::MySql, "INT , DROP COLUMN victim, ADD COLUMN z INT", illegal(",")},
        {TypeDialect::MySql, "INT , DROP PRIMARY KEY, ADD COLUMN z INT", illegal(",")},
        {TypeDialect::MySql, "INT AFTER id", not_listed("AFTER")},
        {TypeDialect::MySql, "INT FIRST", not_listed("FIRST")},
        {TypeDialect::MySql, "INT GENERATED ALWAYS AS (1)", not_listed("GENERATED")},
        {TypeDialect::MySql, "VARCHAR(20) CHARACTER SET", not_listed("CHARACTER")},
        {TypeDialect::MySql, "VARCHAR(20) COLLATE 'x'", not_listed("COLLATE")},
        {TypeDialect::MySql, "INT('a')", illegal("\\'")},
        {TypeDialect::MySql, "ENUM(1)", not_listed("1")},
        {TypeDialect::MySql, "ENUM('a'", illegal("(")},
        {TypeDialect::MySql, "ENUM('a)", illegal("\\'")},
        {TypeDialect::MySql, "ENUM('a') 'b'", illegal("\\'")},
        {TypeDialect::MySql, "int[]", illegal("[")},
        {TypeDialect::MySql, "INT # c", illegal("#")},
        {TypeDialect::SqlServer, "INT DEFAULT 1", not_listed("DEFAULT")},
        {TypeDialect::SqlServer, "INT NOT NULL", not_listed("NOT")},
        {TypeDialect::SqlServer, "INT IDENTITY(1,1)", not_listed("IDENTITY")},
        {TypeDialect::SqlServer, "INT, x AS (1)", illegal(",")},
        {TypeDialect::SqlServer, "INT; DROP TABLE t", illegal(";")},
        {TypeDialect::SqlServer, "NVARCHAR(MAX, 2)", not_listed("MAX")},
        {TypeDialect::SqlServer, "DECIMAL(MAX)", not_listed("MAX")},
        {TypeDialect::SqlServer, "NVARCHAR(10) COLLATE", not_listed("COLLATE")},
        {TypeDialect::SqlServer, "NVARCHAR(10) COLLATE [x]", illegal("[")},
        {TypeDialect::SqlServer, "NVARCHAR(10) COLLATE a b", not_listed("B")},
        {TypeDialect::SqlServer, "INT[]", illegal("[")},
        {TypeDialect::SqlServer, "ENUM('a')", illegal("\\'")},
        {TypeDialect::Sqlite, "INT CHECK (1)", not_listed("CHECK")},
        {TypeDialect::Sqlite, "INT, x INT", illegal(",")},
        {TypeDialect::Sqlite, "TEXT COLLATE NOCASE", not_listed("COLLATE")},
        {TypeDialect::Sqlite, "INT GENERATED ALWAYS AS (1)", not_listed("GENERATED")},
        {TypeDialect::Sqlite, "STRING", not_listed("STRING")},
        {TypeDialect::Sqlite, "(10)", not_listed("")},
        {TypeDialect::Sqlite, "   ", "refused: data_type is empty"},
        {TypeDialect::Sqlite, std::string(65, 'A'), "refused: data_type is too long (>64 chars)"},
        {TypeDialect::Sqlite, "INT\tUNSIGNED", illegal("\\t")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Compares with expected directly, so a row left empty by mistake fails instead of
        // standing for the type.
        EXPECT_EQ(outcome(c.dialect, c.type), c.expected);
    }
}

// Twenty values of ten letters, each in quotes, with 19 commas make 20 * 12 + 19 = 259 characters,
// and 265 with ENUM and its brackets. That is far beyond the 64 at which a plain type is refused,
// yet it passes. It comes back unchanged because no value holds a character to escape and there
// are no blanks to drop.
TEST(ColumnType, ValueListsCountOnlyTheirPunctuationTowardsTheLimit) {
    std::string values;
    for (int i = 0; i < 20; ++i) values += (i ? ",'" : "'") + std::string(10, 'v') + "'";
    EXPECT_EQ(outcome(TypeDialect::MySql, "ENUM(" + values + ")"), "ENUM(" + values + ")");
}

}  // namespace
