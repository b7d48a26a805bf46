#include "db/dynamodb/items_reader.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "db/dynamodb/values.hpp"

namespace ostrel_lib::db::dynamodb {

namespace {

using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// One value parsed whole, by the parser's own builder, so that it is exactly
// the value Json::parse would have made of it.
class Capture {
public:
    Capture() : builder_(value_, false) {}
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Each event returns true once the value it belongs to is complete.
    bool null() {
        return scalar([&] { builder_.null(); });
    }
    bool boolean(bool value) {
        return scalar([&] { builder_.boolean(value); });
    }
    bool number_integer(std::int64_t value) {
        return scalar([&] { builder_.number_integer(value); });
    }
    bool number_unsigned(std::uint64_t value) {
        return scalar([&] { builder_.number_unsigned(value); });
    }
    bool number_float(double value, const std::string& text) {
        return scalar([&] { builder_.number_float(value, text); });
    }
    bool string(std::string& value) {
        return scalar([&] { builder_.string(value); });
    }
    bool binary(Json::binary_t& value) {
        return scalar([&] { builder_.binary(value); });
    }
    bool start_object() {
        builder_.start_object(static_cast<std::size_t>(-1));
        ++depth_;
        return false;
    }
    bool key(std::string& name) {
        builder_.key(name);
        return false;
    }
    bool end_object() {
        builder_.end_object();
        return --depth_ == 0;
    }
    bool start_array() {
        builder_.start_array(static_cast<std::size_t>(-1));
        ++depth_;
        return false;
    }
    bool end_array() {
        builder_.end_array();
        return --depth_ == 0;
    }

    Json take() { return std::move(value_); }

private:
    template <class Event>
    bool scalar(Event event) {
        event();
        return depth_ == 0;
    }

    Json value_;
    DomBuilder builder_;
    std::size_t depth_ = 0;
};

// A name sent twice keeps its first place and takes its last value, as parsing does.
void add_to(ReadItem& item, ReadAttribute attribute) {
    for (ReadAttribute& existing : item.attributes)
        if (existing.name == attribute.name) {
            existing = std::move(attribute);
            return;
        }
    item.attributes.push_back(std::move(attribute));
}

// The first member of an attribute object while it may still be one of the
// plain kinds: its tag and its string, boolean or null value.
struct Pending {
    enum class Value { None, String, Boolean, Null };
    bool has_tag = false;
    std::string tag;
    Value value = Value::None;
    std::string text;
    bool boolean = false;
};

// The SAX events of the answer. Depth 1 is the answer object, 2 the Items
// array, 3 an item, 4 an attribute object; any other value goes to a Capture
// and comes back whole.
// NOLINTNEXTLINE(bugprone-exception-escape): a Json member; its destructor may allocate
class ItemsHandler {
public:
    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = Json::binary_t;

    bool null() {
        if (!capture_ && depth_ == kAttribute) return pending(Pending::Value::Null, {}, false);
        return value([](Capture& c) { return c.null(); });
    }
    bool boolean(bool flag) {
        if (!capture_ && depth_ == kAttribute) return pending(Pending::Value::Boolean, {}, flag);
        return value([&](Capture& c) { return c.boolean(flag); });
    }
    bool string(std::string& text) {
        if (!capture_ && depth_ == kAttribute) return pending(Pending::Value::String, text, false);
        return value([&](Capture& c) { return c.string(text); });
    }
    bool number_integer(std::int64_t number) {
        return value([&](Capture& c) { return c.number_integer(number); });
    }
    bool number_unsigned(std::uint64_t number) {
        return value([&](Capture& c) { return c.number_unsigned(number); });
    }
    bool number_float(double number, const std::string& text) {
        return value([&](Capture& c) { return c.number_float(number, text); });
    }
    bool binary(Json::binary_t& bytes) {
        return value([&](Capture& c) { return c.binary(bytes); });
    }

