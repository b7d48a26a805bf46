// Redis driver: the console's one command and pages of keys.
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "db/redis/console.hpp"
#include "db/redis/driver.hpp"
#include "db/results/rows_writer.hpp"
#include "db/results/timing.hpp"
#include "db/text/text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::redis {

using resp::Kind;
using resp::Value;

namespace {

using Clock = std::chrono::steady_clock;

// Runs a typed command and builds pages of keys, both ending in a QueryResult. execute_query
// splits the text, sends it on a connection that can be ended from outside and converts the one
// reply. get_rows scans for matching key names, sorts and cuts them to the page, then fetches
// values and times to live in one pipeline. The replies there carry no key, so the loop that
// queues the reads and the loop that consumes them must follow the same order.
std::string upper_cased(const std::string& token) {
    std::string out;
    icu::UnicodeString::fromUTF8(token).toUpper().toUTF8String(out);
    return out;
}

}  // namespace

QueryResult RedisDriver::execute_query(const std::string& query, const std::optional<std::string>& database) {
    free_queries::FreeQuery free_query(free_queries_);
    // A name that is no index falls back to the saved connection's one, while "0" does select
    // database 0. That is why the reading that tells the two apart is used here.
    const std::uint8_t index = read_db_index(database).value_or(settings_.db_index);
    // Endable from the connection's first byte on: a server that stopped
    // answering holds the opening as long as it would hold the reply.
    const auto end = std::make_shared<EndSwitch>();
    // The pointer is captured by value, so the switch lives as long as the ender does.
    const std::function<void()> ender = [end] { end->end(); };
    Clock::time_point started;
    Value reply;
    try {
        reply = free_query.wait(ender, [&] {
            auto connection = get_conn(index, end);
            // A free command may block until the server has something (BLPOP
            // with no time-out, SUBSCRIBE): its reply is awaited as long as it takes.
            connection->wait_without_limit();
            connection->limit_reply_bytes(limits_.reply_bytes);
            // Set once the connection is there, so the time shown leaves out connecting. The time
            // is read only after wait has returned normally.
            started = Clock::now();
            std::vector<std::string> tokens = split_command_line(text::trim_unicode_white_space(query));
            if (tokens.empty()) throw AppError::invalid_input("Empty Redis command");
            // Only the command name changes case; keys and values are sent as typed.
            tokens[0] = upper_cased(tokens[0]);
            return connection->command(tokens);
        });
    } catch (const ClientError& error) {
        throw AppError::database(std::string("Redis error: ") + error.what());
    }
    // One error anywhere in a nested reply fails the whole command. `failure` points into reply,
    // so it is used before the reply is moved below.
    if (const Value* failure = resp::find_error(reply))
        throw AppError::database("Redis error: " + resp::lossy_utf8(failure->text));
    // Taken before the conversion, so building the rows does not count as the command's time.
    const auto elapsed = Clock::now() - started;
    auto [columns, rows] = redis_value_to_query_result(std::move(reply));
    QueryResult result;
    result.columns = std::move(columns);
    result.rows_pieces = std::move(rows);
    result.execution_time_ms = results::whole_millis(elapsed);
    return result;
}

// ---- pages of keys -----------------------------------------------------------------

