// A preload that starts every new thread late: pthread_create returns at
// once, and the new thread's own routine begins some 50 ms after
// (OSTREL_LATE_START_MS, read once, sets another delay). A test that orders
// its threads by a sleep rather than by the state they wait for fails under
// it at once, where on an idle machine it passes nearly always.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

namespace {

struct Start {
    void* (*routine)(void*);
    void* argument;
};

timespec start_delay() {
    constexpr long kDefaultMs = 50;
    const char* given = std::getenv("OSTREL_LATE_START_MS");
    char* end = nullptr;
    long ms = given != nullptr ? std::strtol(given, &end, 10) : kDefaultMs;
    if (given != nullptr && (end == given || *end != '\0' || ms < 0)) ms = kDefaultMs;
    return timespec{ms / 1000, (ms % 1000) * 1'000'000};
}

void* start_late(void* raw) {
    const Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    static const timespec kDelay = start_delay();
    timespec delay = kDelay;
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
    return start.routine(start.argument);
}

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateThread real_create() {
    static const auto real = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
    auto* start = new (std::nothrow) Start{routine, argument};
    if (start == nullptr) return EAGAIN;
    const int failed = real_create()(thread, attributes, start_late, start);
    if (failed != 0) delete start;
    return failed;
}
