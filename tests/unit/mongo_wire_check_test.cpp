// The check of a server's wire message before libmongoc reads it: a table of
// well-formed replies and of the ways one can be broken, each built byte by
// byte here beside a document libbson made.
#include <gtest/gtest.h>

#include <bson/bson.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/mongo/wire_check.hpp"

// libmongoc's compression, which a server's compressed reply is made with.
extern "C" bool mongoc_compress(std::int32_t compressor_id, std::int32_t compression_level, char* uncompressed,
                                std::size_t uncompressed_len, char* compressed, std::size_t* compressed_len);

namespace {

using Bytes = std::vector<std::uint8_t>;
using ostrel_lib::db::mongo::reply_fault;

// Builds MongoDB wire messages and compares what reply_fault says of each with what is expected:
// nothing for a well-formed reply, a text holding a given word for a broken one. libbson makes the
// documents, body_section and sequence_section wrap them, op_msg or op_reply joins them, and
// message puts the header in front. compressed and with_checksum rework a finished message, and
// changed breaks a copy of one. The fixed offsets in the tests rest on the layout these builders
// write. Three tests hand tables of Case to expect_faults; the last calls reply_fault itself, once
// for each insertion point.
constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpQuery = 2004;
constexpr std::int32_t kOpCompressed = 2012;
constexpr std::int32_t kOpMsg = 2013;

// Appends the low 32 bits in little-endian order, as the wire protocol and BSON both store
// integers: 20 becomes 14 00 00 00. The 64-bit parameter takes sizes, unsigned flags and negative
// lengths alike without a cast at each call.
void put_i32(Bytes& bytes, std::int64_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}
// Overwrites four bytes in place and never grows the vector, so at + 4 must not exceed its size.
void set_i32(Bytes& bytes, std::size_t at, std::int64_t value) {
    for (int byte = 0; byte < 4; ++byte) bytes[at + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
}

Bytes document(const char* json) {
    bson_error_t error;
    // A length of -1 tells libbson that the text ends at its zero byte.
    bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json), -1, &error);
    EXPECT_NE(doc, nullptr) << error.message;
    // The bytes are copied out before bson_destroy frees the document that owns them.
    Bytes bytes(bson_get_data(doc), bson_get_data(doc) + doc->len);
    bson_destroy(doc);
    return bytes;
}

// The body is 102 bytes long, so an OP_MSG holding it alone has 123: 16 of header, 4 of flags, 1
// kind byte and the body. Tests search it for its inner documents by their bytes, so a change here
// must keep {"b": [1, "two"]} inside.
const Bytes kBody = document(R"({"cursor": {"firstBatch": [{"_id": 1, "a": {"b": [1, "two"]}}], "id": 0}, "ok": 1})");
// Where the body's inner document {"b": ...} starts: it is the one holding an array.
std::size_t nested_at(const Bytes& message) {
    // An embedded BSON document is stored exactly as it would be on its own, length and terminator
    // included, so one built separately can be found by comparing bytes. The result points at the
    // first byte of its length.
    const Bytes inner = document(R"({"b": [1, "two"]})");
    return static_cast<std::size_t>(std::search(message.begin(), message.end(), inner.begin(), inner.end()) -
                                    message.begin());
}

