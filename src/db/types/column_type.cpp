// A column type is read as tokens and matched against the shape of a type of
// the dialect; nothing that is not part of such a shape reaches the DDL.
#include "db/types/column_type.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "db/text/text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::types {
namespace {

// Counts bytes outside quoted values, blanks between tokens included, so a long ENUM list is not
// refused for its values.
constexpr std::size_t kMaxDataTypeBytes = 64;

enum class TokenKind { Word, Number, Open, Close, Comma, OpenBracket, CloseBracket, Quoted };

struct Token {
    TokenKind kind;
    std::string text;  // a word or number as written; a quoted value unquoted
};

bool is_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; });
    return out;
}

[[noreturn]] void refuse_character(char32_t c) {
    throw AppError::invalid_input("data_type contains illegal character " + text::debug_quote_char(c));
}

[[noreturn]] void refuse_word(std::string_view word) {
    throw AppError::invalid_input("data_type " + text::debug_quote_str(upper(word)) +
                                  " is not in the allowlist for this driver");
}

// Each refuse_* call throws, so no case runs into the next. A quoted value is reported by its
// quote mark, not by its content.
[[noreturn]] void refuse_token(const Token& token) {
    switch (token.kind) {
        case TokenKind::Word:
        case TokenKind::Number: refuse_word(token.text);
        case TokenKind::Open: refuse_character(U'(');
        case TokenKind::Close: refuse_character(U')');
        case TokenKind::Comma: refuse_character(U',');
        case TokenKind::OpenBracket: refuse_character(U'[');
        case TokenKind::CloseBracket: refuse_character(U']');
        case TokenKind::Quoted: break;
    }
    refuse_character(U'\'');
}

struct Scan {
    std::vector<Token> tokens;
    std::size_t unquoted_bytes = 0;   // what the length limit counts
    std::optional<char32_t> illegal;  // the first character no token takes
};

// A value list entry: '' stands for one quote; an unterminated value leaves
// `pos` at the end and reports the opening quote.
bool read_quoted(std::string_view text, std::size_t& pos, std::string& value) {
    // The loop steps over the opening quote first and copies byte by byte, so a backslash has no
    // special meaning here and UTF-8 text passes through intact. For 'it''s' the value is it's,
    // with `pos` just past the closing quote.
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] != '\'') {
            value += text[pos];
        } else if (pos + 1 < text.size() && text[pos + 1] == '\'') {
            value += '\'';
            ++pos;
        } else {
            ++pos;
            return true;
        }
    }
    return false;
}

// Splits the text without throwing on a bad character: it only notes the first one, so that
// checked_column_type can report excess length before it. VARCHAR(10) gives Word, Open, Number,
// Close and 11 unquoted bytes.
Scan scan(std::string_view text, TypeDialect dialect) {
    Scan out;
    auto mark_illegal = [&](char32_t c) {
        if (!out.illegal) out.illegal = c;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const char ch = text[pos];
        const std::size_t start = pos;
        if (ch == ' ') {
            ++pos;
        } else if (is_letter(ch) || is_digit(ch)) {
            const bool number = is_digit(ch);
            // A run that starts with a digit stops at the first letter, so 10abc becomes the
            // number 10 and the word abc, while INT4 stays one word.
            while (pos < text.size() && (is_letter(text[pos]) || is_digit(text[pos])) &&
                   (!number || is_digit(text[pos])))
                ++pos;
            out.tokens.push_back(
                {number ? TokenKind::Number : TokenKind::Word, std::string(text.substr(start, pos - start))});
        } else if (ch == '(' || ch == ')' || ch == ',') {
            ++pos;
            out.tokens.push_back({ch == '(' ? TokenKind::Open : ch == ')' ? TokenKind::Close : TokenKind::Comma, {}});
        } else if ((ch == '[' || ch == ']') && dialect == TypeDialect::Postgres) {
            ++pos;
            out.tokens.push_back({ch == '[' ? TokenKind::OpenBracket : TokenKind::CloseBracket, {}});
        } else if (ch == '\'' && dialect == TypeDialect::MySql) {
            std::string value;
            if (!read_quoted(text, pos, value)) mark_illegal(U'\'');
            out.tokens.push_back({TokenKind::Quoted, std::move(value)});
            continue;  // the value's bytes do not count towards the limit
        } else {
            // next_code_point moves `pos` past the whole character, so the loop goes on and the
            // message can show a multi-byte character in full. Tabs and line breaks inside the
            // text end up here, as only a plain blank separates tokens.
            mark_illegal(text::next_code_point(text, pos));
        }
        out.unquoted_bytes += pos - start;
    }
    return out;
}

