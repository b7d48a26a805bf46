#pragma once
// The libmongoc side of the MongoDB driver: its clients (a single mongoc
// client is not safe across threads), a client borrowed for one operation,
// and the client's errors as AppError.
#include <mongoc/mongoc.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/free_queries/free_queries.hpp"
#include "db/mongo/endable_clients.hpp"
#include "db/mongo/values.hpp"
#include "db/types/records.hpp"

namespace ostrel_lib::db::mongo {

// How long the driver waits on the server. A connection string that sets one
// of these options itself keeps its own value.
struct Limits {
    // Opening a connection: TCP and the handshake (connectTimeoutMS).
    std::chrono::milliseconds connect_timeout{7'000};
    // Finding a server that answers before an operation starts
    // (serverSelectionTimeoutMS).
    std::chrono::milliseconds server_selection_timeout{15'000};
    // Every wait for a reply, for all but free queries (socketTimeoutMS): a
    // server that stops answering fails the operation with the SQL pools'
    // kStatementTimeoutText, and the connection is dropped rather than lent
    // again. Reads and writes are not retried (retryReads, retryWrites): a
    // retry after the time-out waited for a new server selection as well,
    // past 60 s, and ended with the selection's text.
    std::chrono::milliseconds operation_timeout{44'000};
    // Free queries run as long as the server runs them.
    std::chrono::milliseconds free_query_timeout{std::numeric_limits<std::int32_t>::max()};
};

// Texts a connection string's error may echo and the user must not see.
struct Secrets {
    std::vector<std::string> texts;
    // `text` with the password of every URL in it, and every secret standing
    // as a word of its own, replaced by "****"; other words keep their letters.
    std::string redact(std::string text) const;
};
// The password of `url` (as written and percent-decoded) and `config`'s.
Secrets secrets_of(const std::string& url, const types::ConnectionConfig& config);

// Where a pool's clients come from: libmongoc's own pool, or clients of
// their own whose waits another thread can end (EndableClients): for the
// free queries, which wait as long as the server takes and are refused a
// connection that could not be ended, and for the other commands, which the
// connection's close ends where it can (their own limits end the rest).
enum class Clients { Pooled, Endable, EndableCommands };

class ClientPool {
public:
    // Parses the URL and makes the pool, its sockets bounded by
    // `socket_timeout`; contacts no server. Throws AppError (database) with
    // the client's text, passwords masked.
    ClientPool(const std::string& url, const std::optional<std::string>& default_database, Secrets secrets,
               const Limits& limits, std::chrono::milliseconds socket_timeout, Clients clients = Clients::Pooled);
    ~ClientPool();
    ClientPool(const ClientPool&) = delete;
    ClientPool& operator=(const ClientPool&) = delete;

    // Throws AppError (database) when an endable client cannot be made.
    mongoc_client_t* pop();
    void push(mongoc_client_t* client);
    // For endable clients: what ends the waits of `client` (lent by pop)
    // from another thread. None for pooled ones.
    std::function<void()> ender(mongoc_client_t* client);
    // For endable clients: `client` (lent by pop) is closed when it comes
    // back, not lent again.
    void drop(mongoc_client_t* client);
    // For endable clients: true once `client` refused a connection that its
    // ender could not reach (see EndableClients::refused_unreachable).
    bool refused_unreachable(mongoc_client_t* client) { return endable_ && endable_->refused_unreachable(client); }
    // For endable clients: true when a reply to `client` (lent by pop) was
    // refused as malformed (see EndableClients::took_malformed_reply).
    bool took_malformed_reply(mongoc_client_t* client) { return endable_ && endable_->took_malformed_reply(client); }
    // For endable clients: true when a write command of `client` (lent by
    // pop) went out whole and its answer was not read (see
    // EndableClients::wrote_unanswered).
    bool wrote_unanswered(mongoc_client_t* client) { return endable_ && endable_->wrote_unanswered(client); }
    const Secrets& secrets() const { return secrets_; }
    // How long its sockets wait for a reply (the connection string's own value when it sets one).
    std::chrono::milliseconds socket_timeout() const { return socket_timeout_; }

private:
    std::chrono::milliseconds socket_timeout_;
    mongoc_uri_t* uri_ = nullptr;
    mongoc_client_pool_t* pool_ = nullptr;
    std::unique_ptr<EndableClients> endable_;
    Secrets secrets_;
};

// A client of the pool for the length of one operation. For a command
// (free_queries::Command) the connection's close ends its waits; it is given
// back only once nothing can end them any more.
class Client {
public:
    explicit Client(ClientPool& pool) : pool_(pool), client_(pool.pop()), borrowed_(std::chrono::steady_clock::now()) {
        closing_.emplace(ender(), free_queries::Sends::Requests);
    }
    ~Client() {
        closing_.reset();
        pool_.push(client_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    mongoc_client_t* get() { return client_; }
    // What ends this client's waits from another thread (see ClientPool::ender).
    std::function<void()> ender() { return pool_.ender(client_); }
    // Throws AppError (database) with the client's text, with the connect
    // time-out's text when no server answered in time, with the statement
    // time-out's when a server stopped answering in the middle of the
    // operation, with kUnendableQueryText when an endable client refused
    // the connection it was offered, or with kMalformedReplyText when it
    // refused a reply; each of the last three followed by
    // kStoredNotKnownText when a write command had gone out whole and its
    // answer was not read.
    [[noreturn]] void fail(const bson_error_t& error) const;
    // The library keeps half a KiB of a server's refusal; the reply, when
    // there is one, holds all of its words.
    [[noreturn]] void fail(const bson_error_t& error, const bson_t* reply) const;

private:
    ClientPool& pool_;
    mongoc_client_t* client_;
    std::chrono::steady_clock::time_point borrowed_;
    std::optional<free_queries::CommandWait> closing_;
};

// Owned libmongoc handles.
struct CollectionDeleter {
    void operator()(mongoc_collection_t* collection) const { mongoc_collection_destroy(collection); }
};
struct DatabaseDeleter {
    void operator()(mongoc_database_t* database) const { mongoc_database_destroy(database); }
};
struct CursorDeleter {
    void operator()(mongoc_cursor_t* cursor) const { mongoc_cursor_destroy(cursor); }
};
using CollectionHandle = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
using DatabaseHandle = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;
using CursorHandle = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

// Throws AppError (invalid input) for a name holding a NUL byte.
void check_name(const std::string& name);
CollectionHandle collection_of(Client& client, const std::string& database, const std::string& collection);

// A find with a filter and options, read to its end; each document is handed
// to `on_document`. Throws AppError (database) when the find or a read fails.
template <class Handler>
void read_find(Client& client, mongoc_collection_t* collection, const bson_t* filter, const bson_t* options,
               Handler&& on_document) {
    CursorHandle cursor(mongoc_collection_find_with_opts(collection, filter, options, nullptr));
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) on_document(doc);
    bson_error_t error;
    const bson_t* reply = nullptr;
    if (mongoc_cursor_error_document(cursor.get(), &error, &reply)) client.fail(error, reply);
}

// Copies of the documents a find answers.
std::vector<Document> find_documents(Client& client, mongoc_collection_t* collection, const bson_t* filter,
                                     const bson_t* options);

}  // namespace ostrel_lib::db::mongo