    bool start_object(std::size_t) {
        if (capture_) return forward([](Capture& c) { return c.start_object(); });
        switch (depth_) {
            case kNone: depth_ = kAnswer; return true;
            case kItems: {
                // Items of one table mostly have as many attributes as the one before.
                const std::size_t expected = answer_.items.empty() ? 0 : answer_.items.back().attributes.size();
                answer_.items.emplace_back().attributes.reserve(expected);
                depth_ = kItem;
                return true;
            }
            case kItem:
                pending_ = Pending{};
                depth_ = kAttribute;
                return true;
            default: return value([](Capture& c) { return c.start_object(); });
        }
    }
    bool start_array(std::size_t) {
        if (!capture_ && depth_ == kAnswer && top_key_ == "Items") {
            depth_ = kItems;
            return true;
        }
        return value([](Capture& c) { return c.start_array(); });
    }
    bool key(std::string& name) {
        if (capture_) return forward([&](Capture& c) { return c.key(name); });
        if (depth_ == kAnswer) {
            top_key_ = name;
            // A later Items replaces an earlier one, as in parsing; one that is no array holds no items.
            if (top_key_ == "Items") answer_.items.clear();
        } else if (depth_ == kItem) {
            attribute_name_ = name;
        } else if (!pending_.has_tag) {
            pending_.has_tag = true;
            pending_.tag = name;
        } else {
            return attribute_goes_whole([&](Capture& c) { return c.key(name); });
        }
        return true;
    }
    bool end_object() {
        if (capture_) return forward([](Capture& c) { return c.end_object(); });
        if (depth_ == kAttribute) {
            add_attribute(plain_attribute());
            depth_ = kItem;
        } else {
            depth_ = depth_ == kItem ? kItems : kNone;
        }
        return true;
    }
    bool end_array() {
        if (capture_) return forward([](Capture& c) { return c.end_array(); });
        depth_ = kAnswer;  // the only array read member by member is Items
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    ItemsAnswer take() { return std::move(answer_); }

private:
    static constexpr int kNone = 0, kAnswer = 1, kItems = 2, kItem = 3, kAttribute = 4;

    // Where a captured value goes once complete.
    enum class Sink { Discard, LastKey, Item, Attribute };

    // A value not read member by member: the start of a capture, or part of one.
    template <class Event>
    bool value(Event event) {
        if (capture_) return forward(event);
        if (depth_ == kNone) return false;  // an answer that is no object
        if (depth_ == kAttribute) return attribute_goes_whole(event);
        capture_.emplace();
        if (depth_ == kItem)
            sink_ = Sink::Attribute;
        else if (depth_ == kItems)
            sink_ = Sink::Item;
        else
            sink_ = top_key_ == "LastEvaluatedKey" ? Sink::LastKey : Sink::Discard;
        return forward(event);
    }

    template <class Event>
    bool forward(Event event) {
        if (event(*capture_)) finish_capture();
        return true;
    }

    void finish_capture() {
        Json whole = capture_->take();
        capture_.reset();
        switch (sink_) {
            case Sink::LastKey: answer_.last_evaluated_key = std::move(whole); break;
            case Sink::Item: answer_.items.emplace_back(); break;
            case Sink::Attribute: {
                ReadAttribute attribute;
                attribute.name = std::move(attribute_name_);
                attribute.whole = std::move(whole);
                add_attribute(std::move(attribute));
                break;
            }
            case Sink::Discard: break;
        }
    }

    bool pending(Pending::Value kind, const std::string& text, bool flag) {
        pending_.value = kind;
        pending_.text = text;
        pending_.boolean = flag;
        return true;
    }

    static bool replay(Capture& capture, Pending& read) {
        switch (read.value) {
            case Pending::Value::String: return capture.string(read.text);
            case Pending::Value::Boolean: return capture.boolean(read.boolean);
            case Pending::Value::Null: return capture.null();
            case Pending::Value::None: break;
        }
        return false;
    }

    // The attribute object turned out not to be a plain one: what was read of
    // it is replayed into a capture, which takes the rest.
    template <class Event>
    bool attribute_goes_whole(Event event) {
        capture_.emplace();
        sink_ = Sink::Attribute;
        capture_->start_object();
        if (pending_.has_tag) capture_->key(pending_.tag);
        replay(*capture_, pending_);
        depth_ = kItem;
        return forward(event);
    }

    ReadAttribute plain_attribute() {
        ReadAttribute attribute;
        attribute.name = std::move(attribute_name_);
        const std::string& tag = pending_.tag;
        const Pending::Value read = pending_.value;
        if (read == Pending::Value::String && (tag == "S" || tag == "N")) {
            attribute.kind = tag == "S" ? ReadAttribute::Kind::Text : ReadAttribute::Kind::Number;
            attribute.text = std::move(pending_.text);
        } else if (read == Pending::Value::Boolean && tag == "BOOL") {
            attribute.kind = ReadAttribute::Kind::Boolean;
            attribute.boolean = pending_.boolean;
        } else if (read == Pending::Value::Boolean && tag == "NULL" && pending_.boolean) {
            attribute.kind = ReadAttribute::Kind::Null;
        } else {
            Capture capture;
            capture.start_object();
            if (pending_.has_tag) capture.key(pending_.tag);
            replay(capture, pending_);
            capture.end_object();
            attribute.whole = capture.take();
        }
        return attribute;
    }

    void add_attribute(ReadAttribute attribute) { add_to(answer_.items.back(), std::move(attribute)); }

    ItemsAnswer answer_;
    int depth_ = kNone;
    std::string top_key_;
    std::string attribute_name_;
    Pending pending_;
    std::optional<Capture> capture_;
    Sink sink_ = Sink::Discard;
};

// The usual answer read by hand, several times faster than the parser's
// events: items of attribute objects, names and plain values without
// escapes. Every other value is handed whole to Json::parse, so it is what
// parsing gives; anything else this reading does not take (an escape in a
// name or a plain value, an entry that is no object, an Items that is no
// array, malformed text) makes it give up, and the parser's events read the
// answer instead.
class QuickReader {
public:
    explicit QuickReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    std::optional<ItemsAnswer> read() {
        if (!answer()) return std::nullopt;
        return std::move(answer_);
    }

private:
    static constexpr std::size_t kMaxDepth = 256;

