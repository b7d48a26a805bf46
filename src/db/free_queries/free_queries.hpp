#pragma once
// The one owner of what runs on an open connection, and of its end when the
// connection is closed (disconnect, or a connect that puts a new driver in
// its place). A free query has no time limit (a blocking pop, a
// subscription, a long sleep, a recursion without end): it holds a worker, a
// server session and, where the driver has a pool, a pooled connection for as
// long as the server lets it. Each one holds a seat among the process's free
// queries and, where the driver has a pool, the pool's free-query share, so
// the commands that end by themselves always find a worker and a connection.
// Every other command (a page, the tree, an edit, a ping) runs as a Command:
// its waits end at its own limits, or at once when the connection is closed.
// Every driver's `execute_query` runs as a FreeQuery, and supplies only how
// its own wait is ended (its socket shut down, its loop woken, its statement
// interrupted); the other commands' waits register what ends them through
// CommandWait, where the drivers wait on their servers.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <type_traits>
#include <vector>

#include "error.hpp"
#include "runtime.hpp"

namespace ostrel_lib::db::free_queries {

// What a query or command ended by its connection's close answers.
inline constexpr const char* kConnectionClosedText = "the connection was closed while the query was running";
// What an edit ended by the close answers: before the request that may store
// its change went out, and once it had (the server may have stored the change
// before the close).
inline constexpr const char* kClosedBeforeWriteText =
    "the connection was closed while the query was running; nothing was written";
inline constexpr const char* kClosedAfterWriteText =
    "the connection was closed while the query was running; whether the change was stored is not known";
// What an edit whose connection was lost under it (its link broke, the
// server's answer was cut, the statement limit cut it) adds to the client's
// words, in the same two cases: a user who retries a change that was stored
// would store it twice.
inline constexpr const char* kNothingWrittenNote = "; nothing was written";
inline constexpr const char* kStoreNotKnownNote = "; whether the change was stored is not known";

class Running;

// What a wait sends: the command's requests; nothing of them (taking a pooled
// connection, opening one, checking an idle one); or requests of a driver
// that marks itself the one that may store an edit's change
// (request_may_store), as the SQL drivers do, whose edits commit only at the
// end of a transaction.
enum class Sends { Requests, Nothing, MarkedRequests };

// What runs on one open connection (one driver).
class FreeQueries {
public:
    // Ends every running free query and command, and refuses every later one.
    void end_all();

private:
    friend class Running;
    friend class CommandWait;
    std::mutex mutex_;
    std::set<Running*> running_;
    bool closed_ = false;
};

// One free query or command of a connection, from its start to its answer.
class Running {
public:
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    // True once the connection's close ended it; it stays true. Cheap enough
    // to ask between statements and from a library's progress callback.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // Throws what its end by the close answers.
    [[noreturn]] void fail_closed() const { throw closed_error(); }

protected:
    // Throws `refusal` (a database error) once the connection is closed.
    Running(FreeQueries& owner, const char* refusal);
    virtual ~Running();

    // What ends the current wait, for as long as it is registered (under
    // the owner's lock); the close calls each at most once.
    class Registered {
    public:
        // False when the close had already ended it: `end` is not kept.
        Registered(Running& running, std::function<void()> end);
        ~Registered();
        Registered(const Registered&) = delete;
        Registered& operator=(const Registered&) = delete;
        bool kept() const { return kept_; }

    private:
        Running& running_;
        std::function<void()> end_;
        bool kept_ = false;
    };

    // The one this thread's waits (CommandWait) belong to; none outside a
    // command or a free query's steps.
    static Running* current();
    // Makes `running` the thread's current one for as long as it lives.
    class OnThread {
    public:
        explicit OnThread(Running& running);
        ~OnThread();
        OnThread(const OnThread&) = delete;
        OnThread& operator=(const OnThread&) = delete;

    private:
        Running* outer_;
    };

    virtual AppError closed_error() const = 0;
    // Whether a wait of this thread registers with it now.
    virtual bool takes_waits() const { return true; }
    // A wait that sends `sends` was registered.
    virtual void sending(Sends) {}

    FreeQueries& owner_;

private:
    friend class FreeQueries;
    friend class CommandWait;
    // Called by FreeQueries::end_all under its lock.
    void end();

    std::atomic<bool> ended_{false};
    std::vector<const std::function<void()>*> ends_;  // under owner_.mutex_
};

// One free query, from the start of `execute_query` to its answer. Whatever
// road it leaves by, its seat and its share of the pool are given back.
class FreeQuery : public Running {
public:
    // Takes a seat among the process's free queries: throws
    // AppError::database(runtime::kTooManyFreeQueriesText) when none is
    // left, and AppError::database(kConnectionClosedText) once the
    // connection is closed. A pooled driver takes its connection with
    // pool::PoolCore::acquire_for_free_query, under Steps; an `end` is only
    // registered during `wait`, so none reaches the connection once it is
    // given back and lent to another operation.
    explicit FreeQuery(FreeQueries& owner);

