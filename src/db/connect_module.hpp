#pragma once
// The drivers and their client libraries are a module of their own, carried
// inside the program and loaded when a connection is first tested or opened.
// Loading every client library with the program cost each start some 30 ms
// before main(), for connections most starts never open. The module finds the
// rest of the core (records, errors, the runtime) in the program, so there is
// one copy of each, and gives the program its factory through this table.
#include "db/connect.hpp"

namespace ostrel_lib::db {

struct ConnectModule {
    DriverHandle (*build_driver)(const types::ConnectionConfig& config);
};

}  // namespace ostrel_lib::db

// The module's one exported symbol.
extern "C" const ostrel_lib::db::ConnectModule* ostrel_connect_module();
