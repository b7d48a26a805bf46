// A server's replies as libmongoc reads them on the roads the driver takes:
// a real mongoc_client_t connects (the handshake's hello, the topology's
// reading of it) and runs one operation (a ping, a find read to its end with
// getMore, an insert, an update, a replace, a delete, listDatabases,
// listCollections, a console command), over a stream that serves the input
// as the server's replies. Every reply passes the driver's own reply check
// (CheckedReplies, as the driver's stream reads them) before libmongoc sees
// a byte, and every document the operation answers is read into JSON as the
// driver reads it. Nothing of it may end the process: no assertion of
// libbson or libmongoc, no sanitizer report.
//
// The input: one byte that picks the operation, then the replies laid end to
// end, each as long as its header says (the last one cut where the input
// ends). Each reply answers the next request the client writes, whose id it
// is given, so the replies reach what libmongoc does with them rather than
// its test of the id. Once the replies run out the connection is reset.
#include <mongoc/mongoc.h>
#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/mongo/checked_replies.hpp"
#include "db/mongo/values.hpp"
#include "db/mongo/wire_check.hpp"

namespace mongo = ostrel_lib::db::mongo;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t read_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The server's side of every connection the client opens: the replies in
// order, and the id of the last request each answers.
struct Server {
    std::vector<Bytes> replies;
    std::size_t next = 0;
    std::uint32_t last_request = 0;
    Bytes requests;  // what was written of the request under way

    void wrote(const mongoc_iovec_t* iov, std::size_t count) {
        for (std::size_t at = 0; at < count; ++at) {
            const auto* bytes = static_cast<const std::uint8_t*>(iov[at].iov_base);
            requests.insert(requests.end(), bytes, bytes + iov[at].iov_len);
        }
        while (requests.size() >= 8) {
            const std::uint32_t length = read_u32(requests.data());
            last_request = read_u32(requests.data() + 4);
            if (length < 8 || requests.size() < length) break;
            requests.erase(requests.begin(), requests.begin() + length);
        }
    }
    // The next reply, answering the last request; none once they ran out.
    bool take(Bytes& reply) {
        if (next == replies.size()) return false;
        reply = replies[next++];
        if (reply.size() >= 12)
            for (int byte = 0; byte < 4; ++byte)
                reply[8 + byte] = static_cast<std::uint8_t>(last_request >> (8 * byte));
        return true;
    }
};

// The socket of one connection: it takes whatever is written and reads the
// server's replies, one after the other, then fails as a reset socket does.
struct Socket {
    mongoc_stream_t vtable;  // first: libmongoc sees this as a mongoc_stream_t
    Server* server = nullptr;
    Bytes reply;
    std::size_t read = 0;
    bool reset = false;
};

Socket& socket_of(mongoc_stream_t* stream) { return *reinterpret_cast<Socket*>(stream); }

void destroy_socket(mongoc_stream_t* stream) { delete &socket_of(stream); }
int close_socket(mongoc_stream_t*) { return 0; }
int flush_socket(mongoc_stream_t*) { return 0; }
ssize_t write_socket(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, int32_t) {
    Socket& self = socket_of(stream);
    if (self.reset) {
        errno = ECONNRESET;
        return -1;
    }
    self.server->wrote(iov, count);
    ssize_t total = 0;
    for (std::size_t at = 0; at < count; ++at) total += static_cast<ssize_t>(iov[at].iov_len);
    return total;
}
ssize_t read_socket(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, size_t, int32_t) {
    Socket& self = socket_of(stream);
    if (self.read == self.reply.size()) {
        self.read = 0;
        if (self.reset || !self.server->take(self.reply)) {
            self.reset = true;
            errno = ECONNRESET;
            return -1;
        }
    }
    ssize_t total = 0;
    for (std::size_t at = 0; at < count && self.read < self.reply.size(); ++at) {
        const std::size_t length = std::min(iov[at].iov_len, self.reply.size() - self.read);
        std::memcpy(iov[at].iov_base, self.reply.data() + self.read, length);
        self.read += length;
        total += static_cast<ssize_t>(length);
    }
    return total;
}
int set_socket_option(mongoc_stream_t*, int, int, void*, mongoc_socklen_t) { return 0; }
bool socket_closed(mongoc_stream_t* stream) { return socket_of(stream).reset; }
bool socket_timed_out(mongoc_stream_t*) { return false; }
bool socket_should_retry(mongoc_stream_t*) { return false; }
// Always ready: a reply is there to read, or the reset is.
ssize_t poll_sockets(mongoc_stream_poll_t* streams, size_t count, int32_t) {
    for (std::size_t at = 0; at < count; ++at) streams[at].revents = streams[at].events & (POLLIN | POLLOUT);
    return static_cast<ssize_t>(count);
}

