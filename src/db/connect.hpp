#pragma once
// The connection factory: the one place that knows which driver serves which
// kind of saved connection.
#include "db/driver.hpp"
#include "db/types/records.hpp"

namespace ostrel_lib::db {

// Opens a driver for the saved connection; a kind without a driver in this
// build is refused with a database error naming it.
DriverHandle build_driver(const types::ConnectionConfig& config);

}  // namespace ostrel_lib::db