    bool answer() {
        space();
        if (!take('{')) return false;
        space();
        if (!take('}')) {
            while (true) {
                std::string key;
                if (!string(key) || !colon()) return false;
                if (key == "Items") {
                    answer_.items.clear();
                    if (!items()) return false;
                } else {
                    Json value;
                    if (!whole(value)) return false;
                    if (key == "LastEvaluatedKey") answer_.last_evaluated_key = std::move(value);
                }
                space();
                if (take('}')) break;
                if (!take(',')) return false;
                space();
            }
        }
        space();
        return at_ == end_;
    }

    bool items() {
        if (!take('[')) return false;
        space();
        if (take(']')) return true;
        while (true) {
            if (!item()) return false;
            space();
            if (take(']')) return true;
            if (!take(',')) return false;
            space();
        }
    }

    bool item() {
        if (!take('{')) return false;
        // Items of one table mostly have as many attributes as the one before.
        const std::size_t expected = answer_.items.empty() ? 0 : answer_.items.back().attributes.size();
        ReadItem& item = answer_.items.emplace_back();
        item.attributes.reserve(expected);
        space();
        if (take('}')) return true;
        while (true) {
            ReadAttribute attribute;
            if (!string(attribute.name) || !colon() || !attribute_value(attribute)) return false;
            add_to(item, std::move(attribute));
            space();
            if (take('}')) return true;
            if (!take(',')) return false;
            space();
        }
    }

    // {"S": "…"}, {"N": "…"}, {"BOOL": …} and {"NULL": true} read here;
    // any other value parsed whole.
    bool attribute_value(ReadAttribute& attribute) {
        const char* const start = at_;
        if (plain(attribute)) return true;
        at_ = start;
        attribute.kind = ReadAttribute::Kind::Whole;
        return whole(attribute.whole);
    }

    bool plain(ReadAttribute& attribute) {
        std::string tag;
        if (!take('{')) return false;
        space();
        if (!string(tag) || !colon()) return false;
        ReadAttribute read;
        if (peek('"')) {
            if (tag != "S" && tag != "N") return false;
            if (!string(read.text)) return false;
            read.kind = tag == "S" ? ReadAttribute::Kind::Text : ReadAttribute::Kind::Number;
        } else if (tag == "BOOL" && literal("true")) {
            read.kind = ReadAttribute::Kind::Boolean;
            read.boolean = true;
        } else if (tag == "BOOL" && literal("false")) {
            read.kind = ReadAttribute::Kind::Boolean;
        } else if (tag == "NULL" && literal("true")) {
            read.kind = ReadAttribute::Kind::Null;
        } else {
            return false;
        }
        space();
        if (!take('}')) return false;
        attribute.kind = read.kind;
        attribute.text = std::move(read.text);
        attribute.boolean = read.boolean;
        return true;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    // A value built here when it can be, else its extent found by brackets
    // and quotes and parsed alone: a JSON value's text means the same
    // wherever it stands.
    bool whole(Json& value) {
        const char* const start = at_;
        if (build(value, 0)) return true;
        at_ = start;
        if (!skip_value()) return false;
        value = Json::parse(start, at_, nullptr, false);
        return !value.is_discarded();
    }

    // Objects, arrays, strings without escapes and the three words, built as
    // parsing builds them (a name sent twice keeps its first place and its
    // last value); false at anything else, such as a number.
    bool build(Json& out, std::size_t depth) {
        if (at_ == end_ || depth > kMaxDepth) return false;
        switch (*at_) {
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            case '{': return build_object(out, depth);
            case '[': return build_array(out, depth);
            case 't': out = true; return literal("true");
            case 'f': out = false; return literal("false");
            case 'n': out = nullptr; return literal("null");
            default: return false;
        }
    }

    bool build_object(Json& out, std::size_t depth) {
        ++at_;
        out = Json::object();
        space();
        if (take('}')) return true;
        while (true) {
            std::string name;
            Json member;
            if (!string(name) || !colon() || !build(member, depth + 1)) return false;
            out[name] = std::move(member);
            space();
            if (take('}')) return true;
            if (!take(',')) return false;
            space();
        }
    }

    bool build_array(Json& out, std::size_t depth) {
        ++at_;
        out = Json::array();
        space();
        if (take(']')) return true;
        while (true) {
            Json element;
            if (!build(element, depth + 1)) return false;
            out.push_back(std::move(element));
            space();
            if (take(']')) return true;
            if (!take(',')) return false;
            space();
        }
    }

    bool skip_value() {
        std::size_t depth = 0;
        do {
            if (at_ == end_) return false;
            const char c = *at_;
            if (c == '"') {
                if (!skip_string()) return false;
            } else if (c == '{' || c == '[') {
                if (++depth > kMaxDepth) return false;
                ++at_;
            } else if (c == '}' || c == ']') {
                if (depth-- == 0) return false;
                ++at_;
            } else if (c == ',' || c == ':' || is_space(c)) {
                if (depth == 0) return false;
                ++at_;
            } else {
                while (at_ != end_ && !is_delimiter(*at_)) ++at_;
            }
        } while (depth > 0);
        return true;
    }

    bool skip_string() {
        for (++at_; at_ != end_; ++at_) {
            if (*at_ == '"') {
                ++at_;
                return true;
            }
            if (*at_ == '\\' && ++at_ == end_) return false;
        }
        return false;
    }

    // A string without escapes or control characters, its UTF-8 checked as the parser checks it.
    bool string(std::string& out) {
        if (!take('"')) return false;
        const char* const start = at_;
        while (at_ != end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out.assign(start, at_);
                ++at_;
                return true;
            }
            if (c == '\\' || c < 0x20) return false;
            if (c < 0x80) {
                ++at_;
            } else if (!utf8_sequence()) {
                return false;
            }
        }
        return false;
    }