namespace {

constexpr std::string_view kGlobCharacters = "*?[]\\";

// Puts a backslash before each glob character, so that it matches itself: "a*b" becomes "a\*b".
std::string escape_glob(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (kGlobCharacters.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Anything that does not read as a whole unsigned number gives 0, the cursor that marks a finished
// scan, so a malformed reply ends the loop in scan_keys.
std::uint64_t cursor_of(const Value& value) {
    if (value.kind == Kind::Integer) return static_cast<std::uint64_t>(value.integer);
    if (value.kind != Kind::Bulk) return 0;
    std::string_view text = value.text;
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t cursor = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), cursor);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    return cursor;
}

// A reply read as a list of texts: nil is empty, and so is anything else
// than bulk strings; bulk strings that are not all valid UTF-8 are binary.
struct TextList {
    std::vector<std::string> texts;
    bool binary = false;
};

// Takes a map as well as an array, since its items lie flat in the same key, value order. Callers
// can thus pair up texts whichever form the server chose. One item that is no bulk string empties
// the whole list, including a binary mark set before it.
TextList text_list(Value reply) {
    if (reply.kind != Kind::Array && reply.kind != Kind::Set && reply.kind != Kind::Map) return {};
    TextList list;
    for (Value& item : reply.items) {
        if (item.kind != Kind::Bulk) return {};
        list.binary = list.binary || !text::is_valid_utf8(item.text);
        list.texts.push_back(std::move(item.text));
    }
    // A binary value is shown by a fixed text, so the texts that were valid are not kept.
    if (list.binary) list.texts.clear();
    return list;
}

Json strings_array(const std::vector<std::string>& texts) {
    Json array = Json::array();
    for (const std::string& text : texts) array.push_back(text);
    return array;
}

// Text that is not wholly a number counts as 0.0, so one odd score does not fail the page.
double parse_score(const std::string& text) {
    if (text == "inf" || text == "+inf") return HUGE_VAL;
    if (text == "-inf") return -HUGE_VAL;
    char* end = nullptr;
    const double score = std::strtod(text.c_str(), &end);
    return (text.empty() || end != text.c_str() + text.size()) ? 0.0 : score;
}

// Reads member and score in turn; a last member without a score is left out.
Json zset_objects(const std::vector<std::string>& texts) {
    Json array = Json::array();
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
        const double score = parse_score(texts[i + 1]);
        Json entry = Json::object();
        entry["member"] = texts[i];
        // JSON has no infinity, so the scores "inf" and "-inf" become null.
        entry["score"] = std::isfinite(score) ? Json(score) : Json(nullptr);
        array.push_back(std::move(entry));
    }
    return array;
}

// The value cell of a key from the reply to its read command.
Json value_cell(const std::string& table, Value reply) {
    if (table == "string") {
        // GET answers nil for a key that vanished after the scan; its cell is then null.
        if (reply.kind != Kind::Bulk) return nullptr;
        return text::is_valid_utf8(reply.text) ? Json(std::move(reply.text)) : Json(kBinaryValueText);
    }
    TextList list = text_list(std::move(reply));
    if (list.binary) return kBinaryValueText;
    std::vector<std::string>& texts = list.texts;
    if (table == "hash") {
        Json object = Json::object();
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2) object[texts[i]] = texts[i + 1];
        return dump_json(object);
    }
    if (table == "list") return dump_json(strings_array(texts));
    if (table == "set") {
        // A Redis set has no order of its own; sorting shows the same members the same way on each
        // read.
        std::sort(texts.begin(), texts.end());
        return dump_json(strings_array(texts));
    }
    return dump_json(zset_objects(texts));
}

// For a key without expiry the TTL command itself answers -1, and any reply that is no integer is
// shown the same way.
std::int64_t ttl_cell(const Value& reply) { return reply.kind == Kind::Integer ? reply.integer : -1; }

// Keys of one type matching the pattern, each once, until more than `wanted`
// are held or the scan is complete.
std::vector<std::string> scan_keys(RedisConnection& connection, const std::string& table, const std::string& pattern,
                                   std::uint64_t wanted) {
    std::vector<std::string> keys;
    // SCAN may return a key more than once, also across its steps, so the names seen are kept for
    // the whole scan.
    std::unordered_set<std::string> seen;
    std::uint64_t cursor = 0;
    // A scan starts with cursor 0 and is complete when the server answers 0, hence the test after
    // the body. A step may bring no keys and still not be the last, so an empty step does not stop
    // it.
    do {
        const Value reply = checked_command(
            connection, {"SCAN", std::to_string(cursor), "MATCH", pattern, "COUNT", "200", "TYPE", table});
        if (reply.kind != Kind::Array || reply.items.size() < 2) break;
        cursor = cursor_of(reply.items[0]);
        for (const Value& item : reply.items[1].items) {
            if (item.kind != Kind::Bulk || reply.items[1].kind != Kind::Array) continue;
            std::string key = resp::lossy_utf8(item.text);
            if (seen.insert(key).second) keys.push_back(std::move(key));
        }
    } while (cursor != 0 && keys.size() <= wanted);
    return keys;
}

}  // namespace