// A message of `opcode` with `payload` after its header, its length its own.
Bytes message(std::int32_t opcode, const Bytes& payload) {
    Bytes bytes;
    // The length counts the header itself, so an empty payload gives 16. Tests that want a wrong
    // length overwrite it afterwards at offset 0.
    put_i32(bytes, 16 + static_cast<std::int64_t>(payload.size()));
    put_i32(bytes, 9);
    put_i32(bytes, 4);
    put_i32(bytes, opcode);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// OP_MSG's flags, then its sections as given (each with its kind byte).
Bytes op_msg(std::uint32_t flags, const std::vector<Bytes>& sections) {
    Bytes payload;
    put_i32(payload, flags);
    for (const Bytes& section : sections) payload.insert(payload.end(), section.begin(), section.end());
    return message(kOpMsg, payload);
}
Bytes body_section(const Bytes& doc) {
    // The braces make a vector of one byte with the value 0, the kind of a body section; the
    // document's own length field follows directly, at offset 21 when this section comes first.
    Bytes section{0};
    section.insert(section.end(), doc.begin(), doc.end());
    return section;
}
// The section's size counts its own four bytes, the identifier with its zero byte and the
// documents, but not the kind byte. With "docs" and no documents it is 4 + 5 = 9; two 12-byte
// documents make it 33.
Bytes sequence_section(const std::string& identifier, const std::vector<Bytes>& docs) {
    Bytes rest(identifier.begin(), identifier.end());
    rest.push_back(0);
    for (const Bytes& doc : docs) rest.insert(rest.end(), doc.begin(), doc.end());
    Bytes section{1};
    put_i32(section, 4 + static_cast<std::int64_t>(rest.size()));
    section.insert(section.end(), rest.begin(), rest.end());
    return section;
}

// The count is passed apart from the documents so that a test can make the two disagree. Five
// 32-bit fields follow the 16-byte header, so the count sits at offset 32 and the first document
// at 36.
Bytes op_reply(std::int32_t returned, const std::vector<Bytes>& docs) {
    Bytes payload;
    for (std::int32_t field : {0, 0, 0, 0}) put_i32(payload, field);  // flags, cursor id (8 bytes), starting from
    put_i32(payload, returned);
    for (const Bytes& doc : docs) payload.insert(payload.end(), doc.begin(), doc.end());
    return message(kOpReply, payload);
}

// CRC-32C worked out bit by bit, with the polynomial in reflected form to match the right shift.
// It starts from all ones and is inverted at the end; both steps belong to the standard checksum,
// and leaving out either gives a different value.
std::uint32_t crc32c(const Bytes& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x82f63b78u : crc >> 1;
    }
    return crc ^ 0xffffffffu;
}
// Takes an OP_MSG by value and returns it with its checksum appended. The flags and the length
// must be set before the sum is taken, because it covers them: the length already counts the four
// checksum bytes, while the sum runs over the bytes in front of them. Any flags the message had
// are replaced by the checksum bit alone.
Bytes with_checksum(Bytes bytes) {
    set_i32(bytes, 16, 1);
    set_i32(bytes, 0, static_cast<std::int64_t>(bytes.size()) + 4);
    put_i32(bytes, crc32c(bytes));
    return bytes;
}

// `original` as OP_COMPRESSED with compressor `id` (0 none, 2 zlib).
Bytes compressed(const Bytes& original, std::uint8_t id, std::int64_t declared_size = -1) {
    Bytes rest(original.begin() + 16, original.end());
    // Goes in as the room available and comes back as the bytes written, which the copy into the
    // payload below relies on. The spare room is for small or poorly compressible input, which can
    // grow when packed.
    std::size_t packed_size = rest.size() * 2 + 64;
    std::vector<char> packed(packed_size);
    EXPECT_TRUE(
        mongoc_compress(id, -1, reinterpret_cast<char*>(rest.data()), rest.size(), packed.data(), &packed_size));
    Bytes payload(original.begin() + 12, original.begin() + 16);
    put_i32(payload, declared_size >= 0 ? declared_size : static_cast<std::int64_t>(rest.size()));
    payload.push_back(id);
    payload.insert(payload.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
    return message(kOpCompressed, payload);
}

// Where `part` (a document's bytes) starts in `bytes`.
std::size_t offset_of(const Bytes& bytes, const Bytes& part) {
    return static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) - bytes.begin());
}

// The last byte of the document or array `part` inside `bytes` made other than its terminator.
std::function<void(Bytes&)> end_byte_changed(const Bytes& part) {
    // The part is captured by value because the returned function outlives this call. No length
    // changes, so the terminator is the one thing wrong: a 31-byte part found at offset 80 has its
    // byte at 110 changed.
    return [part](Bytes& bytes) { bytes[offset_of(bytes, part) + part.size() - 1] = 0x41; };
}

// `original` as OP_COMPRESSED without compression, `extra` bytes after its payload.
Bytes uncompressed_with_extra(const Bytes& original, std::size_t extra) {
    // Laid out by hand because the stated size has to stay that of the original while the outer
    // message's length counts the extra bytes too. The outer header therefore agrees with the
    // buffer, and the mismatch shows only inside the payload.
    Bytes payload(original.begin() + 12, original.begin() + 16);
    put_i32(payload, static_cast<std::int64_t>(original.size() - 16));
    payload.push_back(0);
    payload.insert(payload.end(), original.begin() + 16, original.end());
    payload.insert(payload.end(), extra, 0x5a);
    return message(kOpCompressed, payload);
}

