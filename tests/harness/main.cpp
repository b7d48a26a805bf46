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
#include <string_view>

#include "error.hpp"
#include "json.hpp"
#include "dispatch.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_HARNESS_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define OSTREL_HARNESS_LEAK_CHECK 1
#endif
#ifdef OSTREL_HARNESS_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

using ostrel_lib::Json;

namespace {

// Reads a line that will not be parsed whole (malformed, or nested too deeply
// to be built) far enough to find the value of its top-level "id" member, so
// the refusal still reaches the caller waiting for that id. Null when there
// is none or it cannot be read.
class IdScanner {
public:
    explicit IdScanner(std::string_view text) : text_(text) {}

    Json id() {
        Json found;
        skip_space();
        if (!take('{')) return found;
        for (;;) {
            skip_space();
            const std::string_view key = value_text();
            if (key.empty() || key.front() != '"') return found;
            skip_space();
            if (!take(':')) return found;
            skip_space();
            const std::string_view value = value_text();
            if (value.empty()) return found;
            if (Json::parse(key, nullptr, false) == "id" && ostrel_lib::json_text_depth_within(value)) {
                Json parsed = Json::parse(value, nullptr, false);
                if (!parsed.is_discarded()) found = std::move(parsed);  // the last one counts, as in a parse
            }
            skip_space();
            if (!take(',')) return found;
        }
    }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }
    bool take(char wanted) {
        if (at_ >= text_.size() || text_[at_] != wanted) return false;
        ++at_;
        return true;
    }
    // From an opening quote past its closing one; false when it never closes.
    bool skip_string() {
        for (++at_; at_ < text_.size(); ++at_) {
            if (text_[at_] == '\\') {
                ++at_;
            } else if (text_[at_] == '"') {
                ++at_;
                return true;
            }
        }
        return false;
    }
    // From an opening bracket past its matching one, counted rather than
    // parsed, so any depth costs no stack.
    bool skip_bracketed() {
        std::size_t depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                if (!skip_string()) return false;
                continue;
            }
            ++at_;
            if (c == '[' || c == '{') ++depth;
            if ((c == ']' || c == '}') && --depth == 0) return true;
        }
        return false;
    }
    // The text of the value that starts here; empty when there is none.
    std::string_view value_text() {
        const std::size_t start = at_;
        if (at_ >= text_.size()) return {};
        bool complete = true;
        if (text_[at_] == '"') {
            complete = skip_string();
        } else if (text_[at_] == '[' || text_[at_] == '{') {
            complete = skip_bracketed();
        } else {
            while (at_ < text_.size() && !is_space(text_[at_]) &&
                   std::string_view(",:]}[{").find(text_[at_]) == std::string_view::npos)
                ++at_;
        }
        return complete ? text_.substr(start, at_ - start) : std::string_view();
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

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
    // happens under the lock writers take. In the sanitizer build the leak
    // check, which an exit handler would run, runs first: whatever a failed
    // operation dropped without freeing fails the run there.
    [[noreturn]] void finish() {
        std::unique_lock guard(mutex_);
        done_.wait(guard, [this] { return pending_ == 0; });
        std::fflush(stdout);
#ifdef OSTREL_HARNESS_LEAK_CHECK
        __lsan_do_leak_check();
#endif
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
    // A reply of up to this size leaves in one write, so its reader wakes once.
    static char reply_buffer[1 << 16];
    std::setvbuf(stdout, reply_buffer, _IOFBF, sizeof reply_buffer);
    ostrel_lib::AppState state;
    Outbox outbox;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (!ostrel_lib::json_text_depth_within(line)) {
            outbox.expect();
            const auto refused = ostrel_lib::AppError::invalid_input(ostrel_lib::kTooDeepText);
            outbox.write(IdScanner(line).id(), ostrel_lib::Reply::failure(refused.display()));
            continue;
        }
        Json message = ostrel_lib::parse_keeping_exact_numbers(line);
        if (message.is_discarded() || !message.is_object()) {
            outbox.expect();
            const Json id = message.is_discarded() ? IdScanner(line).id() : Json();
            outbox.write(id, ostrel_lib::Reply::failure("harness: request line is not a JSON object"));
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
