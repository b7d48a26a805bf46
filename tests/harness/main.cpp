// Headless road through the real dispatcher: one JSON request per stdin line,
// {"id": N, "cmd": "name", "args": {...}}, one reply line per request on
// stdout in completion order; exits after the last reply at end of input.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "json.hpp"
#include "lib.hpp"

using ostrel_lib::Json;

namespace {

class Outbox {
public:
    void expect() {
        std::lock_guard guard(mutex_);
        ++pending_;
    }
    // {"id":…,"ok":…,"value"|"error":…}: rows written as text go out as
    // they stand, piece by piece.
    void write(const Json& id, const ostrel_lib::Reply& reply) {
        std::string head = "{\"id\":" + ostrel_lib::dump_json(id) + ",\"ok\":" + (reply.ok ? "true" : "false") +
                           (reply.ok ? ",\"value\":" : ",\"error\":");
        std::string value = reply.written.empty() ? ostrel_lib::dump_json(reply.value) : std::string();
        std::lock_guard guard(mutex_);
        std::fwrite(head.data(), 1, head.size(), stdout);
        std::fwrite(value.data(), 1, value.size(), stdout);
        for (const std::string& piece : reply.written) std::fwrite(piece.data(), 1, piece.size(), stdout);
        std::fwrite("}\n", 1, 2, stdout);
        std::fflush(stdout);
        --pending_;
        done_.notify_all();
    }
    void wait_all() {
        std::unique_lock guard(mutex_);
        done_.wait(guard, [this] { return pending_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    long pending_ = 0;
};

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    ostrel_lib::AppState state;
    Outbox outbox;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json message = ostrel_lib::parse_keeping_exact_numbers(line);
        if (message.is_discarded() || !message.is_object()) {
            outbox.expect();
            outbox.write(nullptr, ostrel_lib::Reply::failure("harness: request line is not a JSON object"));
            continue;
        }
        Json id = message.contains("id") ? message["id"] : Json();
        ostrel_lib::Request request;
        if (message.contains("cmd") && message["cmd"].is_string()) request.name = message["cmd"].get<std::string>();
        if (auto args = message.find("args"); args != message.end()) request.args = *args;
        request.respond = [&outbox, id](ostrel_lib::Reply reply) { outbox.write(id, reply); };
        outbox.expect();
        std::string name = request.name;
        if (!ostrel_lib::dispatch_command(state, std::move(request))) {
            outbox.write(id, ostrel_lib::Reply::failure(ostrel_lib::command_not_found(name)));
        }
    }
    outbox.wait_all();
    return 0;
}