// Words that may follow a type's base word; "*" takes one name (a character
// set or collation), which can only be a plain word.
using Phrase = std::vector<std::string_view>;

// The lists are built once and returned by reference. Entries must be upper case, because
// same_word raises only the text's word. match_phrase takes the first phrase that fits, so a
// phrase that begins another one would have to stand after it.
const std::vector<Phrase>& phrases(TypeDialect dialect) {
    static const std::vector<Phrase> postgres = {
        {"PRECISION"},
        {"VARYING"},
        {"WITH", "TIME", "ZONE"},
        {"WITHOUT", "TIME", "ZONE"},
        {"YEAR"},
        {"MONTH"},
        {"DAY"},
        {"HOUR"},
        {"MINUTE"},
        {"SECOND"},
        {"TO"},
    };
    static const std::vector<Phrase> mysql = {
        {"UNSIGNED"},     {"SIGNED"},       {"ZEROFILL"},
        {"PRECISION"},    {"VARYING"},      {"BINARY"},
        {"ASCII"},        {"UNICODE"},      {"CHARACTER", "SET", "*"},
        {"CHARSET", "*"}, {"COLLATE", "*"},
    };
    static const std::vector<Phrase> sqlite = {{"PRECISION"}, {"VARYING"}, {"UNSIGNED"}};
    static const std::vector<Phrase> sqlserver = {{"COLLATE", "*"}};
    switch (dialect) {
        case TypeDialect::Postgres: return postgres;
        case TypeDialect::MySql: return mysql;
        case TypeDialect::SqlServer: return sqlserver;
        case TypeDialect::Sqlite: break;
    }
    return sqlite;
}

bool same_word(std::string_view word, std::string_view expected) { return upper(word) == expected; }

// The number of tokens the phrase takes at `at`, 0 when none matches.
std::size_t match_phrase(const std::vector<Token>& tokens, std::size_t at, TypeDialect dialect) {
    for (const Phrase& phrase : phrases(dialect)) {
        if (at + phrase.size() > tokens.size()) continue;
        bool matched = true;
        for (std::size_t i = 0; i < phrase.size() && matched; ++i) {
            const Token& token = tokens[at + i];
            matched = phrase[i] == "*" ? token.kind == TokenKind::Word
                                       : token.kind == TokenKind::Word && same_word(token.text, phrase[i]);
        }
        if (matched) return phrase.size();
    }
    return 0;
}

// Running out of tokens inside a list or bracket is reported as the opener that was never closed:
// VARCHAR(10 is refused for its "(".
const Token& token_at(const std::vector<Token>& tokens, std::size_t at, TokenKind unbalanced) {
    if (at >= tokens.size()) refuse_token({unbalanced, {}});
    return tokens[at];
}

// "(n)" or "(n, m)"; after ENUM and SET on MySQL "('a', 'b', ...)"; with
// `max_allowed` also "(MAX)". Returns the position after the closing parenthesis.
std::size_t read_parameters(const std::vector<Token>& tokens, std::size_t at, bool values, bool max_allowed) {
    const TokenKind entry = values ? TokenKind::Quoted : TokenKind::Number;
    const std::size_t most = values ? tokens.size() : 2;
    std::size_t count = 0;
    ++at;  // the opening parenthesis
    // MAX counts only as the sole entry directly before the closing parenthesis; in any other
    // place it reaches the loop and is refused as a word.
    if (max_allowed && at + 1 < tokens.size() && tokens[at].kind == TokenKind::Word &&
        same_word(tokens[at].text, "MAX") && tokens[at + 1].kind == TokenKind::Close)
        return at + 2;
    for (;;) {
        const Token& item = token_at(tokens, at++, TokenKind::Open);
        // `count` goes up only for an entry of the right kind. DECIMAL(10,2,3) is refused at the
        // 3, and () at its closing parenthesis, since at least one entry is required.
        if (item.kind != entry || ++count > most) refuse_token(item);
        const Token& next = token_at(tokens, at++, TokenKind::Open);
        if (next.kind == TokenKind::Close) return at;
        if (next.kind != TokenKind::Comma) refuse_token(next);
    }
}

// "[]" or "[n]", any number of times, at the end.
std::size_t read_brackets(const std::vector<Token>& tokens, std::size_t at) {
    ++at;
    const Token* next = &token_at(tokens, at, TokenKind::OpenBracket);
    // A length is optional, so INTEGER[3] moves one token further than INTEGER[]. check_shape
    // calls again for the next pair, which is how INTEGER[3][] passes.
    if (next->kind == TokenKind::Number) next = &token_at(tokens, ++at, TokenKind::OpenBracket);
    if (next->kind != TokenKind::CloseBracket) refuse_token(*next);
    return at + 1;
}

