// The checks of a server's wire message: the header, the operation's own
// fields, and every BSON document the message carries, each whole and valid.
#include "db/mongo/wire_check.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

// libmongoc's own decompression, exported by the library but left out of its
// headers: what is checked here is then exactly what libmongoc will read.
extern "C" bool mongoc_uncompress(std::int32_t compressor_id, const std::uint8_t* compressed,
                                  std::size_t compressed_len, std::uint8_t* uncompressed,
                                  std::size_t* uncompressed_len);

namespace ostrel_lib::db::mongo {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Fault = std::optional<std::string>;

constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpCompressed = 2012;
constexpr std::int32_t kOpMsg = 2013;

constexpr std::uint32_t kChecksumPresent = 1u << 0;
constexpr std::uint32_t kMoreToCome = 1u << 1;
// A reader must fail on a set bit of these it does not know; the others it may ignore.
constexpr std::uint32_t kRequiredFlagBits = 0xffff;
// libmongoc keeps two sections of a reply, the first of which must be its body.
constexpr std::size_t kMaxSections = 2;
// The smallest BSON document: its length and the closing zero.
constexpr std::size_t kEmptyDocumentBytes = 5;
// OP_REPLY's fields after the header: flags, cursor id, starting from, number returned.
constexpr std::size_t kReplyFieldBytes = 20;
// OP_COMPRESSED's: the original operation code, its length and the compressor's id.
constexpr std::size_t kCompressedFieldBytes = 9;
// The compressor that sends the message as it is.
constexpr std::uint8_t kNoopCompressor = 0;
// Far past a server's own bound (it stores documents at most 200 deep, and a
// reply wraps them in a few more), well within what the driver's own
// readers, which recurse, can follow.
constexpr std::size_t kMaxDocumentDepth = 1000;

std::uint32_t read_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
std::int32_t read_i32(const std::uint8_t* at) { return static_cast<std::int32_t>(read_u32(at)); }

// CRC-32C (Castagnoli), the checksum of an OP_MSG.
std::uint32_t crc32c(Bytes bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t value = n;
            for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0x82f63b78u : value >> 1;
            entries[n] = value;
        }
        return entries;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (const std::uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

// Where one document of a walk stands: its elements as libbson reads them,
// and its first byte's offset in the outermost document.
struct Level {
    bson_iter_t iter;
    std::size_t length = 0;
    std::size_t offset = 0;
};

// The document, array or scope that `iter` stands on, if it stands on one.
bool inner_document(const bson_iter_t& iter, const std::uint8_t*& data, std::uint32_t& length) {
    switch (bson_iter_type(&iter)) {
        case BSON_TYPE_DOCUMENT: bson_iter_document(&iter, &length, &data); return true;
        case BSON_TYPE_ARRAY: bson_iter_array(&iter, &length, &data); return true;
        case BSON_TYPE_CODEWSCOPE: {
            std::uint32_t code_length = 0;
            bson_iter_codewscope(&iter, &code_length, &length, &data);
            return true;
        }
        default: return false;
    }
}

// Every element of the document `bytes` and of every document, array and
// scope inside it, at every depth, each whole and ending where its length
// says. bson_validate is not enough: it steps over an embedded document
// whose last byte is not its terminator without a word, and libbson's
// readers in libmongoc then end the process on an assertion. The walk keeps
// its own stack, so depth costs no frames.
Fault walk_fault(Bytes bytes) {
    std::vector<Level> levels(1);
    levels.back().length = bytes.size();
    if (!bson_iter_init_from_data(&levels.back().iter, bytes.data(), bytes.size()))
        return "a document does not end where its length says";
    while (!levels.empty()) {
        Level& level = levels.back();
        if (!bson_iter_next(&level.iter)) {
            // A walk that stops before the terminator met a broken element.
            if (level.iter.err_off != 0 || level.iter.off + 1 != level.length)
                return "a document is not valid BSON at its byte " +
                       std::to_string(level.offset + std::max<std::size_t>(level.iter.err_off, level.iter.off));
            levels.pop_back();
            continue;
        }
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        if (!inner_document(level.iter, data, length)) continue;
        const std::size_t offset = static_cast<std::size_t>(data - bytes.data());
        if (levels.size() == kMaxDocumentDepth) return "documents nested deeper than any server's";
        Level inner;
        inner.length = length;
        inner.offset = offset;
        if (!bson_iter_init_from_data(&inner.iter, data, length))
            return "a document inside a document does not end where its length says, at its byte " +
                   std::to_string(offset);
        levels.push_back(inner);
    }
    return std::nullopt;
}

// The length of the document at the start of `bytes` when it is whole and valid.
Fault document_fault(Bytes bytes, std::size_t& length) {
    if (bytes.size() < kEmptyDocumentBytes) return "a document is cut short";
    const std::int32_t declared = read_i32(bytes.data());
    if (declared < static_cast<std::int32_t>(kEmptyDocumentBytes) || static_cast<std::size_t>(declared) > bytes.size())
        return "a document's length runs past its place";
    length = static_cast<std::size_t>(declared);
    return walk_fault(bytes.first(length));
}

// Documents laid end to end, filling `bytes` exactly.
Fault documents_fault(Bytes bytes, std::size_t& count) {
    for (std::size_t at = 0, length = 0; at < bytes.size(); at += length, ++count)
        if (Fault fault = document_fault(bytes.subspan(at), length)) return fault;
    return std::nullopt;
}

// A document sequence (section kind 1): its size, an identifier, documents.
Fault sequence_fault(Bytes bytes, std::size_t& length) {
    if (bytes.size() < 4) return "a document sequence is cut short";
    const std::int32_t declared = read_i32(bytes.data());
    if (declared < 5 || static_cast<std::size_t>(declared) > bytes.size())
        return "a document sequence's size runs past the message";
    length = static_cast<std::size_t>(declared);
    const Bytes sequence = bytes.subspan(4, length - 4);
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(sequence.data(), 0, sequence.size()));
    if (end == nullptr) return "a document sequence's identifier is not ended";
    std::size_t count = 0;
    return documents_fault(sequence.subspan(static_cast<std::size_t>(end - sequence.data()) + 1), count);
}

// What libmongoc reads of a cursor's namespace: the database up to the first
// "." (as a C string finds it) and the collection after it, which it asserts
// is not empty before a getMore.
Fault namespace_fault(std::string_view ns) {
    const std::size_t dot = ns.find('.');
    if (dot == std::string_view::npos || dot + 1 >= ns.size() || ns.substr(0, dot).find('\0') != std::string_view::npos)
        return "a cursor's namespace names no collection";
    return std::nullopt;
}

// The reply to a command, as libmongoc reads it beyond its form: its
// "cursor" document, whose every "ns" must be a namespace, and which must
// have one when its "id" says the cursor goes on (libmongoc would name a
// getMore's collection from the database alone).
Fault command_reply_fault(Bytes body) {
    bson_iter_t iter;
    bson_iter_t cursor;
    if (!bson_iter_init_from_data(&iter, body.data(), body.size()) || !bson_iter_find(&iter, "cursor") ||
        !BSON_ITER_HOLDS_DOCUMENT(&iter) || !bson_iter_recurse(&iter, &cursor))
        return std::nullopt;
    bool named = false;
    std::int64_t id = 0;
    while (bson_iter_next(&cursor)) {
        if (BSON_ITER_IS_KEY(&cursor, "id")) id = bson_iter_as_int64(&cursor);
        if (!BSON_ITER_IS_KEY(&cursor, "ns")) continue;
        if (!BSON_ITER_HOLDS_UTF8(&cursor)) return "a cursor's namespace is not a text";
        std::uint32_t length = 0;
        const char* ns = bson_iter_utf8(&cursor, &length);
        if (Fault fault = namespace_fault(std::string_view(ns, length))) return fault;
        named = true;
    }
    if (id != 0 && !named) return "a cursor that goes on names no collection";
    return std::nullopt;
}

// The sections of an OP_MSG: its body (kind 0) first, then document sequences (kind 1).
Fault sections_fault(Bytes sections) {
    std::size_t count = 0;
    for (std::size_t at = 0, length = 0; at < sections.size(); at += 1 + length, ++count) {
        if (count == kMaxSections) return "more sections than a reply holds";
        const std::uint8_t kind = sections[at];
        const Bytes rest = sections.subspan(at + 1);
        if (kind > 1) return "a section of unknown kind " + std::to_string(kind);
        if ((kind == 0) != (count == 0)) return count == 0 ? "the first section is not the body" : "a second body";
        Fault fault = kind == 0 ? document_fault(rest, length) : sequence_fault(rest, length);
        if (!fault && kind == 0) fault = command_reply_fault(rest.first(length));
        if (fault) return fault;
    }
    if (count == 0) return "no body";
    return std::nullopt;
}

Fault op_msg_fault(Bytes message) {
    const Bytes fields = message.subspan(kWireHeaderBytes);
    if (fields.size() < 4) return "an OP_MSG without its flags";
    const std::uint32_t flags = read_u32(fields.data());
    if (flags & kRequiredFlagBits & ~(kChecksumPresent | kMoreToCome)) return "an OP_MSG flag no reader knows";
    Bytes sections = fields.subspan(4);
    if (flags & kChecksumPresent) {
        if (sections.size() < 4) return "an OP_MSG without the checksum its flags announce";
        const Bytes covered = message.first(message.size() - 4);
        if (crc32c(covered) != read_u32(message.data() + covered.size())) return "an OP_MSG whose checksum is wrong";
        sections = sections.first(sections.size() - 4);
    }
    return sections_fault(sections);
}

Fault op_reply_fault(Bytes message) {
    const Bytes fields = message.subspan(kWireHeaderBytes);
    if (fields.size() < kReplyFieldBytes) return "an OP_REPLY cut short";
    const std::int32_t returned = read_i32(fields.data() + 16);
    std::size_t count = 0;
    const Bytes documents = fields.subspan(kReplyFieldBytes);
    if (Fault fault = documents_fault(documents, count)) return fault;
    if (static_cast<std::int64_t>(count) != returned) return "an OP_REPLY whose number of documents is wrong";
    // libmongoc reads a command's reply from the first.
    return count == 0 ? std::nullopt : command_reply_fault(documents.first(read_u32(documents.data())));
}

Fault uncompressed_fault(Bytes message, std::int32_t opcode) {
    if (opcode == kOpMsg) return op_msg_fault(message);
    if (opcode == kOpReply) return op_reply_fault(message);
    return "operation code " + std::to_string(opcode) + " is none a server answers with";
}

// Decompresses `packed` into exactly the `size` bytes at `into`, writing
// none past them: false when it yields more or fewer. libmongoc's own
// decompression, for the compressor that sends a message as it is, copies
// the whole payload whatever room it is given, so that one is copied here.
bool unpack(std::uint8_t compressor, Bytes packed, std::uint8_t* into, std::size_t size) {
    if (compressor == kNoopCompressor) {
        if (packed.size() != size) return false;
        if (size > 0) std::memcpy(into, packed.data(), size);
        return true;
    }
    // zlib, snappy and zstd stop at the room they are given.
    std::size_t unpacked = size;
    return mongoc_uncompress(compressor, packed.data(), packed.size(), into, &unpacked) && unpacked == size;
}

// The whole message an OP_COMPRESSED holds, its header rebuilt as libmongoc
// rebuilds it, or nothing when it does not decompress to its stated length.
std::optional<std::vector<std::uint8_t>> uncompressed_message(Bytes message) {
    const Bytes fields = message.subspan(kWireHeaderBytes);
    if (fields.size() < kCompressedFieldBytes) return std::nullopt;
    const std::int32_t size = read_i32(fields.data() + 4);
    if (size < 0 || static_cast<std::size_t>(size) > kMaxWireMessageBytes - kWireHeaderBytes) return std::nullopt;
    std::vector<std::uint8_t> whole(kWireHeaderBytes + static_cast<std::size_t>(size));
    if (!unpack(fields[8], fields.subspan(kCompressedFieldBytes), whole.data() + kWireHeaderBytes,
                static_cast<std::size_t>(size)))
        return std::nullopt;
    const auto length = static_cast<std::uint32_t>(whole.size());
    for (int byte = 0; byte < 4; ++byte) whole[byte] = static_cast<std::uint8_t>(length >> (8 * byte));
    std::memcpy(whole.data() + 4, message.data() + 4, 8);
    std::memcpy(whole.data() + 12, fields.data(), 4);
    return whole;
}

// The message an OP_COMPRESSED holds, checked as libmongoc will read it.
Fault op_compressed_fault(Bytes message) {
    const Bytes fields = message.subspan(kWireHeaderBytes);
    if (fields.size() < kCompressedFieldBytes) return "an OP_COMPRESSED cut short";
    const std::int32_t original = read_i32(fields.data());
    const std::int32_t size = read_i32(fields.data() + 4);
    if (original != kOpMsg && original != kOpReply) return "an OP_COMPRESSED holding no reply";
    if (size < 0 || static_cast<std::size_t>(size) > kMaxWireMessageBytes - kWireHeaderBytes)
        return "an OP_COMPRESSED whose original length is out of bounds";
    const auto whole = uncompressed_message(message);
    if (!whole) return "an OP_COMPRESSED that does not decompress to its original length";
    return uncompressed_fault(*whole, original);
}

}  // namespace

