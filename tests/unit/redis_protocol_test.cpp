// The Redis driver's pieces that need no server: the reply reader on every
// kind and on malformed bytes, the reply shapes of the console, command-line
// splitting, key patterns, scores, URLs and what the driver builds from a
// saved connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/redis/console.hpp"
#include "db/redis/driver.hpp"
#include "db/redis/resp/reader.hpp"
#include "db/redis/url.hpp"
#include "db/text/text.hpp"
#include "error.hpp"

namespace {

using namespace ostrel_lib::db::redis;
using ostrel_lib::AppError;
using ostrel_lib::Json;
using ostrel_lib::db::types::ConnectionConfig;
using ostrel_lib::db::types::DriverType;
using ostrel_lib::db::types::FilterCondition;
using resp::Kind;

std::string shown(std::string_view bytes) { return resp::diagnostic_text(resp::read_from(bytes)); }

// A reader of more than one reply: its source hands out `bytes` as fast as
// they are asked for, then says the peer closed.
resp::Reader reader_of(std::string bytes, resp::Limits limits) {
    return resp::Reader(
        [bytes = std::move(bytes), at = std::size_t{0}](char* into, std::size_t size) mutable {
            const std::size_t take = std::min(size, bytes.size() - at);
            std::copy_n(bytes.data() + at, take, into);
            at += take;
            return take;
        },
        limits);
}

TEST(RespReader, EveryKind) {
    struct Case {
        std::string bytes;
        std::string diagnostic;
    };
    const std::vector<Case> cases = {
        {"+PONG\r\n", R"(simple-string("PONG"))"},
        {"+OK\r\n", "ok"},
        {":-42\r\n", "int(-42)"},
        {"$5\r\nhe\r\no\r\n", R"(bulk-string('"he\r\no"'))"},
        {"$0\r\n\r\n", R"(bulk-string('""'))"},
        {"$-1\r\n", "nil"},
        {"*-1\r\n", "nil"},
        {"_\r\n", "nil"},
        {"$2\r\n\xff\x01\r\n", "binary-data([255, 1])"},
        {"*2\r\n:1\r\n*1\r\n+x\r\n", R"(array([int(1), array([simple-string("x")])]))"},
        {"%1\r\n+k\r\n:2\r\n", R"(map([(simple-string("k"), int(2))]))"},
        {"~1\r\n#f\r\n", "set([boolean(false)])"},
        {",1.5\r\n", "double(1.5)"},
        {",inf\r\n", "double(inf)"},
        {",-2e3\r\n", "double(-2000)"},
        {"(-12345678901234567890\r\n", "big-number(-12345678901234567890)"},
        {"=8\r\ntxt:a\r\nb\r\n", R"(verbatim-string("txt","a\r\nb"))"},
        {">2\r\n+message\r\n$2\r\nhi\r\n", R"(push("message", [bulk-string('"hi"')]))"},
        {"|1\r\n+ttl\r\n:9\r\n+v\r\n",
         R"(attribute(data: simple-string("v"), attributes: [(simple-string("ttl"), int(9))]))"},
        {"-ERR no\r\n", R"(error("ERR no"))"},
        {"!3\r\nbad\r\n", R"(error("bad"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.bytes), c.diagnostic) << c.bytes;
}

TEST(RespReader, RefusesMalformedAndOversizedReplies) {
    resp::Limits small;
    small.max_bulk_bytes = 16;
    small.max_elements = 8;
    small.max_depth = 4;
    const std::vector<std::string> cases = {
        "",          // closed before a reply
        "?x\r\n",    // unknown kind
        ":12a\r\n",  // not a number
        ":\r\n",     // empty number
        ":99999999999999999999\r\n",
        "+a\rb\r\n",                             // carriage return without line feed
        "$3\r\nab\r\n",                          // shorter than announced
        "$2\r\nabc\r\n",                         // longer than announced
        "$-2\r\n",                               // negative length
        "$17\r\n",                               // beyond the bulk limit, refused before reading
        "*9\r\n",                                // beyond the element limit
        "*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n:1\r\n",  // deeper than allowed
        "#x\r\n",
        ",1.5x\r\n",
        ",\r\n",
        "(12a\r\n",
        "_x\r\n",
        "=2\r\nab\r\n",  // verbatim without its format
        "%-1\r\n",       // null map
        ">0\r\n",        // push without its kind
        "*2\r\n:1\r\n",  // array cut short
        "-a\rb\r\n",     // an error line's carriage return without line feed
        "-a\nb\r\n",     // a line feed inside an error line
        "!3\r\nab\r\n",  // a blob error shorter than announced
    };
    for (const auto& bytes : cases) EXPECT_THROW(resp::read_from(bytes, small), resp::ProtocolError) << bytes;
}

// An error of any length is the server's own words: read to its end past the
// line limit and the budget, kept as far as the user is shown it, and the
// next reply is read in step.
TEST(RespReader, ReadsErrorsOfAnyLengthAndKeepsWhatIsShown) {
    const std::string words(std::size_t{2} << 20, 'e');
    const std::string shown = std::string(ostrel_lib::kErrorTextBound, 'e') + "\u2026 (" +
                              std::to_string(words.size() - ostrel_lib::kErrorTextBound) + " more bytes not shown)";
    resp::Limits budget;
    budget.max_reply_bytes = 4 * ostrel_lib::kErrorTextBound;
    const std::vector<std::string> errors = {"-" + words + "\r\n",
                                             "!" + std::to_string(words.size()) + "\r\n" + words + "\r\n"};
    for (const auto& error : errors) {
        const std::string replies = error + ":7\r\n";
        resp::Reader reader = reader_of(replies, budget);
        const resp::Value first = reader.read();
        EXPECT_EQ(first.kind, resp::Kind::Error) << error.substr(0, 1);
        EXPECT_EQ(first.text, shown) << error.substr(0, 1);
        EXPECT_EQ(resp::diagnostic_text(reader.read()), "int(7)") << error.substr(0, 1);
    }
}

// What a reply holds in memory is counted as it is read: each element's
// record, each text twice (as read and as its JSON text), each number's
// text. Each case's bytes end where the budget is passed: a reader that went
// on reading would meet the end of the bytes and fail as a closed peer instead.
TEST(RespReader, RefusesAReplyAsSoonAsItPassesItsBudget) {
    constexpr std::uint64_t element = resp::kElementBytes;
    resp::Limits budget;
    budget.max_reply_bytes = 10 * element;
    const auto text = [](std::uint64_t size) { return std::string(size, 'x'); };
    const std::uint64_t third = element * 4 / 3;  // two such texts fit beside their array, three do not
    struct Case {
        std::string name, bytes;
    };
    const std::vector<Case> cases = {
        {"one text past it, refused at its length", "$" + std::to_string(budget.max_reply_bytes) + "\r\n"},
        {"a length past the bulk limit too", "$99999999999\r\n"},
        {"the third of three texts", "*3\r\n$" + std::to_string(third) + "\r\n" + text(third) + "\r\n$" +
                                         std::to_string(third) + "\r\n" + text(third) + "\r\n$" +
                                         std::to_string(third) + "\r\n"},
        {"status lines", "*2\r\n+" + text(2 * element) + "\r\n+" + text(2 * element) + "\r\n"},
        {"many small integers, refused at their count", "*10\r\n"},
        {"nested arrays, refused at the count that passes it", "*2\r\n*2\r\n*2\r\n*2\r\n*2\r\n"},
        {"a map counts its keys and values", "%5\r\n"},
        {"a big number", "(" + std::string(5 * element, '7') + "\r\n"},
    };
    for (const auto& c : cases) EXPECT_THROW(resp::read_from(c.bytes, budget), resp::ReplyTooLarge) << c.name;

    // Up to the budget a reply is read whole, and each reply has a budget of its own.
    const std::string fits = "$" + std::to_string(4 * element) + "\r\n" + text(4 * element) + "\r\n";
    const std::string eight = "*8\r\n" + [] {
        std::string integers;
        for (int i = 0; i < 8; ++i) integers += ":7\r\n";
        return integers;
    }();
    const std::string replies = fits + fits + eight;
    resp::Reader reader = reader_of(replies, budget);
    EXPECT_EQ(reader.read().text, text(4 * element));
    EXPECT_EQ(reader.read().text, text(4 * element));
    EXPECT_EQ(reader.read().items.size(), 8u);
}

TEST(RespReader, ReadsRepliesInPiecesAsTheyArrive) {
    const std::string bytes = "*3\r\n$5\r\nhello\r\n:7\r\n%1\r\n+a\r\n,2.5\r\n";
    std::size_t at = 0;
    resp::Reader reader([&](char* into, std::size_t) {  // one byte at a time
        if (at == bytes.size()) return std::size_t{0};
        *into = bytes[at++];
        return std::size_t{1};
    });
    EXPECT_EQ(resp::diagnostic_text(reader.read()),
              R"(array([bulk-string('"hello"'), int(7), map([(simple-string("a"), double(2.5))])]))");
}

TEST(RespCommand, ArgumentsTravelAsBulkStrings) {
    EXPECT_EQ(resp::encode_command({"SET", "a key \"q\"\r\n", ""}),
              "*3\r\n$3\r\nSET\r\n$11\r\na key \"q\"\r\n\r\n$0\r\n\r\n");
}

// Each line as the command-line client reads it: its words, or its refusal.
TEST(RedisConsole, SplitsCommandLinesAsTheClientDoes) {
    const std::string open = "Invalid input: Invalid argument(s): a quote is left open";
    const std::string glued =
        "Invalid input: Invalid argument(s): a closing quote must be followed by a space or the end of the line";
    const std::string two_lines =
        "Invalid input: Invalid argument(s): a line break outside quotes starts a second command; the console runs "
        "one command per run";
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
        std::string refusal;  // empty: the line is read
    };
    const std::vector<Case> cases = {
        {"get   mykey", {"get", "mykey"}, ""},
        {"set greeting \"hello world\"", {"set", "greeting", "hello world"}, ""},
        {"set k 'say \"hi\"'", {"set", "k", "say \"hi\""}, ""},
        {"set k \"\"", {"set", "k", ""}, ""},
        {"\"\"", {""}, ""},
        {"set k \"a b \\\"c\\\"\"", {"set", "k", "a b \"c\""}, ""},
        {"SET k 'it\\'s'", {"SET", "k", "it's"}, ""},
        {"SET k 'a\\b\\n'", {"SET", "k", "a\\b\\n"}, ""},
        {"SET k \"\\x41\\x4\\q\"", {"SET", "k", "Ax4q"}, ""},
        {"a\"b c\"", {"ab c"}, ""},
        {"x\\ty \t z", {"x\\ty", "z"}, ""},
        {"get a\r\nget b", {}, two_lines},
        {"DEL a\nGET b", {}, two_lines},
        {"DEL a\rGET b", {}, two_lines},
        {"SET k \"a\nb\" 'c\r\nd'", {"SET", "k", "a\nb", "c\r\nd"}, ""},
        {"\nget a\r\n", {"get", "a"}, ""},
        {"\"a\"\tb '' \"c\"\v'd'", {"a", "b", "", "c", "d"}, ""},
        {"a\vb\fc", {"a\vb\fc"}, ""},
        {"", {}, ""},
        {" \v\f\r ", {}, ""},
        {"SET k \"unterminated", {}, open},
        {"SET k a\\\"b", {}, open},
        {"SET k 'it\\'s", {}, open},
        {"SET k \"ends in a backslash\\", {}, open},
        {"SET k \"escaped close\\\"", {}, open},
        {"SET k \"a\"b", {}, glued},
        {"SET k 'a'b", {}, glued},
        {"SET k ''\"\"", {}, glued},
    };
    for (const auto& c : cases) {
        std::string refusal;
        std::vector<std::string> tokens;
        try {
            tokens = split_command_line(c.text);
        } catch (const AppError& error) {
            refusal = error.display();
        }
        EXPECT_EQ(refusal, c.refusal) << c.text;
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
}

TEST(RedisConsole, ShapesReplies) {
    struct Case {
        std::string bytes;
        std::vector<std::string> columns;  // name:type
        std::string rows;
    };
    const std::vector<Case> cases = {
        {"+PONG\r\n", {"result:String"}, R"([["PONG"]])"},
        {"+OK\r\n", {"result:String"}, R"([["OK"]])"},
        {"$-1\r\n", {"result:String"}, "[[null]]"},
        {":3\r\n", {"result:Integer"}, "[[3]]"},
        {"$3\r\na\xff"
         "b\r\n",
         {"result:String"},
         "[[\"a\xEF\xBF\xBD"
         "b\"]]"},
        {"*0\r\n", {"value:String"}, "[]"},
        {"*4\r\n$1\r\nf\r\n$1\r\nv\r\n$1\r\ng\r\n$1\r\nw\r\n",
         {"field:String", "value:String"},
         R"([["f","v"],["g","w"]])"},
        {"*2\r\n$1\r\na\r\n$-1\r\n", {"field:String", "value:String"}, R"([["a",null]])"},
        {"*3\r\n$1\r\na\r\n$1\r\nb\r\n$1\r\nc\r\n", {"value:String"}, R"([["a"],["b"],["c"]])"},
        {"*2\r\n$1\r\n0\r\n*2\r\n$1\r\nk\r\n$1\r\nj\r\n", {"value:String"}, R"([["0"],[["k","j"]]])"},
        {"*2\r\n+OK\r\n:1\r\n", {"value:String"}, R"([["OK"],[1]])"},
        {"%2\r\n$5\r\nproto\r\n:3\r\n$7\r\nmodules\r\n*0\r\n",
         {"field:String", "value:String"},
         R"([["proto",3],["modules",[]]])"},
        {",1.5\r\n", {"result:String"}, R"x([["double(1.5)"]])x"},
        {"*1\r\n%2\r\n+a\r\n:1\r\n+a\r\n:2\r\n", {"value:String"}, R"([[{"a":2}]])"},
        {"*1\r\n%3\r\n+b\r\n:1\r\n+a\r\n:2\r\n+b\r\n*1\r\n_\r\n", {"value:String"}, R"([[{"b":[null],"a":2}]])"},
        {"*1\r\n*2\r\n$2\r\n\xFF\x41\r\n,2.5\r\n",
         {"value:String"},
         "[[[\"\xEF\xBF\xBD"
         R"x(A","double(2.5)"]]])x"},
    };
    for (const auto& c : cases) {
        auto [columns, pieces] = redis_value_to_query_result(resp::read_from(c.bytes));
        std::vector<std::string> named;
        for (const auto& column : columns) named.push_back(column.name + ":" + column.data_type);
        EXPECT_EQ(named, c.columns) << c.bytes;
        EXPECT_EQ(ostrel_lib::db::text::join(pieces, ""), c.rows) << c.bytes;
    }
}

