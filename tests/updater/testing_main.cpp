// The program as a release runs it, except that the updater can be pointed at
// a loopback server, a test signing key and a test certificate authority
// through the environment. Only the end-to-end tests run this build.
#include <cstdlib>
#include <string>

#include "startup.hpp"
#include "shell/config.hpp"

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    std::string endpoint = environment("OSTREL_TEST_UPDATE_ENDPOINT");
    if (!endpoint.empty()) {
        ostrel_lib::shell::config::use_updater_settings(
            {endpoint, environment("OSTREL_TEST_UPDATE_PUBKEY"), environment("OSTREL_TEST_UPDATE_CA")});
    }
    return ostrel_lib::run(argc, argv);
}