    // Throws AppError::database(kConnectionClosedText) once ended.
    void refuse_if_ended() const;

    // Runs `work`, which waits on what `end` ends: the connection's close
    // calls `end` (at most once, from another thread, and never after this
    // returns). Once the query is ended, whatever `work` answered or threw,
    // the answer is kConnectionClosedText: a statement that went on after the
    // close must not report success on a closed connection.
    template <class Work>
    decltype(auto) wait(std::function<void()> end, Work&& work) {
        const Registered ender(*this, std::move(end));
        const InWait in_wait(*this);
        refuse_if_ended();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                refuse_if_ended();
            } else {
                decltype(auto) answer = work();
                refuse_if_ended();
                return answer;
            }
        } catch (...) {
            refuse_if_ended();
            throw;
        }
    }

    // The query's steps around its wait, on the thread that runs them, for
    // as long as this lives: taking the pooled connection (waiting for one,
    // checking an idle one, opening one) and giving it back (the session's
    // reset). Their waits register what ends them, as a command's do, so
    // the connection's close ends them too. Declared before the lease, so
    // the lease goes back while it lives.
    class Steps {
    public:
        explicit Steps(FreeQuery& query) : on_thread_(query) {}

    private:
        OnThread on_thread_;
    };

private:
    // Inside `wait`, the query's own `end` ends what it waits on.
    class InWait {
    public:
        explicit InWait(FreeQuery& query) : query_(query) { query_.in_wait_ = true; }
        ~InWait() { query_.in_wait_ = false; }
        InWait(const InWait&) = delete;
        InWait& operator=(const InWait&) = delete;

    private:
        FreeQuery& query_;
    };
    AppError closed_error() const override;
    bool takes_waits() const override { return !in_wait_.load(std::memory_order_relaxed); }

    const runtime::FreeQuerySeat seat_;
    std::atomic<bool> in_wait_{false};
};

// What a command does to the connection's data, which decides what its end
// by the close says.
enum class CommandKind { Read, Edit };

void request_may_store();
[[noreturn]] void fail_connection_lost(const AppError& failure);

// Every command of a connection but a free query, on the thread that runs
// it: its waits (CommandWait, where the drivers wait on their servers) find
// it there, so the close ends whichever is under way.
class Command : public Running {
public:
    // Throws the closed error (for an edit, that nothing was written) once
    // the connection is closed.
    Command(FreeQueries& owner, CommandKind kind);

private:
    // The closed text: kConnectionClosedText, or for an edit whether
    // anything of it may have reached the server.
    AppError closed_error() const override;
    friend void request_may_store();
    friend void fail_connection_lost(const AppError& failure);
    void sending(Sends sends) override;
    // `failure` with the edit's note: whether its change may have been stored.
    [[noreturn]] void fail_lost(const AppError& failure) const;

    CommandKind kind_;
    std::atomic<bool> sent_{false};  // a request that may store an edit went out
    OnThread on_thread_;
};

// For a driver whose waits send Sends::MarkedRequests: the current edit's
// next request may store its change (a statement that commits on its own, a
// COMMIT, or a statement on a table that may keep no transaction). From then
// on its close, or the loss of its connection, leaves whether the change was
// stored not known; before, nothing of it was written. Nothing outside a
// command.
void request_may_store();

// Throws `failure`, of an exchange whose connection was lost, with the
// current edit's note (kNothingWrittenNote or kStoreNotKnownNote); any
// other command's failure, or one outside a command, goes on as it is.
[[noreturn]] void fail_connection_lost(const AppError& failure);

// One wait of the current command (none: nothing is registered). The close
// calls `end` from another thread, at most once and never after this is
// destroyed; when the command was ended already, `end` runs at once, so the
// wait that follows fails at once.
class CommandWait {
public:
    CommandWait(std::function<void()> end, Sends sends);
    ~CommandWait();
    CommandWait(const CommandWait&) = delete;
    CommandWait& operator=(const CommandWait&) = delete;

    // True once the close ended the command.
    bool ended() const { return running_ != nullptr && running_->ended(); }
    // Throws the command's closed error.
    [[noreturn]] void fail_closed() const { running_->fail_closed(); }

private:
    Running* running_;
    std::function<void()> end_;
    bool kept_ = false;
};

// An `end` for a query that waits on a socket: shuts it down both ways.
std::function<void()> shut_down_socket(int fd);

}  // namespace ostrel_lib::db::free_queries
