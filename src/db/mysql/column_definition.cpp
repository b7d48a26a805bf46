// A tokenizer of the server's own column definition, so a column change
// restates the attributes it leaves alone.
#include "db/mysql/column_definition.hpp"

#include <algorithm>
#include <vector>

namespace ostrel_lib::db::mysql {

namespace {

// Finds one column's line in the text of SHOW CREATE TABLE and rebuilds its definition around a
// new type, NULL clause and default. The definition is cut into tokens, the parts being replaced
// are erased from the list, and the rest is joined again as written. Each token keeps the white
// space before it, so joining loses nothing between tokens, and an empty lead means that the token
// touches the one before. The quote found by name_quote must go along with the definition into
// restated_column, because it decides whether a double quote opens a name or a literal.
struct Token {
    std::string lead;  // the white space before it
    std::string text;
    bool word = false;  // a bare word, not a literal, quoted name or parenthesised group
};

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }
bool is_quote(char ch) { return ch == '\'' || ch == '"' || ch == '`'; }

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 names pass unchanged.
char upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Only `text` is folded, so `word` must be given in upper case.
bool same_word(std::string_view text, std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) { return upper(a) == b; });
}

// An index past the end gives false, which lets callers look at i + 1 without a check of their
// own. A quoted 'NULL' is no word and never matches.
bool is_word(const std::vector<Token>& tokens, std::size_t at, std::string_view word) {
    return at < tokens.size() && tokens[at].word && same_word(tokens[at].text, word);
}

// Past a quoted literal or name: doubled quotes stay inside, and so do
// backslash escapes in literals. `name_quote` is the quote the server wrote
// names with: a backtick, or a double quote under ANSI_QUOTES, when a double
// quote starts a name and no longer a literal.
std::size_t quoted_end(std::string_view text, std::size_t start, char name_quote) {
    const char quote = text[start];
    std::size_t at = start + 1;
    while (at < text.size()) {
        // The escaped character is skipped with its backslash, so 'it\'s' does not end at the
        // middle quote. A backslash at the very end moves past the text, which ends the loop.
        if (text[at] == '\\' && quote != '`' && quote != name_quote) {
            at += 2;
        } else if (text[at] == quote) {
            if (at + 1 < text.size() && text[at + 1] == quote) {
                at += 2;
            } else {
                return at + 1;
            }
        } else {
            ++at;
        }
    }
    return text.size();
}

// `start` must be at an opening parenthesis, or the depth test would end the group at once. Quoted
// parts are skipped whole, so the parenthesis inside ('a)','b') does not close it. An unclosed
// group runs to the end of the text.
std::size_t group_end(std::string_view text, std::size_t start, char name_quote) {
    std::size_t depth = 0;
    std::size_t at = start;
    while (at < text.size()) {
        const char ch = text[at];
        if (is_quote(ch)) {
            at = quoted_end(text, at, name_quote);
            continue;
        }
        if (ch == '(') ++depth;
        if (ch == ')') --depth;
        ++at;
        if (depth == 0) return at;
    }
    return text.size();
}

// varchar(20) COMMENT 'a b' becomes varchar, (20), COMMENT and 'a b', where (20) has an empty
// lead. White space at the end of the text is dropped.
std::vector<Token> tokenize(std::string_view text, char name_quote) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lead_start = at;
        while (at < text.size() && is_space(text[at])) ++at;
        if (at == text.size()) break;
        const std::size_t start = at;
        bool word = false;
        if (is_quote(text[at])) {
            at = quoted_end(text, at, name_quote);
        } else if (text[at] == '(') {
            at = group_end(text, at, name_quote);
        } else {
            word = true;
            while (at < text.size() && !is_space(text[at]) && !is_quote(text[at]) && text[at] != '(') ++at;
        }
        tokens.push_back({std::string(text.substr(lead_start, start - lead_start)),
                          std::string(text.substr(start, at - start)), word});
    }
    return tokens;
}

