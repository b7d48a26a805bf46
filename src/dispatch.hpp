#pragma once
// The command dispatcher: the front door through which every named command of
// the page reaches the core.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"
#include "state.hpp"

namespace ostrel_lib {

// What the caller gets back: on success the reply value, on failure a JSON
// string holding the error text.
struct Reply {
    bool ok = true;
    Json value;
    // Rows answered as JSON text: set instead of `value`, in pieces sent in order.
    std::vector<std::string> written;

    static Reply success(Json value) { return {true, std::move(value), {}}; }
    static Reply answer(ReplyValue value) {
        if (!value.is_written()) return success(value.take_value());
        return {true, nullptr, value.take_pieces()};
    }
    static Reply failure(std::string text) { return {false, Json(std::move(text)), {}}; }

    // The value's JSON text in one piece.
    std::string value_text() const {
        if (written.empty()) return dump_json(value);
        std::string joined;
        for (const std::string& piece : written) joined += piece;
        return joined;
    }
};

using Responder = std::function<void(Reply)>;

struct Request {
    std::string name;
    std::optional<Json> args;  // none: the call carried no argument object
    Responder respond;
};

// Takes the request when the name is one of the 21 commands (starting its
// body on a worker, or answering at once) and returns true; returns false and
// leaves the request unanswered for an unknown name.
bool dispatch_command(AppState& state, Request request);

// The shell's text for a name the dispatcher does not know.
std::string command_not_found(const std::string& name);

}  // namespace ostrel_lib
