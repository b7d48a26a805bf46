// The registry of running free queries and commands, and how closing a
// connection ends each one: the thread's current command is known only here.
#include "db/free_queries/free_queries.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace ostrel_lib::db::free_queries {
namespace {

thread_local Command* current_command = nullptr;

}  // namespace

void FreeQueries::end_all() {
    // Under the lock, so no wait ends (and frees what its `end` touches) meanwhile.
    std::lock_guard guard(mutex_);
    closed_ = true;
    // Every one is marked before any is woken: an `end` that cuts short
    // other waits besides its own leaves none of them answering success.
    std::vector<Running*> ending;
    for (Running* running : running_)
        if (!running->ended_.exchange(true, std::memory_order_acq_rel)) ending.push_back(running);
    for (Running* running : ending) running->end();
}

// ---- Running ------------------------------------------------------------------

Running::Running(FreeQueries& owner, const char* refusal) : owner_(owner) {
    std::lock_guard guard(owner.mutex_);
    if (owner.closed_) throw AppError::database(refusal);
    owner.running_.insert(this);
}

Running::~Running() {
    std::lock_guard guard(owner_.mutex_);
    owner_.running_.erase(this);
}

void Running::end() {
    for (const auto* end : ends_)
        if (*end) (*end)();
}

Running::Registered::Registered(Running& running, std::function<void()> end) : running_(running), end_(std::move(end)) {
    std::lock_guard guard(running.owner_.mutex_);
    if (running.ended()) return;
    running.ends_.push_back(&end_);
    kept_ = true;
}

Running::Registered::~Registered() {
    if (!kept_) return;
    std::lock_guard guard(running_.owner_.mutex_);
    std::erase(running_.ends_, &end_);
}

// ---- FreeQuery ----------------------------------------------------------------

FreeQuery::FreeQuery(FreeQueries& owner) : Running(owner, kConnectionClosedText) {}

void FreeQuery::refuse_if_ended() const {
    if (ended()) throw AppError::database(kConnectionClosedText);
}

// ---- Command ------------------------------------------------------------------

Command::Command(FreeQueries& owner, CommandKind kind)
    : Running(owner, kind == CommandKind::Edit ? kClosedBeforeWriteText : kConnectionClosedText),
      kind_(kind),
      outer_(current_command) {
    current_command = this;
}

Command::~Command() { current_command = outer_; }

Command* Command::current() { return current_command; }

void Command::fail_closed() const {
    if (kind_ == CommandKind::Read) throw AppError::database(kConnectionClosedText);
    throw AppError::database(sent_.load() ? kClosedAfterWriteText : kClosedBeforeWriteText);
}

// ---- CommandWait --------------------------------------------------------------

CommandWait::CommandWait(std::function<void()> end, Sends sends) : command_(Command::current()) {
    if (command_ == nullptr) return;
    end_ = std::move(end);
    {
        std::lock_guard guard(command_->owner_.mutex_);
        if (!command_->ended()) {
            command_->ends_.push_back(&end_);
            if (sends == Sends::Requests) command_->sent_.store(true);
            kept_ = true;
        }
    }
    // Already ended: the wait that follows must not begin.
    if (!kept_ && end_) end_();
}

CommandWait::~CommandWait() {
    if (!kept_) return;
    std::lock_guard guard(command_->owner_.mutex_);
    std::erase(command_->ends_, &end_);
}

std::function<void()> shut_down_socket(int fd) {
    return [fd] {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    };
}

}  // namespace ostrel_lib::db::free_queries