// The token after `start` and those touching it: current_timestamp(),
// _utf8mb4'x', b'101'.
std::size_t value_end(const std::vector<Token>& tokens, std::size_t start) {
    // The bound keeps the result within the list when `start` is already its end, as with a
    // DEFAULT that nothing follows.
    std::size_t end = std::min(start + 1, tokens.size());
    while (end < tokens.size() && tokens[end].lead.empty()) ++end;
    return end;
}

// The stored type: its name, what touches it (a length, an ENUM's values)
// and the words of its sign.
std::size_t type_end(const std::vector<Token>& tokens) {
    // For int(10) unsigned NOT NULL the value ends at 2, after (10), and the sign word moves the
    // end to 3, leaving NOT NULL.
    std::size_t end = value_end(tokens, 0);
    while (is_word(tokens, end, "UNSIGNED") || is_word(tokens, end, "SIGNED") || is_word(tokens, end, "ZEROFILL"))
        ++end;
    return end;
}

std::string joined(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += tokens[i].lead + tokens[i].text;
    return out;
}

// CHARACTER SET x, CHARSET x and COLLATE x, taken out of `tokens`.
std::string take_character_set(std::vector<Token>& tokens) {
    std::string clauses;
    for (std::size_t i = 0; i < tokens.size();) {
        std::size_t words = 0;
        if (is_word(tokens, i, "CHARACTER") && is_word(tokens, i + 1, "SET"))
            words = 3;
        else if (is_word(tokens, i, "CHARSET") || is_word(tokens, i, "COLLATE"))
            words = 2;
        // A clause cut short by the end of the list is left in place.
        if (words == 0 || i + words > tokens.size()) {
            ++i;
            continue;
        }
        // The clause's own leading space is replaced by exactly one, so the result can be appended
        // straight after a type.
        clauses += " " + joined(tokens, i, i + words).substr(tokens[i].lead.size());
        // The index stays put after the erase, since the next token has moved into its place; a
        // COLLATE right after CHARACTER SET x is found this way.
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                     tokens.begin() + static_cast<std::ptrdiff_t>(i + words));
    }
    return clauses;
}

void take_null_clause(std::vector<Token>& tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (is_word(tokens, i, "NOT") && is_word(tokens, i + 1, "NULL")) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                         tokens.begin() + static_cast<std::ptrdiff_t>(i + 2));
            return;
        }
        // In DEFAULT NULL the word is the default's value and belongs to take_default.
        if (is_word(tokens, i, "NULL") && !(i > 0 && is_word(tokens, i - 1, "DEFAULT"))) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void take_default(std::vector<Token>& tokens, bool replaced, bool nullable) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!is_word(tokens, i, "DEFAULT")) continue;
        // DEFAULT b'101' is three tokens, and the end falls after '101', so an erase leaves no
        // half of the literal behind.
        const std::size_t end = value_end(tokens, i + 1);
        // Holds for the bare word alone; the text default 'NULL' is a quoted token and stays.
        const bool null_default = end == i + 2 && is_word(tokens, i + 1, "NULL");
        // A NOT NULL column cannot keep the NULL default a nullable one shows.
        if (replaced || (null_default && !nullable))
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                         tokens.begin() + static_cast<std::ptrdiff_t>(end));
        return;
    }
}

std::string base_word(std::string_view type) {
    std::size_t at = 0;
    while (at < type.size() && is_space(type[at])) ++at;
    std::string word;
    for (; at < type.size() && !is_space(type[at]) && type[at] != '('; ++at) word += upper(type[at]);
    return word;
}

bool holds_text(std::string_view type) {
    static constexpr std::string_view kTextTypes[] = {"CHAR",       "VARCHAR",  "TINYTEXT", "TEXT",
                                                      "MEDIUMTEXT", "LONGTEXT", "ENUM",     "SET"};
    const std::string base = base_word(type);
    return std::find(std::begin(kTextTypes), std::end(kTextTypes), base) != std::end(kTextTypes);
}

