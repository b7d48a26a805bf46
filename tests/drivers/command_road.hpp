#pragma once
// Commands sent through the real dispatcher, as the page sends them, with
// their replies awaited later: a test can then act while a command waits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "json.hpp"
#include "dispatch.hpp"

namespace ostrel_test {

// A command sent through the dispatcher; its reply arrives later.
inline std::future<ostrel_lib::Reply> send(ostrel_lib::AppState& state, const std::string& name,
                                           ostrel_lib::Json args) {
    auto promise = std::make_shared<std::promise<ostrel_lib::Reply>>();
    auto reply = promise->get_future();
    ostrel_lib::Request request{name, std::move(args),
                                [promise](ostrel_lib::Reply answer) { promise->set_value(std::move(answer)); }};
    EXPECT_TRUE(ostrel_lib::dispatch_command(state, std::move(request))) << name;
    return reply;
}

// What a reply says: "<ok>" or its error text; "<no reply>" past `limit`.
inline std::string outcome(std::future<ostrel_lib::Reply>& reply,
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (reply.wait_for(limit) != std::future_status::ready) return "<no reply>";
    const ostrel_lib::Reply answer = reply.get();
    return answer.ok ? "<ok>" : answer.value.get<std::string>();
}

inline std::string call(ostrel_lib::AppState& state, const std::string& name, ostrel_lib::Json args) {
    auto reply = send(state, name, std::move(args));
    return outcome(reply);
}

}  // namespace ostrel_test