bool is_key_type(const std::string& table) {
    return std::find(KEY_TYPES.begin(), KEY_TYPES.end(), table) != KEY_TYPES.end();
}

// An empty command means that there is no value to read. The names handled here must be those
// is_key_type accepts, as get_rows decides by the one what to send and by the other how many
// replies to take per key.
std::vector<std::string> value_read_command(const std::string& table, const std::string& key) {
    if (table == "string") return {"GET", key};
    if (table == "hash") return {"HGETALL", key};
    if (table == "list") return {"LRANGE", key, "0", "-1"};
    if (table == "set") return {"SMEMBERS", key};
    if (table == "zset") return {"ZRANGE", key, "0", "-1", "WITHSCORES"};
    return {};
}

// Searches nested items too, so one binary element marks the whole reply. A value that is no bulk
// string and has no items gives false.
bool holds_binary(const Value& reply) {
    if (reply.kind == Kind::Bulk) return !text::is_valid_utf8(reply.text);
    return std::any_of(reply.items.begin(), reply.items.end(), holds_binary);
}

// The first filter on "key" alone decides; filters on other columns are passed over. Without one,
// or with no value or another operator, the pattern matches every key.
std::string key_pattern(const std::vector<FilterCondition>& filters) {
    for (const FilterCondition& filter : filters) {
        if (filter.column != "key") continue;
        if (!filter.value || (filter.op != "like" && filter.op != "eq")) return "*";
        // Escaping comes before the translation below, or the "*" and "?" made there would be
        // escaped as well. For "like", "a*_%" becomes first "a\*_%" and then "a\*?*".
        std::string pattern = escape_glob(*filter.value);
        if (filter.op == "eq") return pattern;
        for (char& c : pattern) {
            if (c == '%')
                c = '*';
            else if (c == '_')
                c = '?';
        }
        return pattern;
    }
    return "*";
}

QueryResult RedisDriver::get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                                  std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    // Unlike in execute_query, a name that is no index means database 0 here.
    auto connection = get_conn(parse_db_index(database));
    const auto started = Clock::now();
    // Offset and limit are added as 64-bit numbers, since the sum of two large 32-bit ones would
    // wrap and end the scan too early.
    std::vector<std::string> keys =
        scan_keys(*connection, table, key_pattern(filters), std::uint64_t{offset} + std::uint64_t{limit});
    std::stable_sort(keys.begin(), keys.end());
    // An offset past the last key is cut to the end, so first equals last and the page is empty.
    // With 25 keys, offset 20 and limit 10 the page runs from 20 to 25.
    const std::size_t first = std::min<std::size_t>(offset, keys.size());
    const std::size_t last = std::min<std::size_t>(first + limit, keys.size());
    // One round trip for the page: per key its value read (none for a name
    // that is no key type), then TTL, and the replies in that order.
    std::vector<std::vector<std::string>> reads;
    for (std::size_t i = first; i < last; ++i) {
        if (auto read = value_read_command(table, keys[i]); !read.empty()) reads.push_back(std::move(read));
        reads.push_back({"TTL", keys[i]});
    }
    std::vector<Value> replies;
    try {
        replies = connection->pipeline(reads);
    } catch (const ClientError& error) {
        throw AppError::database(error.what());
    }
    // Must be true exactly when a value read was queued above; otherwise `next` would shift and
    // pair keys with the replies of others.
    const bool has_value_read = is_key_type(table);
    results::RowsWriter rows;
    std::size_t next = 0;
    for (std::size_t i = first; i < last; ++i) {
        // The value is taken before the TTL, in the order the two were queued. Each next++ stands
        // in its own statement, which fixes that order.
        const Json value = has_value_read ? value_cell(table, std::move(replies[next++])) : Json(nullptr);
        const std::int64_t ttl = ttl_cell(replies[next++]);
        rows.begin_row();
        rows.text(keys[i]);
        rows.value(value);
        rows.integer(ttl);
        rows.end_row();
    }
    QueryResult result;
    result.columns = list_columns(database, table);
    result.rows_pieces = rows.take_pieces();
    result.execution_time_ms = results::whole_millis(Clock::now() - started);
    return result;
}

}  // namespace ostrel_lib::db::redis
