#pragma once
// Saved connections' credentials in the desktop's secret store (the Secret
// Service over D-Bus): one entry per connection id in the default collection.
// Every call blocks on D-Bus, so requests run on the worker pool, one after
// another in the order they arrived: a write and a later delete of the same
// id never swap.
#include <optional>
#include <string>

#include "json.hpp"
#include "dispatch.hpp"

namespace ostrel_lib::shell::services::secrets {

// "get" {id} -> text or null; "set" {id, value} -> null; "delete" {id} -> null.
// Answers through `respond`, from a worker thread.
void handle(const std::string& command, const std::optional<Json>& args, const Responder& respond);

// Waits until every request asked for so far has run: the exit path, so a
// credential written just before the window closed is not lost.
void drain();

}  // namespace ostrel_lib::shell::services::secrets