// The driver's stream over the socket: replies read whole and checked.
struct Checked {
    mongoc_stream_t vtable;  // first, as above
    mongoc_stream_t* inner = nullptr;
    mongo::CheckedReplies replies;
};

Checked& checked(mongoc_stream_t* stream) { return *reinterpret_cast<Checked*>(stream); }
mongoc_stream_t* inner(mongoc_stream_t* stream) { return checked(stream).inner; }

void destroy_checked(mongoc_stream_t* stream) {
    mongoc_stream_destroy(inner(stream));
    delete &checked(stream);
}
void fail_checked(mongoc_stream_t* stream) { destroy_checked(stream); }
int close_checked(mongoc_stream_t* stream) { return mongoc_stream_close(inner(stream)); }
int flush_checked(mongoc_stream_t* stream) { return mongoc_stream_flush(inner(stream)); }
ssize_t write_checked(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, int32_t timeout_msec) {
    return checked(stream).replies.writev(inner(stream), iov, count, timeout_msec);
}
ssize_t read_checked(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, size_t min_bytes,
                     int32_t timeout_msec) {
    return checked(stream).replies.readv(inner(stream), iov, count, min_bytes, timeout_msec);
}
int set_checked_option(mongoc_stream_t* stream, int level, int name, void* value, mongoc_socklen_t length) {
    return mongoc_stream_setsockopt(inner(stream), level, name, value, length);
}
bool checked_closed(mongoc_stream_t* stream) { return checked(stream).replies.closed(inner(stream)); }
bool checked_timed_out(mongoc_stream_t* stream) { return mongoc_stream_timed_out(inner(stream)); }
bool checked_should_retry(mongoc_stream_t* stream) { return checked(stream).replies.retry(inner(stream)); }

mongoc_stream_t* open_stream(const mongoc_uri_t*, const mongoc_host_list_t*, void* user_data, bson_error_t*) {
    auto* socket = new Socket{};
    socket->vtable.type = 0x4655;
    socket->vtable.destroy = destroy_socket;
    socket->vtable.failed = destroy_socket;
    socket->vtable.close = close_socket;
    socket->vtable.flush = flush_socket;
    socket->vtable.writev = write_socket;
    socket->vtable.readv = read_socket;
    socket->vtable.setsockopt = set_socket_option;
    socket->vtable.check_closed = socket_closed;
    socket->vtable.poll = poll_sockets;
    socket->vtable.timed_out = socket_timed_out;
    socket->vtable.should_retry = socket_should_retry;
    socket->server = static_cast<Server*>(user_data);
    auto* stream = new Checked{};
    stream->vtable.type = 0x4656;
    stream->vtable.destroy = destroy_checked;
    stream->vtable.failed = fail_checked;
    stream->vtable.close = close_checked;
    stream->vtable.flush = flush_checked;
    stream->vtable.writev = write_checked;
    stream->vtable.readv = read_checked;
    stream->vtable.setsockopt = set_checked_option;
    stream->vtable.get_base_stream = inner;
    stream->vtable.check_closed = checked_closed;
    stream->vtable.timed_out = checked_timed_out;
    stream->vtable.should_retry = checked_should_retry;
    stream->inner = &socket->vtable;
    return &stream->vtable;
}

// Every document read as the driver reads it for the grid and the console.
void read_document(const bson_t* doc) { (void)mongo::mongo_doc_to_object(doc); }

void read_cursor(mongoc_cursor_t* cursor) {
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor, &doc)) read_document(doc);
    bson_error_t error;
    const bson_t* reply = nullptr;
    if (mongoc_cursor_error_document(cursor, &error, &reply) && reply != nullptr) read_document(reply);
    mongoc_cursor_destroy(cursor);
}

