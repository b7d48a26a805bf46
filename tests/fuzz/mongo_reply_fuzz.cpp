// Any bytes a server could send as one wire message, through the reply
// check: it must answer a fault or nothing, never crash, hang or read past
// the message, and what it passes libbson must be able to walk whole.
#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "db/mongo/wire_check.hpp"

namespace mongo = ostrel_lib::db::mongo;

namespace {

void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A find's reply as a server sends it: header, flags, the body section.
std::vector<std::uint8_t> find_reply(std::int32_t opcode) {
    bson_t* body = BCON_NEW("cursor", "{", "firstBatch", "[", "{", "_id", BCON_INT32(1), "name", BCON_UTF8("ann"),
                            "tags", "[", BCON_UTF8("a"), BCON_DOUBLE(2.5), "]", "}", "{", "_id", BCON_INT64(2),
                            "nested", "{", "deep", "{", "x", BCON_BOOL(true), "}", "}", "}", "]", "id", BCON_INT64(0),
                            "ns", BCON_UTF8("db.c"), "}", "ok", BCON_DOUBLE(1));
    std::vector<std::uint8_t> message;
    const bool msg = opcode == 2013;
    const std::size_t fields = msg ? 5 : 20;
    put_u32(message, static_cast<std::uint32_t>(16 + fields + body->len));
    put_u32(message, 7);
    put_u32(message, 3);
    put_u32(message, static_cast<std::uint32_t>(opcode));
    if (msg) {
        put_u32(message, 0);
        message.push_back(0);
    } else {
        for (std::uint32_t field : {0u, 0u, 0u, 0u, 1u}) put_u32(message, field);
    }
    const std::uint8_t* data = bson_get_data(body);
    message.insert(message.end(), data, data + body->len);
    bson_destroy(body);
    return message;
}

// Walks every element of the body of an accepted OP_MSG, as the reply's reader would.
void walk(const std::vector<std::uint8_t>& message) {
    if (message.size() < 26 || message[12] != 0xdd || message[13] != 0x07 || message[20] != 0) return;
    std::int32_t length = 0;
    std::memcpy(&length, message.data() + 21, sizeof length);
    bson_t body;
    if (!bson_init_static(&body, message.data() + 21, static_cast<std::size_t>(length))) __builtin_trap();
    bson_free(bson_as_canonical_extended_json(&body, nullptr));
}

// The input as a message of its own (first byte even), or as changes to a
// well-formed reply (odd): pairs of an offset and the byte written there,
// the reply cut short when the last byte is alone. The changes reach the
// checks beyond a valid header and body, which random bytes rarely do.
std::vector<std::uint8_t> message_of(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || (data[0] & 1) == 0) return std::vector<std::uint8_t>(data, data + size);
    std::vector<std::uint8_t> message = find_reply(data[0] & 2 ? 2013 : 1);
    std::size_t at = 1;
    for (; at + 1 < size; at += 2) message[data[at] % message.size()] = data[at + 1];
    if (at < size) message.resize(data[at] % message.size());
    // A copy holds no room past its end, where a read would go unseen.
    return std::vector<std::uint8_t>(message.begin(), message.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A vector of exactly the message's size, so a read past it is one the
    // address sanitizer sees.
    const std::vector<std::uint8_t> message = message_of(data, size);
    if (!mongo::reply_fault(message)) walk(message);
    if (message.size() >= 4) (void)mongo::length_fault(mongo::declared_length(message.data()));
    return 0;
}
