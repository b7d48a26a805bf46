/*
 * Hands the loader a static table pointing at the module's build_driver.
 */
#include "db/connect_module.hpp"

extern "C" const ostrel_lib::db::ConnectModule* ostrel_connect_module() {
    static constexpr ostrel_lib::db::ConnectModule kModule{&ostrel_lib::db::build_driver};
    return &kModule;
}