// A write's reply, which the driver reads for its counts.
void read_reply(bson_t* reply) {
    read_document(reply);
    bson_destroy(reply);
}

bson_t* json(const char* text) { return bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text), -1, nullptr); }

enum Road : std::uint8_t { Ping, Find, Insert, Update, Replace, Delete, Databases, Collections, Console, Roads };

void run(mongoc_client_t* client, Road road) {
    mongoc_collection_t* collection = mongoc_client_get_collection(client, "db", "c");
    bson_t* filter = json(R"({"_id": 1})");
    bson_error_t error;
    bson_t reply;
    switch (road) {
        case Ping: {
            bson_t* ping = json(R"({"ping": 1})");
            mongoc_client_command_simple(client, "admin", ping, nullptr, &reply, &error);
            read_reply(&reply);
            bson_destroy(ping);
            break;
        }
        case Find: {
            bson_t* options = json(R"({"limit": 100, "batchSize": 2})");
            read_cursor(mongoc_collection_find_with_opts(collection, filter, options, nullptr));
            bson_destroy(options);
            break;
        }
        case Insert: {
            bson_t* doc = json(R"({"v": 1})");
            mongoc_collection_insert_one(collection, doc, nullptr, &reply, &error);
            read_reply(&reply);
            bson_destroy(doc);
            break;
        }
        case Update: {
            bson_t* update = json(R"({"$set": {"v": 2}})");
            mongoc_collection_update_one(collection, filter, update, nullptr, &reply, &error);
            read_reply(&reply);
            bson_destroy(update);
            break;
        }
        case Replace: {
            bson_t* doc = json(R"({"v": 3})");
            mongoc_collection_replace_one(collection, filter, doc, nullptr, &reply, &error);
            read_reply(&reply);
            bson_destroy(doc);
            break;
        }
        case Delete:
            mongoc_collection_delete_one(collection, filter, nullptr, &reply, &error);
            read_reply(&reply);
            break;
        case Databases: bson_strfreev(mongoc_client_get_database_names_with_opts(client, nullptr, &error)); break;
        case Collections: {
            // As the driver lists them: the names-only listing, its cursor read to its end.
            mongoc_database_t* database = mongoc_client_get_database(client, "db");
            bson_t* options = json(R"({"nameOnly": true})");
            read_cursor(mongoc_database_find_collections_with_opts(database, options));
            bson_destroy(options);
            mongoc_database_destroy(database);
            break;
        }
        case Console:
        case Roads: {
            bson_t* command = json(R"({"insert": "c", "documents": [{"v": 1}]})");
            mongoc_client_command_simple(client, "db", command, nullptr, &reply, &error);
            read_reply(&reply);
            bson_destroy(command);
            break;
        }
    }
    bson_destroy(filter);
    mongoc_collection_destroy(collection);
}

// The replies laid end to end, each as long as its header says.
std::vector<Bytes> replies_in(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> replies;
    for (std::size_t at = 0; at < size;) {
        std::size_t length = size - at;
        if (length >= 4) length = std::min<std::size_t>(std::max<std::uint32_t>(read_u32(data + at), 4), length);
        replies.emplace_back(data + at, data + at + length);
        at += length;
    }
    return replies;
}

mongoc_uri_t* uri() {
    static mongoc_uri_t* made = [] {
        mongoc_init();
        // Without a word from libmongoc for every refused reply.
        mongoc_log_set_handler(nullptr, nullptr);
        return mongoc_uri_new("mongodb://fuzz.invalid:27017/?appname=Ostrel&retryReads=false&retryWrites=false"
                              "&serverSelectionTryOnce=true&connectTimeoutMS=1000&socketTimeoutMS=1000");
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Server server;
    server.replies = replies_in(data + 1, size - 1);
    mongoc_client_t* client = mongoc_client_new_from_uri(uri());
    mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
    mongoc_client_set_stream_initiator(client, open_stream, &server);
    run(client, static_cast<Road>(data[0] % Roads));
    mongoc_client_destroy(client);
    return 0;
}
