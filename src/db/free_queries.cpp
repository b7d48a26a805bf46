/*
 * Keeps a group of running queries that can all be ended at once. A Running enters its end
 * function when built and removes it when destroyed; end_all closes the group, marks each entry
 * and calls its function. One mutex guards it all.
 */
#include "db/free_queries.hpp"

#include <sys/socket.h>

namespace ostrel_lib::db {

FreeQueries::Running::Running(FreeQueries& group, std::function<void()> end) : group_(group) {
    std::lock_guard guard(group.mutex_);
    // Checked under the same lock end_all takes, so a query is either entered in time to be ended
    // or refused.
    if (group.closed_) throw AppError::database(kConnectionClosedText);
    number_ = group.next_++;
    group.running_.emplace(number_, Entry{std::move(end)});
}

FreeQueries::Running::~Running() {
    std::lock_guard guard(group_.mutex_);
    group_.running_.erase(number_);
}

bool FreeQueries::Running::ended() const {
    std::lock_guard guard(group_.mutex_);
    return group_.running_.at(number_).ended;
}

void FreeQueries::end_all() {
    // Under the lock, so no query leaves (and frees what its end touches) meanwhile.
    std::lock_guard guard(mutex_);
    closed_ = true;
    for (auto& item : running_) {
        Entry& entry = item.second;
        if (entry.ended) continue;
        // Marked before the call and skipped next time, so a second end_all does not run it again.
        entry.ended = true;
        if (entry.end) entry.end();
    }
}

std::function<void()> shut_down_socket(int fd) {
    return [fd] {
        // shutdown wakes a thread blocked on the socket but leaves the descriptor open, so closing
        // it stays with its owner.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    };
}

}  // namespace ostrel_lib::db