// A body nested `depth` documents deep, as {"a": {"a": ... {} ...}}.
Bytes nested_body(std::size_t depth) {
    // Written from the outside in without recursion, so great depths cost no stack here. Each
    // level adds 8 bytes: a length, the type byte 3 for an embedded document, the key "a" with its
    // zero byte, and a terminator at the far end. For a depth of 2 the lengths are 21, 13 and 5.
    Bytes doc;
    for (std::size_t level = depth; level > 0; --level) {
        put_i32(doc, static_cast<std::int64_t>(5 + 8 * level));
        doc.insert(doc.end(), {3, 'a', 0});
    }
    doc.insert(doc.end(), {5, 0, 0, 0, 0});
    doc.insert(doc.end(), depth, 0);
    return doc;
}

// Works on its own copy, so one well-formed message can serve as the start of many cases.
Bytes changed(Bytes bytes, const std::function<void(Bytes&)>& change) {
    change(bytes);
    return bytes;
}

// The fault is matched as a part of reply_fault's text, so rewording a message there can fail a
// case here even though the check still finds the same thing.
struct Case {
    const char* what;
    Bytes bytes;
    // Nothing when the message must pass; else a word of the fault.
    std::optional<std::string> fault;
};
// Declared ahead because the tests call it and its body stands after them.
void expect_faults(const std::vector<Case>& cases);

