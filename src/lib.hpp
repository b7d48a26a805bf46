#pragma once
// The application builder and the command dispatcher: the front door through
// which every named command of the page reaches the core.
#include <functional>
#include <optional>
#include <string>

#include "json.hpp"
#include "state.hpp"

namespace ostrel_lib {

// What the caller gets back: on success the reply value, on failure a JSON
// string holding the error text.
struct Reply {
    bool ok = true;
    Json value;

    static Reply success(Json value) { return {true, std::move(value)}; }
    static Reply failure(std::string text) { return {false, Json(std::move(text))}; }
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

// Builds the application and runs the event loop; returns the exit status.
int run(int argc, char** argv);

}  // namespace ostrel_lib
