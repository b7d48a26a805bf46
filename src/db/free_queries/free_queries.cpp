// The registry of running free queries and commands, and how closing a
// connection ends each one: the thread's current command is known only here.
#include "db/free_queries/free_queries.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace ostrel_lib::db::free_queries {
namespace {

thread_local Running* current_running = nullptr;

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

Running* Running::current() { return current_running; }

Running::OnThread::OnThread(Running& running) : outer_(current_running) { current_running = &running; }

Running::OnThread::~OnThread() { current_running = outer_; }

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
    if (ended()) fail_closed();
}

AppError FreeQuery::closed_error() const { return AppError::database(kConnectionClosedText); }

// ---- Command ------------------------------------------------------------------

Command::Command(FreeQueries& owner, CommandKind kind)
    : Running(owner, kind == CommandKind::Edit ? kClosedBeforeWriteText : kConnectionClosedText),
      kind_(kind),
      on_thread_(*this) {}

AppError Command::closed_error() const {
    if (kind_ == CommandKind::Read) return AppError::database(kConnectionClosedText);
    return AppError::database(sent_.load() ? kClosedAfterWriteText : kClosedBeforeWriteText);
}

void Command::sending(Sends sends) {
    if (sends == Sends::Requests) sent_.store(true);
}

void Command::fail_lost(const AppError& failure) const {
    if (kind_ == CommandKind::Read) throw failure;
    const std::string_view note = sent_.load() ? kStoreNotKnownNote : kNothingWrittenNote;
    // An exchange inside another has said it already.
    const std::string& message = failure.message();
    if (message.ends_with(kStoreNotKnownNote) || message.ends_with(kNothingWrittenNote)) throw failure;
    throw AppError(failure.kind(), message + std::string(note));
}

void request_may_store() {
    if (auto* command = dynamic_cast<Command*>(Command::current())) command->sent_.store(true);
}

void fail_connection_lost(const AppError& failure) {
    if (const auto* command = dynamic_cast<const Command*>(Command::current())) command->fail_lost(failure);
    throw failure;
}

// ---- CommandWait --------------------------------------------------------------

CommandWait::CommandWait(std::function<void()> end, Sends sends) : running_(Running::current()) {
    if (running_ != nullptr && !running_->takes_waits()) running_ = nullptr;
    if (running_ == nullptr) return;
    end_ = std::move(end);
    {
        std::lock_guard guard(running_->owner_.mutex_);
        if (!running_->ended()) {
            running_->ends_.push_back(&end_);
            running_->sending(sends);
            kept_ = true;
        }
    }
    // Already ended: the wait that follows must not begin.
    if (!kept_ && end_) end_();
}

CommandWait::~CommandWait() {
    if (!kept_) return;
    std::lock_guard guard(running_->owner_.mutex_);
    std::erase(running_->ends_, &end_);
}

std::function<void()> shut_down_socket(int fd) {
    return [fd] {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    };
}

}  // namespace ostrel_lib::db::free_queries