// The SQL Server types whose length may be MAX.
bool takes_max(std::string_view base) {
    return same_word(base, "VARCHAR") || same_word(base, "NVARCHAR") || same_word(base, "VARBINARY");
}

// Needs at least one token. checked_column_type ensures this: the trimmed text is not empty, and
// its first character yields a token or has been refused as illegal. For TIMESTAMP(3) WITH TIME
// ZONE the parameter list moves `at` from 1 to 4, the phrase takes 3 more, and 7 is the end.
void check_shape(const std::vector<Token>& tokens, const std::vector<std::string_view>& allowlist,
                 TypeDialect dialect) {
    const Token& base = tokens.front();
    const bool listed = base.kind == TokenKind::Word &&
                        std::any_of(allowlist.begin(), allowlist.end(),
                                    [&](std::string_view entry) { return same_word(base.text, entry); });
    if (!listed) refuse_word(base.kind == TokenKind::Word || base.kind == TokenKind::Number ? base.text : "");
    const bool takes_values = dialect == TypeDialect::MySql &&
                              (same_word(base.text, "ENUM") || same_word(base.text, "SET"));
    bool parameters_seen = false;
    bool brackets_seen = false;
    for (std::size_t at = 1; at < tokens.size();) {
        const Token& token = tokens[at];
        if (token.kind == TokenKind::OpenBracket && dialect == TypeDialect::Postgres) {
            at = read_brackets(tokens, at);
            brackets_seen = true;
        } else if (brackets_seen) {  // NOLINT(bugprone-branch-clone): nothing may follow brackets
            refuse_token(token);
        } else if (token.kind == TokenKind::Open && !parameters_seen) {
            at = read_parameters(tokens, at, takes_values, dialect == TypeDialect::SqlServer && takes_max(base.text));
            // A second list falls through to the phrase test, takes nothing there and is refused
            // at its "(".
            parameters_seen = true;
        } else if (const std::size_t taken = token.kind == TokenKind::Word ? match_phrase(tokens, at, dialect) : 0) {
            // `taken` is above 0 here, so every pass either moves `at` forward or throws, and the
            // loop ends.
            at += taken;
        } else {
            refuse_token(token);
        }
    }
}

bool has_quoted(const std::vector<Token>& tokens) {
    return std::any_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == TokenKind::Quoted; });
}

// Commas come out without blanks, and words get one blank in front, except after "(" or ",". With
// a `quote` that wraps plain values in single quotes, enum('a', 'b') collate x becomes
// enum('a','b') collate x.
std::string rebuilt(const std::vector<Token>& tokens, const LiteralQuoter& quote) {
    std::string out;
    for (const Token& token : tokens) {
        switch (token.kind) {
            case TokenKind::Word:
            case TokenKind::Number:
                if (!out.empty() && out.back() != '(' && out.back() != ',') out += ' ';
                out += token.text;
                break;
            case TokenKind::Quoted: out += quote(token.text); break;
            case TokenKind::Open: out += '('; break;
            case TokenKind::Close: out += ')'; break;
            case TokenKind::Comma: out += ','; break;
            case TokenKind::OpenBracket: out += '['; break;
            case TokenKind::CloseBracket: out += ']'; break;
        }
    }
    return out;
}

}  // namespace

std::string checked_column_type(std::string_view data_type, const std::vector<std::string_view>& allowlist,
                                TypeDialect dialect, const LiteralQuoter& quote) {
    const std::string_view trimmed = text::trim_unicode_white_space(data_type);
    if (trimmed.empty()) throw AppError::invalid_input("data_type is empty");
    const Scan scanned = scan(trimmed, dialect);
    if (scanned.unquoted_bytes > kMaxDataTypeBytes) throw AppError::invalid_input("data_type is too long (>64 chars)");
    if (scanned.illegal) refuse_character(*scanned.illegal);
    check_shape(scanned.tokens, allowlist, dialect);
    // Without quoted values the tokens have already proved the text, so it goes back untouched,
    // outer white space included. With them it is rebuilt, because the session that runs the DDL
    // may read quotes and backslashes differently from read_quoted.
    if (!has_quoted(scanned.tokens)) return std::string(data_type);
    // An empty std::function would throw bad_function_call when called, so a value list without a
    // quoter is refused here as a plain input error.
    if (!quote) refuse_character(U'\'');
    return rebuilt(scanned.tokens, quote);
}

}  // namespace ostrel_lib::db::types
