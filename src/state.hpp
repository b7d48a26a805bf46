#pragma once
// The connection registry: id -> shared driver handle. The lock is held only
// to probe, insert or remove; never across database work, and a displaced
// driver is dropped after the lock is released so its teardown never stalls
// other commands.
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "db/driver.hpp"

namespace ostrel_lib {

class AppState {
public:
    db::DriverHandle get_connection(const std::string& id) const;
    // Returns the handle that was registered under the id before, if any, so
    // the caller drops it outside the lock.
    db::DriverHandle insert(const std::string& id, db::DriverHandle driver);
    // Returns the removed handle, or null when the id had no entry.
    db::DriverHandle remove(const std::string& id);

private:
    mutable std::shared_mutex lock_;
    std::unordered_map<std::string, db::DriverHandle> connections_;
};

}  // namespace ostrel_lib