    // One well-formed UTF-8 sequence of two to four bytes: no overlong
    // forms, no surrogates, nothing past U+10FFFF.
    bool utf8_sequence() {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at_[i]); };
        const auto left = static_cast<std::size_t>(end_ - at_);
        const unsigned char lead = byte(0);
        std::size_t size = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            size = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            size = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            size = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (left < size || byte(1) < low || byte(1) > high) return false;
        for (std::size_t i = 2; i < size; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF) return false;
        at_ += size;
        return true;
    }

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool is_delimiter(char c) {
        return is_space(c) || c == ',' || c == ':' || c == '}' || c == ']' || c == '{' || c == '[' || c == '"';
    }

    void space() {
        while (at_ != end_ && is_space(*at_)) ++at_;
    }
    bool peek(char c) const { return at_ != end_ && *at_ == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++at_;
        return true;
    }
    bool colon() {
        space();
        if (!take(':')) return false;
        space();
        return true;
    }

    const char* at_;
    const char* end_;
    ItemsAnswer answer_;
};

}  // namespace

std::optional<ItemsAnswer> read_items_answer_quickly(std::string_view text) { return QuickReader(text).read(); }

std::optional<ItemsAnswer> read_items_answer(std::string_view text) {
    if (std::optional<ItemsAnswer> quick = read_items_answer_quickly(text)) return quick;
    ItemsHandler handler;
    if (!Json::sax_parse(text, &handler)) return std::nullopt;
    return handler.take();
}

Json attribute_json(const ReadAttribute& attribute) {
    Json out = Json::object();
    switch (attribute.kind) {
        case ReadAttribute::Kind::Text: out["S"] = attribute.text; break;
        case ReadAttribute::Kind::Number: out["N"] = attribute.text; break;
        case ReadAttribute::Kind::Boolean: out["BOOL"] = attribute.boolean; break;
        case ReadAttribute::Kind::Null: out["NULL"] = true; break;
        case ReadAttribute::Kind::Whole: return attribute.whole;
    }
    return out;
}

Json item_json(const ReadItem& item) {
    Json out = Json::object();
    for (const ReadAttribute& attribute : item.attributes) out[attribute.name] = attribute_json(attribute);
    return out;
}

void write_attribute(results::RowsWriter& writer, const ReadAttribute& attribute) {
    switch (attribute.kind) {
        case ReadAttribute::Kind::Text: return writer.text(attribute.text);
        case ReadAttribute::Kind::Boolean: return writer.boolean(attribute.boolean);
        case ReadAttribute::Kind::Null: return writer.null();
        case ReadAttribute::Kind::Number:
        case ReadAttribute::Kind::Whole: break;
    }
    const Json converted = attribute.kind == ReadAttribute::Kind::Number ? number_to_json(attribute.text)
                                                                         : attr_to_json(attribute.whole);
    // Exact numbers go out as their digits, which the page keeps exactly.
    if (has_exact_numbers(converted)) return writer.json_text(exact_json_text(converted));
    writer.value(converted);
}

}  // namespace ostrel_lib::db::dynamodb