std::int64_t declared_length(const std::uint8_t* first_four) { return read_i32(first_four); }

std::optional<std::string> length_fault(std::int64_t declared) {
    if (declared < static_cast<std::int64_t>(kWireHeaderBytes)) return "a message shorter than its header";
    if (declared > static_cast<std::int64_t>(kMaxWireMessageBytes)) return "a message longer than any server sends";
    return std::nullopt;
}

std::optional<std::string> reply_fault(std::span<const std::uint8_t> message) {
    if (message.size() < 4) return "a message shorter than its header";
    if (Fault fault = length_fault(declared_length(message.data()))) return fault;
    if (static_cast<std::size_t>(declared_length(message.data())) != message.size())
        return "a message whose length is not its own";
    const std::int32_t opcode = read_i32(message.data() + 12);
    if (opcode == kOpCompressed) return op_compressed_fault(message);
    return uncompressed_fault(message, opcode);
}

std::optional<std::string> request_command(std::span<const std::uint8_t> message) {
    if (message.size() < kWireHeaderBytes ||
        static_cast<std::size_t>(declared_length(message.data())) != message.size())
        return std::nullopt;
    const std::int32_t opcode = read_i32(message.data() + 12);
    if (opcode == kOpCompressed) {
        const auto whole = uncompressed_message(message);
        if (!whole || read_i32(whole->data() + 12) != kOpMsg) return std::nullopt;
        return request_command(*whole);
    }
    // The flags, the body's kind byte, its length, the first element's type, then its key.
    constexpr std::size_t kKeyAt = kWireHeaderBytes + 4 + 1 + 4 + 1;
    if (opcode != kOpMsg || message.size() <= kKeyAt || message[kWireHeaderBytes + 4] != 0) return std::nullopt;
    const Bytes key = message.subspan(kKeyAt);
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(key.data(), 0, key.size()));
    if (end == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(key.data()), static_cast<std::size_t>(end - key.data()));
}

}  // namespace ostrel_lib::db::mongo
