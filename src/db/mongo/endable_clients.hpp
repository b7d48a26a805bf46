#pragma once
// Clients for the MongoDB free queries, whose waits another thread can end.
// A free query waits for its reply as long as the server takes, and
// libmongoc has no way to cut a wait short from outside: each client here
// is a client of its own (not one of libmongoc's pool, whose connections
// stay out of reach) whose connections are made through a stream that
// records its socket, so that ending the client shuts those sockets down,
// and that checks every reply before libmongoc reads it (checked_replies).
#include <mongoc/mongoc.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel_lib::db::mongo {

// What a free query answers when its connection could not be made one that
// closing the connection ends.
inline constexpr const char* kUnendableQueryText =
    "the query was not run: the socket of its connection cannot be found, so closing the connection could not "
    "end it";

// What an operation answers when a server's reply was malformed: libmongoc
// was never handed it, and the connection it came on was closed.
inline constexpr const char* kMalformedReplyText = "the server's reply was malformed; the connection was closed";

// What a failure adds when a request that changes data had gone out whole and
// its answer was lost (malformed, cut off, never sent): the server may have
// stored the change. The words of free_queries::kClosedAfterWriteText.
inline constexpr const char* kStoredNotKnownText = "; whether the change was stored is not known";

class EndableClients {
public:
    // What a client does with a connection whose socket cannot be found:
    // refuses it (a free query, which nothing else would end), or keeps it
    // (a command, which its own limits end all the same).
    enum class Unendable { Refused, Kept };
    // Clients from `uri`, which must outlive this.
    EndableClients(const mongoc_uri_t* uri, Unendable unendable) : uri_(uri), unendable_(unendable) {}
    ~EndableClients();
    EndableClients(const EndableClients&) = delete;
    EndableClients& operator=(const EndableClients&) = delete;

    // An idle client, or a new one; null with `error` set when none can be made.
    mongoc_client_t* pop(bson_error_t& error);
    // Keeps the client for later, unless it was ended or enough wait idle.
    void push(mongoc_client_t* client);
    // What shuts the sockets of `client` (lent by pop) down, from any thread,
    // while it is lent: its waits end at once, and so does any connection it
    // opens after.
    std::function<void()> ender(mongoc_client_t* client);
    // True once `client` was offered a connection whose socket could not be
    // found (another library layout, an unexpected peer): ending the client
    // would not reach it, so it was refused, and the client's operation
    // failed with kUnendableQueryText.
    bool refused_unreachable(mongoc_client_t* client);
    // True when a reply to `client` (lent by pop) was refused as malformed
    // since it was lent, or since the last call.
    bool took_malformed_reply(mongoc_client_t* client);
    // True when a write command of `client` (lent by pop) went out whole
    // and no reply has been read since: the server may have carried it out.
    bool wrote_unanswered(mongoc_client_t* client);

    // One client and the sockets of its connections (defined beside the streams).
    struct Entry;

private:
    const mongoc_uri_t* uri_;
    Unendable unendable_;
    std::mutex mutex_;
    std::map<mongoc_client_t*, std::shared_ptr<Entry>> clients_;
    std::vector<mongoc_client_t*> idle_;
};

}  // namespace ostrel_lib::db::mongo