TEST(MongoWireCheck, WellFormedRepliesPassAndEveryBrokenPartIsFound) {
    // Offsets used on this message below: 0 its length, 12 the operation code, 20 the body's kind
    // byte, 21 the body's length and 25 the type of its first element.
    const Bytes find = op_msg(0, {body_section(kBody)});
    const Bytes small = document(R"({"n": 1})");
    // An edit that resizes a message usually rewrites the length at offset 0 as well, or the check
    // would stop at "not its own" before reaching the part under test. For the stated sizes of
    // compressed replies, the true size is 107, the flags and kind byte plus the 102-byte body:
    // kBody.size() states 5 too few and kBody.size() + 6 one too many. The broken zlib reply is
    // changed three bytes from its end, within the checksum that closes a zlib stream.
    const std::vector<Case> cases = {
        {"a find's reply", find, std::nullopt},
        {"a body and a document sequence", op_msg(0, {body_section(small), sequence_section("docs", {small, small})}),
         std::nullopt},
        {"an empty document sequence", op_msg(0, {body_section(small), sequence_section("docs", {})}), std::nullopt},
        {"exhaustAllowed, a bit a reader may ignore", op_msg(1u << 16, {body_section(small)}), std::nullopt},
        {"moreToCome", op_msg(2, {body_section(small)}), std::nullopt},
        {"a checksum that holds", with_checksum(find), std::nullopt},
        {"a legacy reply", op_reply(1, {small}), std::nullopt},
        {"a legacy reply of two documents", op_reply(2, {small, kBody}), std::nullopt},
        {"a reply sent without compression", compressed(find, 0), std::nullopt},
        {"a zlib-compressed reply", compressed(find, 2), std::nullopt},
        {"a zlib-compressed legacy reply", compressed(op_reply(1, {small}), 2), std::nullopt},

        {"four bytes", Bytes{20, 0, 0, 0}, "not its own"},
        {"a length below the header's", changed(find, [](Bytes& b) { set_i32(b, 0, 15); }), "shorter than its header"},
        {"a length past any server's", changed(find, [](Bytes& b) { set_i32(b, 0, 48'000'001); }), "longer than any"},
        {"a negative length", changed(find, [](Bytes& b) { set_i32(b, 0, -4); }), "shorter than its header"},
        {"a length one more than the bytes", changed(find, [](Bytes& b) { set_i32(b, 0, b.size() + 1); }),
         "not its own"},
        {"a length one less than the bytes", changed(find, [](Bytes& b) { b.pop_back(); }), "not its own"},
        {"a request's operation code", changed(find, [](Bytes& b) { set_i32(b, 12, kOpQuery); }), "operation code"},
        {"no flags", message(kOpMsg, {}), "without its flags"},
        {"no section", op_msg(0, {}), "no body"},
        {"a required flag bit no reader knows", op_msg(1u << 2, {body_section(small)}), "flag"},
        {"a checksum announced but absent", op_msg(1, {}), "checksum"},
        {"a checksum that does not hold", changed(with_checksum(find), [](Bytes& b) { b[30] ^= 1; }), "checksum"},
        {"a document sequence first", op_msg(0, {sequence_section("docs", {small})}), "first section"},
        {"two bodies", op_msg(0, {body_section(small), body_section(small)}), "second body"},
        {"a section of kind 2", op_msg(0, {body_section(small), Bytes{2, 5, 0, 0, 0, 0}}), "unknown kind"},
        {"three sections",
         op_msg(0, {body_section(small), sequence_section("a", {small}), sequence_section("b", {small})}),
         "more sections"},
        {"a body cut short", changed(find, [](Bytes& b) { b.resize(24), set_i32(b, 0, 24); }), "cut short"},
        {"a body's length past the message", changed(find, [](Bytes& b) { set_i32(b, 21, b.size()); }), "runs past"},
        {"a body's length too small", changed(find, [](Bytes& b) { set_i32(b, 21, kBody.size() - 1); }),
         "not valid BSON"},
        {"a body's length below a document's", changed(find, [](Bytes& b) { set_i32(b, 21, 4); }), "runs past"},
        {"a nested document's length past its parent", changed(find, [](Bytes& b) { set_i32(b, nested_at(b), 200); }),
         "not valid BSON"},
        {"a nested document's length too small", changed(find, [](Bytes& b) { set_i32(b, nested_at(b), 6); }),
         "does not end"},
        {"an element of an unknown type", changed(find, [](Bytes& b) { b[25] = 0x7e; }), "not valid BSON"},
        {"a body's last byte not zero", changed(find, [](Bytes& b) { b.back() = 0xff; }), "does not end"},
        {"a sequence whose size runs past the message",
         changed(op_msg(0, {body_section(small), sequence_section("d", {small})}),
                 [&](Bytes& b) { set_i32(b, 21 + small.size() + 1, 100); }),
         "size runs past"},
        {"a sequence whose identifier is not ended",
         changed(op_msg(0, {body_section(small), Bytes{1, 6, 0, 0, 0, 'a', 'b'}}), [](Bytes&) {}), "not ended"},
        {"a sequence with a broken document",
         changed(op_msg(0, {body_section(small), sequence_section("d", {small})}), [](Bytes& b) { b.back() = 1; }),
         "does not end"},
        {"a legacy reply counting one document too many", op_reply(2, {small}), "number of documents"},
        {"a legacy reply with bytes after its document",
         changed(op_reply(1, {small}), [](Bytes& b) { b.push_back(0), set_i32(b, 0, b.size()); }), "cut short"},
        {"a legacy reply cut short", changed(message(kOpReply, Bytes(10)), [](Bytes&) {}), "cut short"},
        {"a compressed reply whose stated size lies", compressed(find, 2, kBody.size()), "decompress"},
        {"a compressed reply whose bytes are broken",
         changed(compressed(find, 2), [](Bytes& b) { b[b.size() - 3] ^= 0xff; }), "decompress"},
        {"a compressed reply of an unknown compressor", changed(compressed(find, 0), [](Bytes& b) { b[24] = 9; }),
         "decompress"},
        {"a compressed reply holding a broken one",
         compressed(changed(find, [](Bytes& b) { set_i32(b, nested_at(b), 200); }), 0), "not valid BSON"},
        {"a compressed reply holding a request",
         compressed(changed(find, [](Bytes& b) { set_i32(b, 12, kOpQuery); }), 0), "holding no reply"},
        {"a compressed reply of a size past any server's", compressed(find, 0, 48'000'000), "out of bounds"},
        {"an uncompressed payload one byte past its stated size", uncompressed_with_extra(find, 1), "decompress"},
        {"an uncompressed payload 4,096 bytes past its stated size", uncompressed_with_extra(find, 4096), "decompress"},
        {"an uncompressed payload 1 MiB past its stated size", uncompressed_with_extra(find, 1 << 20), "decompress"},
        {"an uncompressed payload short of its stated size", compressed(find, 0, kBody.size() + 6), "decompress"},
        {"a zlib payload short of its stated size", compressed(find, 2, kBody.size() + 6), "decompress"},
    };
    expect_faults(cases);
}

