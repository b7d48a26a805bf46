// The connection registry's probe, insert and remove, each under the lock only
// for as long as the map is touched.
#include "state.hpp"

#include <mutex>

namespace ostrel_lib {

db::DriverHandle AppState::get_connection(const std::string& id) const {
    std::shared_lock guard(lock_);
    auto found = connections_.find(id);
    return found == connections_.end() ? nullptr : found->second;
}

db::DriverHandle AppState::insert(const std::string& id, db::DriverHandle driver) {
    std::unique_lock guard(lock_);
    auto& slot = connections_[id];
    std::swap(slot, driver);
    return driver;
}

db::DriverHandle AppState::remove(const std::string& id) {
    std::unique_lock guard(lock_);
    auto found = connections_.find(id);
    if (found == connections_.end()) return nullptr;
    db::DriverHandle removed = std::move(found->second);
    connections_.erase(found);
    return removed;
}

}  // namespace ostrel_lib
