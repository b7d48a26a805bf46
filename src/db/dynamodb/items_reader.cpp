// A SAX reader of Scan and ExecuteStatement answers, so that a large page
// of items is never held as one JSON value.
#include "db/dynamodb/items_reader.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "db/dynamodb/values.hpp"

namespace ostrel_lib::db::dynamodb {

namespace {

using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// NOLINTNEXTLINE(bugprone-exception-escape): a Json member; its destructor may allocate
struct ItemsAnswer {
    std::vector<ReadItem> items;  // the items read and not yet visited
    Json last_evaluated_key;      // null when absent
};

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
    // With a visit, each item goes to it as soon as it is read and is not kept.
    explicit ItemsHandler(const ItemVisit& visit) : visit_(&visit) {}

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
                const std::size_t expected = answer_.items.empty() ? last_size_
                                                                   : answer_.items.back().attributes.size();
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
        } else if (depth_ == kItem) {
            depth_ = kItems;
            item_read();
        } else {
            depth_ = kNone;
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
            case Sink::Item:
                answer_.items.emplace_back();
                item_read();
                break;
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

    void item_read() {
        last_size_ = answer_.items.back().attributes.size();
        (*visit_)(answer_.items.back());
        answer_.items.pop_back();
    }

    void add_attribute(ReadAttribute attribute) {
        std::vector<ReadAttribute>& attributes = answer_.items.back().attributes;
        for (ReadAttribute& existing : attributes)
            if (existing.name == attribute.name) {
                existing = std::move(attribute);
                return;
            }
        attributes.push_back(std::move(attribute));
    }

    const ItemVisit* visit_;
    std::size_t last_size_ = 0;  // attributes of the item visited last
    ItemsAnswer answer_;
    int depth_ = kNone;
    std::string top_key_;
    std::string attribute_name_;
    Pending pending_;
    std::optional<Capture> capture_;
    Sink sink_ = Sink::Discard;
};

}  // namespace

std::optional<Json> visit_items(std::string_view text, const ItemVisit& visit) {
    ItemsHandler handler(visit);
    if (!Json::sax_parse(text, &handler)) return std::nullopt;
    return std::move(handler.take().last_evaluated_key);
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
