#pragma once
// The free queries of one open connection that are running now, so that
// closing the connection ends them. A free query has no time limit (a
// blocking pop, a subscription, a long sleep): without this it would hold
// its server session and its worker for as long as the server lets it.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "error.hpp"

namespace ostrel_lib::db {

// What a free query ended by its connection's close answers.
inline constexpr const char* kConnectionClosedText = "the connection was closed while the query was running";

class FreeQueries {
public:
    // One free query while it runs. `end` makes its wait return (shuts its
    // socket down, wakes its loop); it is called at most once, from another
    // thread, and never after the Running is gone.
    class Running {
    public:
        // Throws AppError::database(kConnectionClosedText) once the connection is closed.
        Running(FreeQueries& group, std::function<void()> end);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        // True once the close ended it.
        bool ended() const;

    private:
        FreeQueries& group_;
        std::uint64_t number_;
    };

    // Ends every running free query and refuses every later one.
    void end_all();

    // Runs `work`, a free query waiting on `end`'s target, so that end_all
    // ends it: whatever failure that caused reads kConnectionClosedText.
    template <class Work>
    decltype(auto) run(std::function<void()> end, Work&& work) {
        const Running running(*this, std::move(end));
        try {
            return work();
        } catch (...) {
            if (running.ended()) throw AppError::database(kConnectionClosedText);
            throw;
        }
    }

private:
    struct Entry {
        std::function<void()> end;
        bool ended = false;
    };
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> running_;
    std::uint64_t next_ = 0;
    bool closed_ = false;
};

// An `end` for a query that waits on a socket: shuts it down both ways.
std::function<void()> shut_down_socket(int fd);

}  // namespace ostrel_lib::db
