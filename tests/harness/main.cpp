// Headless road through the real dispatcher: one JSON request per stdin line,
// {"id": N, "cmd": "name", "args": {...}}, one reply line per request on
// stdout in completion order. At end of input it waits for the replies still
// owed, but for free queries' (`execute_query`): one may wait on the server
// for ever (BLPOP k 0, SUBSCRIBE), and the program ends without it, as it
// does when its window closes.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "json.hpp"
#include "lib.hpp"

using ostrel_lib::Json;

namespace {

class Outbox {
public:
    // `awaited`: the reply holds the exit back.
    void expect(bool awaited = true) {
        std::lock_guard guard(mutex_);
        if (awaited) ++pending_;
    }
    // {"id":…,"ok":…,"value"|"error":…}: rows written as text go out as
    // they stand, piece by piece.
    void write(const Json& id, const ostrel_lib::Reply& reply, bool awaited = true) {
        std::string head = "{\"id\":" + ostrel_lib::dump_json(id) + ",\"ok\":" + (reply.ok ? "true" : "false") +
                           (reply.ok ? ",\"value\":" : ",\"error\":");
        std::string value = reply.written.empty() ? ostrel_lib::dump_json(reply.value) : std::string();
        std::lock_guard guard(mutex_);
        std::fwrite(head.data(), 1, head.size(), stdout);
        std::fwrite(value.data(), 1, value.size(), stdout);
        for (const std::string& piece : reply.written) std::fwrite(piece.data(), 1, piece.size(), stdout);
        std::fwrite("}\n", 1, 2, stdout);
        std::fflush(stdout);
        if (awaited) --pending_;
        done_.notify_all();
    }
    // Waits for the awaited replies, then ends the process at once: a free
    // query still blocked on a worker thread is not joined, and no exit
    // handler waits on its connection. No reply line is cut, since the exit
    // happens under the lock writers take.
    [[noreturn]] void finish() {
        std::unique_lock guard(mutex_);
        done_.wait(guard, [this] { return pending_ == 0; });
        std::fflush(stdout);
        std::_Exit(0);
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
        Json message = Json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.is_object()) {
            outbox.expect();
            outbox.write(nullptr, ostrel_lib::Reply::failure("harness: request line is not a JSON object"));
            continue;
        }
        Json id = message.contains("id") ? message["id"] : Json();
        ostrel_lib::Request request;
        if (message.contains("cmd") && message["cmd"].is_string()) request.name = message["cmd"].get<std::string>();
        if (auto args = message.find("args"); args != message.end()) request.args = *args;
        const bool awaited = request.name != "execute_query";
        request.respond = [&outbox, id, awaited](ostrel_lib::Reply reply) { outbox.write(id, reply, awaited); };
        outbox.expect(awaited);
        std::string name = request.name;
        if (!ostrel_lib::dispatch_command(state, std::move(request))) {
            outbox.write(id, ostrel_lib::Reply::failure(ostrel_lib::command_not_found(name)), awaited);
        }
    }
    outbox.finish();
}