bool names_character_set(std::string_view type) {
    // Tokens are compared rather than a substring searched, so an ENUM value such as 'collate'
    // inside its parentheses does not count as a clause.
    const std::vector<Token> tokens = tokenize(type, '`');
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (is_word(tokens, i, "CHARACTER") || is_word(tokens, i, "CHARSET") || is_word(tokens, i, "COLLATE"))
            return true;
    return false;
}

}  // namespace

// The first quote in the statement opens the table's name, so it shows the style for all names.
// Without any quote the backtick is assumed.
char name_quote(std::string_view create_table) {
    const std::size_t first = create_table.find_first_of("`\"");
    return first != std::string_view::npos && create_table[first] == '"' ? '"' : '`';
}

std::optional<std::string> stored_column_definition(std::string_view create_table, std::string_view column) {
    const char quote = name_quote(create_table);
    // Key lines such as PRIMARY KEY or KEY have a letter in the third place, so this head passes
    // over them. The array has no terminating zero, hence the explicit size below.
    const char line_head[] = {' ', ' ', quote};
    std::size_t line_start = 0;
    while (line_start < create_table.size()) {
        std::size_t line_end = create_table.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = create_table.size();
        const std::string_view line = create_table.substr(line_start, line_end - line_start);
        // Moved on before the tests, so each `continue` goes to the next line.
        line_start = line_end + 1;
        // Column lines: two spaces, the quoted name, a space.
        if (!line.starts_with(std::string_view(line_head, sizeof line_head))) continue;
        const std::size_t name_end = quoted_end(line, 2, quote);
        if (name_end >= line.size() || line[name_end] != ' ' || line[name_end - 1] != quote) continue;
        std::string name;
        // Runs between the outer quotes. The quoted name `a``b` is read as a`b: the first inner
        // backtick is kept and the second skipped.
        for (std::size_t i = 3; i + 1 < name_end; ++i) {
            name += line[i];
            if (line[i] == quote) ++i;  // doubled inside the name
        }
        // The server compares column names without regard to case.
        if (!std::equal(name.begin(), name.end(), column.begin(), column.end(),
                        [](char a, char b) { return upper(a) == upper(b); }))
            continue;
        std::string_view definition = line.substr(name_end + 1);
        // The comma separates this line from the next and is no part of the definition; the
        // table's last line has none.
        if (definition.ends_with(',')) definition.remove_suffix(1);
        return std::string(definition);
    }
    return std::nullopt;
}

std::string restated_column(std::string_view stored, std::string_view type, bool nullable,
                            const std::optional<std::string>& default_literal, char name_quote) {
    std::vector<Token> tokens = tokenize(stored, name_quote);
    // The type goes first, so the steps below see attributes only.
    tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(type_end(tokens)));
    const std::string character_set = take_character_set(tokens);
    take_null_clause(tokens);
    take_default(tokens, default_literal.has_value(), nullable);
    std::string out(type);
    // The clauses come right after the type, where MySQL's grammar wants CHARACTER SET. Moving
    // varchar(20) CHARACTER SET latin1 to varchar(50) keeps them; moving it to int drops them.
    if (holds_text(type) && !names_character_set(type)) out += character_set;
    out += nullable ? " NULL" : " NOT NULL";
    // Written as given, so the caller must pass it already quoted as SQL.
    if (default_literal) out += " DEFAULT " + *default_literal;
    // Each remaining token brings its own leading space. A stored varchar(20) NOT NULL DEFAULT 'a'
    // COMMENT 'x', made a nullable varchar(50) with no new default, gives varchar(50) NULL DEFAULT
    // 'a' COMMENT 'x'.
    out += joined(tokens, 0, tokens.size());
    return out;
}

}  // namespace ostrel_lib::db::mysql
