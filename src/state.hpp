#pragma once
// The connection registry: id -> shared driver handle. The lock is held only
// to probe, insert or remove; never across database work, and a displaced
// driver is dropped after the lock is released so its teardown never stalls
// other commands. A connect under way is known here too, so a disconnect
// or a later connect under its id can end it.
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "db/driver.hpp"

namespace ostrel_lib {

class AppState {
public:
    // What a connect builds and tests its driver under: ending it ends the
    // connect's waits (opening a connection, the login, the test).
    using Opening = std::shared_ptr<db::free_queries::FreeQueries>;
    // What a disconnect took away: the registered driver, a connect under
    // way, either or both.
    struct Removed {
        db::DriverHandle driver;
        Opening opening;
    };

    db::DriverHandle get_connection(const std::string& id) const;
    // Returns the handle that was registered under the id before, if any, so
    // the caller drops it outside the lock.
    db::DriverHandle insert(const std::string& id, db::DriverHandle driver);
    // Takes away the id's driver and its connect under way, if any.
    Removed remove(const std::string& id);

    // Makes `opening` the id's connect under way. Returns the one it takes
    // the place of (an earlier connect still under way), for the caller to
    // end outside the lock.
    Opening begin_opening(const std::string& id, Opening opening);
    // Registers the driver `opening` built when `opening` is still the id's
    // connect under way, returning true and, in `displaced`, the handle it
    // replaced; false when a disconnect or a later connect ended it.
    bool finish_opening(const std::string& id, const Opening& opening, db::DriverHandle driver,
                        db::DriverHandle& displaced);
    // Forgets `opening` after its connect failed, when it is still the id's.
    void abandon_opening(const std::string& id, const Opening& opening);

private:
    mutable std::shared_mutex lock_;
    std::unordered_map<std::string, db::DriverHandle> connections_;
    std::unordered_map<std::string, Opening> openings_;
};

}  // namespace ostrel_lib
