#include "db/free_queries/free_queries.hpp"

#include <sys/socket.h>

#include <vector>

namespace ostrel_lib::db::free_queries {

void FreeQueries::end_all() {
    // Under the lock, so no wait ends (and frees what its `end` touches) meanwhile.
    std::lock_guard guard(mutex_);
    closed_ = true;
    // Every query is marked before any is woken: an `end` that cuts short
    // other waits besides its own leaves none of them answering success.
    std::vector<FreeQuery*> ending;
    for (FreeQuery* query : running_)
        if (!query->ended_.exchange(true, std::memory_order_acq_rel)) ending.push_back(query);
    for (FreeQuery* query : ending) query->end();
}

FreeQuery::FreeQuery(FreeQueries& owner) : owner_(owner) {
    std::lock_guard guard(owner.mutex_);
    if (owner.closed_) throw AppError::database(kConnectionClosedText);
    owner.running_.insert(this);
}

FreeQuery::~FreeQuery() {
    std::lock_guard guard(owner_.mutex_);
    owner_.running_.erase(this);
}

void FreeQuery::refuse_if_ended() const {
    if (ended()) throw AppError::database(kConnectionClosedText);
}

FreeQuery::Ender::Ender(FreeQuery& query, std::function<void()> end) : query_(query) {
    std::lock_guard guard(query.owner_.mutex_);
    query.refuse_if_ended();
    query.end_ = std::move(end);
}

FreeQuery::Ender::~Ender() {
    std::lock_guard guard(query_.owner_.mutex_);
    query_.end_ = nullptr;
}

void FreeQuery::end() {
    if (end_) end_();
}

std::function<void()> shut_down_socket(int fd) {
    return [fd] {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    };
}

}  // namespace ostrel_lib::db::free_queries
