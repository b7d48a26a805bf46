// The program's factory: the first call loads the drivers' module from the
// image the program carries (connect_module_image.S), the rest go straight
// to the module's own factory.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "db/connect_module.hpp"
#include "durable_file.hpp"
#include "error.hpp"

extern "C" const unsigned char ostrel_connect_module_image[];
extern "C" const unsigned char ostrel_connect_module_image_end[];

namespace ostrel_lib::db {
namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw AppError::database("the database drivers could not be loaded: " + why);
}

// The image goes into a sealed memory file, so the program stays one file
// (an update replaces it whole) and nothing on disk can stand in for it.
int sealed_image() {
    const int fd = ::memfd_create("ostrel-drivers", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) refuse(std::strerror(errno));
    try {
        durable_file::write_all(
            fd, {reinterpret_cast<const char*>(ostrel_connect_module_image),
                 static_cast<std::size_t>(ostrel_connect_module_image_end - ostrel_connect_module_image)});
    } catch (const durable_file::WriteError& error) {
        ::close(fd);
        refuse(error.what());
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

// Loaded once and never let go: drivers made by it may outlive any caller.
const ConnectModule* load_module() {
    const int fd = sealed_image();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!handle) refuse(::dlerror());
    auto* entry = reinterpret_cast<const ConnectModule* (*)()>(::dlsym(handle, "ostrel_connect_module"));
    if (!entry) refuse(::dlerror());
    return entry();
}

}  // namespace

DriverHandle build_driver(const types::ConnectionConfig& config) {
    // A failed load throws out of the initialiser, so the next call tries again.
    static const ConnectModule* const module = load_module();
    return module->build_driver(config);
}

}  // namespace ostrel_lib::db
