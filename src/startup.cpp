// The program's start and end: the compiled-in context built on a stack of
// its own, the shell run, and an exit that waits for no blocked worker.
#include "startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "shell/config.hpp"
#include "shell/services/updater/signature.hpp"
#include "shell/shell.hpp"
#include "shell/startup_report.hpp"
#include "shell/window/assets.hpp"
#include "state.hpp"

namespace ostrel_lib {
namespace {

constexpr std::size_t kContextStack = std::size_t{8} * 1024 * 1024;

struct ContextJob {
    bool built = false;
};

// The compiled-in context: configuration checks and the asset table. It does
// no input or output; a failure here means the build itself is broken.
void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        auto settings = shell::config::plugin_settings();
        for (const auto& endpoint : settings["updater"]["endpoints"]) {
            if (!endpoint.get<std::string>().starts_with("https://")) return nullptr;
        }
        // A key that does not read would refuse every update: the build is broken.
        shell::services::updater::parse_encoded_public_key(settings["updater"]["pubkey"].get<std::string>());
        if (!shell::window::assets::asset_lookup("/index.html")) return nullptr;
        job->built = true;
    } catch (...) {
    }
    return nullptr;
}

bool context_built() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    ContextJob job;
    pthread_t thread;
    int status = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (status != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(status),
                     status);
        std::exit(101);
    }
    pthread_setname_np(thread, "ostrel-context");
    pthread_join(thread, nullptr);
    return job.built;
}

shell::Options read_options(int argc, char** argv) {
    shell::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    }
    return options;
}

}  // namespace

int run(int argc, char** argv) {
    static AppState state;
    auto options = read_options(argc, argv);
    shell::timeline_mark("main");
    shell::timeline_mark("context-start");
    if (!context_built()) {
        std::fputs("The generated application context failed during its creation\n", stderr);
        return 101;
    }
    shell::timeline_mark("context-built");
    try {
        const int status = shell::run_application(state, options);
        // The stores and secrets are written by now. End without static
        // destructors and exit handlers: they would wait for worker threads
        // still blocked on a database read (a console BLPOP with no time-out)
        // and for the closes of their connections.
        std::fflush(nullptr);
        std::_Exit(status);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Fatal: the application failed to start: %s\n", error.what());
        return 1;
    }
}

}  // namespace ostrel_lib
