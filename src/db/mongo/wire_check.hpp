#pragma once
// Whether a wire message from a MongoDB server can be handed to libmongoc.
// libmongoc trusts the lengths inside a reply: a document whose length runs
// past the message, or a section it does not expect, is read beyond the
// buffer or ends the process on an assertion. Every message is checked here
// whole (its sections, every document in them) before libmongoc sees a byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrel_lib::db::mongo {

// libmongoc's own bound on a message, the servers' maxMessageSizeBytes.
inline constexpr std::size_t kMaxWireMessageBytes = 48'000'000;
// The header: message length, request id, the id it answers, operation code.
inline constexpr std::size_t kWireHeaderBytes = 16;

// The length the first four bytes of a message declare.
std::int64_t declared_length(const std::uint8_t* first_four);
// What is wrong with a declared length before the rest is read, or nothing.
std::optional<std::string> length_fault(std::int64_t declared);

// What is wrong with `message`, one whole wire message from its header on,
// or nothing when libmongoc can read it safely: an OP_MSG, an OP_REPLY, or
// an OP_COMPRESSED holding one of them.
std::optional<std::string> reply_fault(std::span<const std::uint8_t> message);

// The name of the command a request of ours carries (the first key of an
// OP_MSG's body, also inside an OP_COMPRESSED), or nothing for another
// message (the handshake's legacy OP_QUERY) or one that cannot be read.
std::optional<std::string> request_command(std::span<const std::uint8_t> message);

}  // namespace ostrel_lib::db::mongo