// Documents inside documents: every one whole and ending where its length
// says, at every depth, in every section and in a legacy reply, which
// libbson's own validation let through when an inner one did not end.
TEST(MongoWireCheck, EveryDocumentAtEveryDepthEndsWhereItSays) {
    // This and the other parts below must match the bytes of what they stand for inside a larger
    // document, down to key order and number types, or the search for them fails.
    const Bytes inner = document(R"({"b": [1, "two"]})");
    // BSON stores an array as a document whose keys are "0", "1" and so on, so this has the same
    // bytes as the array under "b".
    const Bytes array = document(R"({"0": 1, "1": "two"})");
    // The raw string needs its own delimiter because the text f()" contains the sequence that
    // would end a plain one.
    const Bytes scoped = document(R"j({"c": {"$code": "f()", "$scope": {"x": 1}}, "ok": 1})j");
    const Bytes scope = document(R"({"x": 1})");
    const Bytes small = document(R"({"n": 1})");
    const Bytes deep_hello = document(R"({"ismaster": true, "topologyVersion": {"counter": {"$numberLong": "0"}}})");
    const Bytes topology = document(R"({"counter": {"$numberLong": "0"}})");
    const Bytes find = op_msg(0, {body_section(kBody)});
    // In the compressed case the end byte is changed before packing, so decompression succeeds and
    // only the contents are at fault. Zeroing the byte 4 past an inner document's start replaces
    // its first element's type with a terminator, while its length still says 31. The deepest body
    // has 800,005 bytes, well under the length limit tested above, so its depth is what gets it
    // refused.
    const std::vector<Case> cases = {
        {"a scope that ends", op_msg(0, {body_section(scoped)}), std::nullopt},
        {"documents 200 deep", op_msg(0, {body_section(nested_body(200))}), std::nullopt},
        {"an embedded document's end byte changed", changed(find, end_byte_changed(inner)), "does not end"},
        {"an array's end byte changed", changed(find, end_byte_changed(array)), "does not end"},
        {"a scope's end byte changed", changed(op_msg(0, {body_section(scoped)}), end_byte_changed(scope)),
         "does not end"},
        {"an embedded document's end byte changed in a document sequence",
         changed(op_msg(0, {body_section(small), sequence_section("d", {kBody})}), end_byte_changed(inner)),
         "does not end"},
        {"an embedded document's end byte changed in a legacy reply",
         changed(op_reply(1, {deep_hello}), end_byte_changed(topology)), "does not end"},
        {"an embedded document's end byte changed in a compressed reply",
         compressed(changed(find, end_byte_changed(inner)), 2), "does not end"},
        {"an embedded document whose elements end before its terminator",
         changed(find, [&](Bytes& b) { b[offset_of(b, inner) + 4] = 0; }), "not valid BSON"},
        {"documents 100,000 deep", op_msg(0, {body_section(nested_body(100'000))}), "nested deeper"},
    };
    expect_faults(cases);
}

// libmongoc reads a cursor's namespace as the database before its first "."
// and the collection after it, and ends the process before a getMore when
// the collection is empty.
TEST(MongoWireCheck, ACursorsNamespaceNamesItsCollection) {
    // The cursor id is 7, not zero, so the cursor counts as still open and its namespace matters.
    // BCON_NEW hands over a document that must be destroyed, hence the copy into a vector first.
    const auto cursor_reply = [](const std::string& ns) {
        bson_t* doc = BCON_NEW("cursor", "{", "id", BCON_INT64(7), "ns", BCON_UTF8(ns.c_str()), "firstBatch", "[", "]",
                               "}", "ok", BCON_DOUBLE(1));
        Bytes bytes(bson_get_data(doc), bson_get_data(doc) + doc->len);
        bson_destroy(doc);
        return bytes;
    };
    // BCON_UTF8 takes a C string, which a zero byte would cut short, so a "?" holds the place and
    // is overwritten afterwards. The stored string length still covers all of "d", zero, ".c", and
    // the dot can be found only by reading past the zero byte.
    Bytes with_nul = cursor_reply("d?.c");
    with_nul[offset_of(with_nul, Bytes{'d', '?', '.'}) + 1] = 0;
    // A missing namespace passes with cursor id 0, as no getMore follows, and fails with id 5. A
    // namespace that is present must be text even when the id is 0.
    const std::vector<Case> cases = {
        {"a namespace", op_msg(0, {body_section(cursor_reply("db.c"))}), std::nullopt},
        {"a namespace of a long collection name",
         op_msg(0, {body_section(cursor_reply("db." + std::string(200, 'c')))}), std::nullopt},
        {"a legacy reply's namespace", op_reply(1, {cursor_reply("db.c")}), std::nullopt},
        {"a namespace without a dot", op_msg(0, {body_section(cursor_reply("dbc"))}), "names no collection"},
        {"a namespace ending in its dot", op_msg(0, {body_section(cursor_reply("db."))}), "names no collection"},
        {"a namespace of a long database name", op_msg(0, {body_section(cursor_reply(std::string(300, 'd') + ".c"))}),
         std::nullopt},
        {"a namespace whose dot stands after a zero byte", op_msg(0, {body_section(with_nul)}), "names no collection"},
        {"a legacy reply's namespace without a dot", op_reply(1, {cursor_reply("dbc")}), "names no collection"},
        {"a cursor that ends without a namespace",
         op_msg(0, {body_section(document(R"({"cursor": {"id": 0, "firstBatch": []}, "ok": 1})"))}), std::nullopt},
        {"a cursor that goes on without a namespace",
         op_msg(0, {body_section(document(R"({"cursor": {"id": 5, "firstBatch": []}, "ok": 1})"))}),
         "names no collection"},
        {"a namespace that is no text",
         op_msg(0, {body_section(document(R"({"cursor": {"id": 0, "ns": 5, "firstBatch": []}, "ok": 1})"))}),
         "not a text"},
    };
    expect_faults(cases);
}

// A legacy hello reply with 20 bytes put inside it, every length around them
// made to agree: what the check passes, libbson can copy whole.
TEST(MongoWireCheck, AHelloWithBytesInsertedPassesOnlyWhenEveryDocumentHolds) {
    const Bytes hello = document(
        R"({"helloOk": true, "ismaster": true, "topologyVersion": {"processId": {"$oid": "65f1c3a2b4d5e6f708192a3b"},)"
        R"( "counter": {"$numberLong": "0"}}, "maxWireVersion": 17, "ok": 1.0})");
    const Bytes reply = op_reply(1, {hello});
    // Starts at 40, just after the outer document's length at 36 to 39, and stops before the
    // reply's end, so the final terminator stays last at every insertion point.
    for (std::size_t at = 40; at < reply.size(); ++at) {
        Bytes bytes = reply;
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 20, 0x11);
        set_i32(bytes, 0, static_cast<std::int64_t>(bytes.size()));
        // Only the message's length and the outer document's are raised by 20. The length of
        // topologyVersion stays as it was, so bytes put inside it leave that document's stated end
        // in the wrong place.
        set_i32(bytes, 36, static_cast<std::int64_t>(hello.size() + 20));
        // A refusal is accepted at any point; what matters is that a reply which passes can be
        // read and copied below.
        if (reply_fault(bytes)) continue;
        bson_t doc;
        // The document only borrows the buffer, so bytes must outlive it and it needs no
        // bson_destroy.
        ASSERT_TRUE(bson_init_static(&doc, bytes.data() + 36, hello.size() + 20)) << "inserted at " << at;
        // The copy has to be initialised first, since the noinit function appends to its target as
        // it finds it. The hello has no key of the excluded name, so every element is walked and
        // copied.
        bson_t copy = BSON_INITIALIZER;
        bson_copy_to_excluding_noinit(&doc, &copy, "speculativeAuthenticate", nullptr);
        bson_destroy(&copy);
    }
}

void expect_faults(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::optional<std::string> fault = reply_fault(c.bytes);
        if (!c.fault) {
            // The fault is dereferenced only when the expectation fails, which is just when it
            // holds a text.
            EXPECT_FALSE(fault) << c.what << ": " << *fault;
        } else {
            // Returns from this function at the first broken message that passes, because the next
            // line reads the fault; the cases after it in the table are then not run.
            ASSERT_TRUE(fault) << c.what;
            EXPECT_NE(fault->find(*c.fault), std::string::npos) << c.what << ": " << *fault;
        }
    }
}

}  // namespace