// Texts larger than the slices they are written in, with characters of
// several bytes across the slices' ends, control characters and bad bytes,
// read exactly as the JSON writer writes them, nested or not; the text is
// written in pieces rather than in one buffer.
TEST(RedisConsole, LargeTextsAreWrittenAsTheJsonWriterWritesThem) {
    std::string text;
    for (int i = 0; i < 600'000; ++i) text += i % 7 == 0 ? "\x01" : i % 3 == 0 ? "\xE2\x82\xAC" : "\xC3\xA9";
    std::string bad = text;
    bad[500'001] = '\xFF';
    for (const std::string& value : {text, bad}) {
        const std::string bulk = "$" + std::to_string(value.size()) + "\r\n" + value + "\r\n";
        const std::string shown = ostrel_lib::dump_json(Json(resp::lossy_utf8(value)));
        auto [columns, pieces] = redis_value_to_query_result(resp::read_from(bulk));
        EXPECT_GT(pieces.size(), 1u);
        EXPECT_EQ(ostrel_lib::db::text::join(pieces, ""), "[[" + shown + "]]");
        auto nested = redis_value_to_query_result(resp::read_from("*1\r\n*1\r\n" + bulk)).second;
        EXPECT_EQ(ostrel_lib::db::text::join(nested, ""), "[[[" + shown + "]]]");
    }
}

TEST(RedisBrowsing, KeyPatternsMatchLiterally) {
    struct Case {
        std::vector<FilterCondition> filters;
        std::string pattern;
    };
    const std::vector<Case> cases = {
        {{}, "*"},
        {{{"AND", "key", "like", "user_%"}}, "user?*"},
        {{{"AND", "key", "eq", "a*"}}, "a\\*"},
        {{{"AND", "key", "eq", "x?[y]\\"}}, "x\\?\\[y\\]\\\\"},
        {{{"AND", "key", "like", "50%*_"}}, "50*\\*?"},
        {{{"AND", "key", "neq", "x"}}, "*"},
        {{{"AND", "key", "is_null", std::nullopt}}, "*"},
        {{{"AND", "key", "eq", std::nullopt}}, "*"},
        {{{"AND", "value", "eq", "x"}, {"AND", "key", "like", "ab%"}}, "ab*"},
        {{{"AND", "key", "neq", "x"}, {"AND", "key", "like", "ab%"}}, "*"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_pattern(c.filters), c.pattern) << c.pattern;
}

TEST(RedisEdits, ScoresReadBackTheSame) {
    const std::vector<std::pair<double, std::string>> cases = {
        {2, "2.0"}, {2.5, "2.5"}, {0, "0.0"}, {-3, "-3.0"}, {1e21, "1e+21"}, {0.1, "0.1"}, {1e-7, "1e-07"}};
    for (const auto& [score, text] : cases) EXPECT_EQ(score_text(score), text);
}

TEST(RedisUrl, ParsesAndRefuses) {
    const ParsedUrl full = parse_url("rediss://a%20b:p%40ss%3A%2F@cache.local:6380/3");
    EXPECT_TRUE(full.tls);
    EXPECT_EQ(full.host, "cache.local");
    EXPECT_EQ(full.port, 6380);
    EXPECT_EQ(full.username, "a b");
    EXPECT_EQ(full.password, "p@ss:/");
    EXPECT_EQ(full.db, 3u);
    EXPECT_EQ(parse_url("redis://h:6380//0").db, 0u);
    EXPECT_EQ(parse_url("redis://[::1]:7000/0").host, "::1");
    EXPECT_FALSE(parse_url("redis://h/0").has_password);
    // None of the refusals may quote the URL: it can hold a password.
    for (const char* bad :
         {"h:6380/0", "http://h/0", "redis://:secret@/0", "redis://u:secret@h:99999/0", "redis://u:secret@h/0/1",
          "redis://u:secret@h/x", "redis://u:s%zzecret@h/0", "redis://u:secret@h/0?db=1"}) {
        try {
            parse_url(bad);
            ADD_FAILURE() << bad;
        } catch (const UrlError& error) {
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
        }
    }
}

ConnectionConfig redis_config(std::optional<std::string> connection_string, std::string user, std::string password) {
    ConnectionConfig config;
    config.driver = DriverType::Redis;
    config.host = "h";
    config.port = 6380;
    config.username = std::move(user);
    config.password = std::move(password);
    config.connection_string = std::move(connection_string);
    return config;
}

TEST(RedisDriverUrls, AttemptUrlsAndSchemes) {
    struct Case {
        std::optional<std::string> connection_string;
        std::string user, password;
        std::string plain_url;
        Attempts attempts;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "alice", "p@:/", "redis://alice:p%40%3A%2F@h:6380/0", Attempts::ProbeThenTls},
        {std::nullopt, "a b", "x", "redis://a%20b:x@h:6380/0", Attempts::ProbeThenTls},
        {std::nullopt, "alice", "", "redis://h:6380/0", Attempts::ProbeThenTls},
        {std::nullopt, "", "pw", "redis://:pw@h:6380/0", Attempts::ProbeThenTls},
        {"redis://h:6380/3", "alice", "pw", "redis://h:6380/0", Attempts::PlainOnly},
        {" rediss://u:p@h:6380 ", "alice", "pw", "redis://u:p@h:6380/0", Attempts::TlsOnly},
        {"REDISS://h:6380/", "", "", "redis://h:6380//0", Attempts::TlsOnly},
    };
    for (const auto& c : cases) {
        const auto driver = RedisDriver::create(redis_config(c.connection_string, c.user, c.password));
        EXPECT_EQ(driver->build_url("redis", 0), c.plain_url);
        EXPECT_EQ(driver->attempts(), c.attempts) << c.plain_url;
    }
}

TEST(RedisDriverUrls, InvalidUrlNeverEchoesThePassword) {
    try {
        RedisDriver::create(redis_config("redis://user:hunter2@/0", "", ""));
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.display().rfind("Database error: Invalid Redis URL: ", 0), 0u) << error.display();
        EXPECT_EQ(error.display().find("hunter2"), std::string::npos) << error.display();
    }
}

TEST(RedisDriverRefusals, AnsweredWithoutAServer) {
    const auto driver = RedisDriver::create(redis_config(std::nullopt, "", ""));  // nothing listens on h
    auto text_of = [](auto&& operation) {
        try {
            operation();
        } catch (const AppError& error) {
            return error.display();
        }
        return std::string("no error");
    };
    const std::string columns = "Invalid input: Redis does not support column operations";
    EXPECT_EQ(text_of([&] { driver->add_column("0", "string", "c", "t", true, std::nullopt); }), columns);
    EXPECT_EQ(text_of([&] { driver->drop_column("0", "string", "c"); }), columns);
    EXPECT_EQ(text_of([&] { driver->rename_column("0", "string", "a", "b"); }), columns);
    EXPECT_EQ(text_of([&] { driver->modify_column("0", "string", "c", "t", true, std::nullopt); }), columns);
    EXPECT_EQ(text_of([&] { driver->get_table_ddl("0", "string"); }), "Invalid input: DDL is not supported for Redis");
    EXPECT_EQ(text_of([&] { driver->replace_document("0", "string", Json(1), Json::object()); }),
              "Invalid input: replace_document is only supported for MongoDB");
    EXPECT_EQ(driver->list_columns("9", "nothing").size(), 3u);
    EXPECT_TRUE(driver->list_foreign_keys("0").empty());
}

}  // namespace
