#pragma once
// Calls a command through the real dispatcher and waits for its reply.
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "dispatch.hpp"

namespace road_support {

struct Outcome {
    bool dispatched = false;
    ostrel_lib::Reply reply;
};

inline Outcome call(ostrel_lib::AppState& state, const std::string& name,
                    std::optional<ostrel_lib::Json> args = ostrel_lib::Json::object()) {
    auto promise = std::make_shared<std::promise<ostrel_lib::Reply>>();
    auto future = promise->get_future();
    ostrel_lib::Request request{name, std::move(args),
                                [promise](ostrel_lib::Reply reply) { promise->set_value(std::move(reply)); }};
    Outcome outcome;
    outcome.dispatched = ostrel_lib::dispatch_command(state, std::move(request));
    if (outcome.dispatched) {
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            throw std::runtime_error("no reply");
        outcome.reply = future.get();
    }
    return outcome;
}

// The error text of a failed call ("" when it succeeded).
inline std::string error_of(const Outcome& outcome) {
    return outcome.reply.ok ? std::string() : outcome.reply.value.get<std::string>();
}

}  // namespace road_support
