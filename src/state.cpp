// The connection registry's probe, insert and remove, each under the lock only
// for as long as the map is touched.
#include "state.hpp"

#include <mutex>

namespace ostrel_lib {

// The handle is copied out under the shared lock, so a driver removed a moment later stays alive
// for this caller. An unknown id gives null.
db::DriverHandle AppState::get_connection(const std::string& id) const {
    std::shared_lock guard(lock_);
    auto found = connections_.find(id);
    return found == connections_.end() ? nullptr : found->second;
}

db::DriverHandle AppState::insert(const std::string& id, db::DriverHandle driver) {
    std::unique_lock guard(lock_);
    auto& slot = connections_[id];
    // For a new id the slot starts empty, so the swap leaves an empty handle to return.
    std::swap(slot, driver);
    return driver;
}

AppState::Removed AppState::remove(const std::string& id) {
    std::unique_lock guard(lock_);
    Removed removed;
    if (auto found = connections_.find(id); found != connections_.end()) {
        removed.driver = std::move(found->second);
        connections_.erase(found);
    }
    if (auto found = openings_.find(id); found != openings_.end()) {
        removed.opening = std::move(found->second);
        openings_.erase(found);
    }
    return removed;
}

AppState::Opening AppState::begin_opening(const std::string& id, Opening opening) {
    std::unique_lock guard(lock_);
    // The earlier connect, if any, ends up in the parameter and goes back to the caller.
    std::swap(openings_[id], opening);
    return opening;
}

bool AppState::finish_opening(const std::string& id, const Opening& opening, db::DriverHandle driver,
                              db::DriverHandle& displaced) {
    std::unique_lock guard(lock_);
    auto found = openings_.find(id);
    // A later begin_opening under the same id puts another pointer here, so the earlier connect
    // fails this check and leaves `displaced` untouched.
    if (found == openings_.end() || found->second != opening) return false;
    openings_.erase(found);
    auto& slot = connections_[id];
    std::swap(slot, driver);
    displaced = std::move(driver);
    return true;
}

void AppState::abandon_opening(const std::string& id, const Opening& opening) {
    std::unique_lock guard(lock_);
    auto found = openings_.find(id);
    // The same pointer check keeps a failed connect from erasing its successor's entry.
    if (found != openings_.end() && found->second == opening) openings_.erase(found);
}

}  // namespace ostrel_lib
