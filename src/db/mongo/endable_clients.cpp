// Free-query clients whose sockets are recorded through a stream of our own,
// so that a disconnect can end a wait libmongoc cannot cut short.
#include "db/mongo/endable_clients.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "db/free_queries/free_queries.hpp"
#include "db/mongo/checked_replies.hpp"
#include "db/pool/pool.hpp"

// libmongoc's own way of opening a connection (TCP or a local socket, TLS
// when the URI asks for it), exported by the library but left out of its
// headers. A client with a stream initiator of its own opens nothing by
// itself, so the one here calls this to connect exactly as a plain client does.
extern "C" mongoc_stream_t* mongoc_client_default_stream_initiator(const mongoc_uri_t* uri,
                                                                   const mongoc_host_list_t* host, void* user_data,
                                                                   bson_error_t* error);

namespace ostrel_lib::db::mongo {

namespace {

// At most this many clients wait idle for the next free query; the others
// are closed when their query ends.
constexpr std::size_t kMaxIdleClients = 4;

}  // namespace

// One client and the sockets of its open connections.
struct EndableClients::Entry {
    mongoc_client_t* client = nullptr;
    Unendable unendable = Unendable::Refused;
    std::mutex mutex;
    std::vector<int> sockets;
    bool ended = false;
    // A connection was offered whose socket could not be found, so ending
    // the client would not reach it: it was refused.
    bool unreachable = false;
    // A reply was malformed since the client was last lent, and its connection closed.
    bool malformed = false;
    // A write command went out whole and no reply has been read since.
    bool write_unanswered = false;

    void add(int fd) {
        if (fd < 0) return;
        std::lock_guard guard(mutex);
        sockets.push_back(fd);
        if (ended) ::shutdown(fd, SHUT_RDWR);
    }
    // Before the socket is closed, so a descriptor number used again is never shut down.
    void forget(int fd) {
        if (fd < 0) return;
        std::lock_guard guard(mutex);
        const auto found = std::find(sockets.begin(), sockets.end(), fd);
        if (found != sockets.end()) sockets.erase(found);
    }
    void end() {
        std::lock_guard guard(mutex);
        ended = true;
        for (const int fd : sockets) ::shutdown(fd, SHUT_RDWR);
    }
    bool was_ended() {
        std::lock_guard guard(mutex);
        return ended;
    }
    void refuse_unreachable() {
        std::lock_guard guard(mutex);
        unreachable = true;
    }
    bool refused_unreachable() {
        std::lock_guard guard(mutex);
        return unreachable;
    }
    void refuse_malformed() {
        std::lock_guard guard(mutex);
        malformed = true;
    }
    // True once since the last call.
    bool took_malformed() {
        std::lock_guard guard(mutex);
        return std::exchange(malformed, false);
    }
    void note_write_unanswered(bool unanswered) {
        std::lock_guard guard(mutex);
        write_unanswered = unanswered;
    }
    bool wrote_unanswered() {
        std::lock_guard guard(mutex);
        return write_unanswered;
    }
};

namespace {

using Entry = EndableClients::Entry;

// libmongoc's plain socket stream; its own streams are numbered from 1, ours is apart.
constexpr int kSocketStreamType = 1;
constexpr int kRecordedStreamType = 0x4f53;

// libmongoc's stream around the stream it opened, passing every call on but
// the reads, which hand on only replies that were checked, and that tells
// its client when its socket closes. The socket is -1 when it could not be
// found.
struct RecordedStream {
    mongoc_stream_t vtable;  // first: libmongoc sees this as a mongoc_stream_t
    mongoc_stream_t* inner = nullptr;
    Entry* owner = nullptr;
    int fd = -1;
    CheckedReplies replies;
};

RecordedStream& recorded(mongoc_stream_t* stream) { return *reinterpret_cast<RecordedStream*>(stream); }
mongoc_stream_t* inner(mongoc_stream_t* stream) { return recorded(stream).inner; }

void destroy_stream(mongoc_stream_t* stream) {
    RecordedStream* self = &recorded(stream);
    self->owner->forget(self->fd);
    mongoc_stream_destroy(self->inner);
    delete self;
}

void fail_stream(mongoc_stream_t* stream) {
    RecordedStream* self = &recorded(stream);
    self->owner->forget(self->fd);
    mongoc_stream_failed(self->inner);
    delete self;
}

int close_stream(mongoc_stream_t* stream) { return mongoc_stream_close(inner(stream)); }
int flush_stream(mongoc_stream_t* stream) { return mongoc_stream_flush(inner(stream)); }
ssize_t write_stream(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, int32_t timeout_msec) {
    RecordedStream& self = recorded(stream);
    const ssize_t wrote = self.replies.writev(self.inner, iov, count, timeout_msec);
    if (self.replies.write_unanswered()) self.owner->note_write_unanswered(true);
    return wrote;
}
ssize_t read_stream(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, size_t min_bytes,
                    int32_t timeout_msec) {
    RecordedStream& self = recorded(stream);
    const bool was_refused = self.replies.refused();
    const bool was_unanswered = self.replies.write_unanswered();
    const ssize_t got = self.replies.readv(self.inner, iov, count, min_bytes, timeout_msec);
    if (self.replies.refused() && !was_refused) {
        // The server's side learns at once that the connection is over;
        // libmongoc closes the socket itself when it drops the stream.
        self.owner->refuse_malformed();
        if (self.fd >= 0) ::shutdown(self.fd, SHUT_RDWR);
    }
    if (was_unanswered && !self.replies.write_unanswered()) self.owner->note_write_unanswered(false);
    return got;
}
int set_stream_option(mongoc_stream_t* stream, int level, int name, void* value, mongoc_socklen_t length) {
    return mongoc_stream_setsockopt(inner(stream), level, name, value, length);
}
bool stream_closed(mongoc_stream_t* stream) { return recorded(stream).replies.closed(inner(stream)); }
bool stream_timed_out(mongoc_stream_t* stream) { return mongoc_stream_timed_out(inner(stream)); }
bool stream_should_retry(mongoc_stream_t* stream) { return recorded(stream).replies.retry(inner(stream)); }

bool same_address(const sockaddr_storage& a, socklen_t a_length, const sockaddr_storage& b, socklen_t b_length) {
    return a_length == b_length && std::memcmp(&a, &b, a_length) == 0;
}

// The port of an IP peer, and its address when the host is written as one.
// A host name is not looked up again: the library connected to one of its
// answers, and a name whose answers rotate (a load balancer's) would give
// others to a second lookup.
bool same_endpoint(const sockaddr_storage& peer, const mongoc_host_list_t& host) {
    if (peer.ss_family == AF_INET) {
        const auto& address = reinterpret_cast<const sockaddr_in&>(peer);
        in_addr named{};
        if (::inet_pton(AF_INET, host.host, &named) == 1 && named.s_addr != address.sin_addr.s_addr) return false;
        return ntohs(address.sin_port) == host.port;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6&>(peer);
        in6_addr named{};
        if (::inet_pton(AF_INET6, host.host, &named) == 1 && std::memcmp(&named, &address.sin6_addr, sizeof named) != 0)
            return false;
        return ntohs(address.sin6_port) == host.port;
    }
    return false;
}

// True when the peer of `fd` is the host the connection was opened to: its
// port (and its address, when the host is one), or its local socket's path.
bool peer_is(int fd, const mongoc_host_list_t& host) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    if (peer.ss_family == AF_UNIX) {
        const auto& local = reinterpret_cast<const sockaddr_un&>(peer);
        const std::size_t room = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path)
                                                                          : 0;
        return std::string_view(local.sun_path, ::strnlen(local.sun_path, room)) == host.host;
    }
    return same_endpoint(peer, host);
}

// The descriptor of the socket beneath `stream`, or -1. The library gives
// no accessor for it; its socket record begins with the descriptor, which
// is taken only when that descriptor is a socket with the record's own
// local address and the host's peer, so another layout ends nothing
// rather than something else.
int socket_of(mongoc_stream_t* stream, const mongoc_host_list_t& host) {
    // The bottom stream is its own base, or has none.
    for (mongoc_stream_t* base = mongoc_stream_get_base_stream(stream); base != nullptr && base != stream;
         base = mongoc_stream_get_base_stream(stream))
        stream = base;
    if (stream->type != kSocketStreamType) return -1;
    mongoc_socket_t* socket = mongoc_stream_socket_get_socket(reinterpret_cast<mongoc_stream_socket_t*>(stream));
    if (socket == nullptr) return -1;
    int fd = -1;
    std::memcpy(&fd, static_cast<const void*>(socket), sizeof fd);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return -1;
    sockaddr_storage theirs{};
    sockaddr_storage ours{};
    socklen_t their_length = sizeof theirs;
    socklen_t our_length = sizeof ours;
    if (mongoc_socket_getsockname(socket, reinterpret_cast<sockaddr*>(&theirs), &their_length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &our_length) != 0)
        return -1;
    return same_address(theirs, their_length, ours, our_length) && peer_is(fd, host) ? fd : -1;
}

mongoc_stream_t* open_recorded(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* user_data,
                               bson_error_t* error) {
    Entry& entry = *static_cast<Entry*>(user_data);
    // An ended client's topology checks and retries try again: they must
    // find nothing to wait on.
    if (entry.was_ended()) {
        bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, "%s",
                       free_queries::kConnectionClosedText);
        return nullptr;
    }
    mongoc_stream_t* opened = mongoc_client_default_stream_initiator(uri, host, entry.client, error);
    if (opened == nullptr) return nullptr;
    const int fd = socket_of(opened, *host);
    if (fd < 0 && entry.unendable == EndableClients::Unendable::Refused) {
        mongoc_stream_destroy(opened);
        entry.refuse_unreachable();
        bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, "%s", kUnendableQueryText);
        return nullptr;
    }
    auto* stream = new RecordedStream{};
    stream->vtable.type = kRecordedStreamType;
    stream->vtable.destroy = destroy_stream;
    stream->vtable.failed = fail_stream;
    stream->vtable.close = close_stream;
    stream->vtable.flush = flush_stream;
    stream->vtable.writev = write_stream;
    stream->vtable.readv = read_stream;
    stream->vtable.setsockopt = set_stream_option;
    stream->vtable.get_base_stream = inner;
    stream->vtable.check_closed = stream_closed;
    stream->vtable.timed_out = stream_timed_out;
    stream->vtable.should_retry = stream_should_retry;
    stream->inner = opened;
    stream->owner = &entry;
    stream->fd = fd;
    entry.add(fd);
    return &stream->vtable;
}

// Closing may say goodbye to the server (ending its sessions), which a
// stalled server never answers: no caller waits for that.
void destroy_in_background(std::shared_ptr<Entry> entry) {
    pool::close_in_background([entry = std::move(entry)] { mongoc_client_destroy(entry->client); });
}

}  // namespace

EndableClients::~EndableClients() {
    for (auto& item : clients_) destroy_in_background(std::move(item.second));
}

mongoc_client_t* EndableClients::pop(bson_error_t& error) {
    {
        std::lock_guard guard(mutex_);
        if (!idle_.empty()) {
            mongoc_client_t* client = idle_.back();
            idle_.pop_back();
            return client;
        }
    }
    mongoc_client_t* client = mongoc_client_new_from_uri_with_error(uri_, &error);
    if (client == nullptr) return nullptr;
    mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
    auto entry = std::make_shared<Entry>();
    entry->client = client;
    entry->unendable = unendable_;
    mongoc_client_set_stream_initiator(client, open_recorded, entry.get());
    std::lock_guard guard(mutex_);
    clients_.emplace(client, std::move(entry));
    return client;
}

void EndableClients::push(mongoc_client_t* client) {
    std::shared_ptr<Entry> closing;
    {
        std::lock_guard guard(mutex_);
        const auto found = clients_.find(client);
        if (found == clients_.end()) return;
        if (!found->second->was_ended() && idle_.size() < kMaxIdleClients) {
            // What the last operation met is not the next one's.
            found->second->took_malformed();
            found->second->note_write_unanswered(false);
            idle_.push_back(client);
            return;
        }
        closing = std::move(found->second);
        clients_.erase(found);
    }
    destroy_in_background(std::move(closing));
}

bool EndableClients::refused_unreachable(mongoc_client_t* client) {
    std::lock_guard guard(mutex_);
    const auto found = clients_.find(client);
    return found != clients_.end() && found->second->refused_unreachable();
}

bool EndableClients::took_malformed_reply(mongoc_client_t* client) {
    std::lock_guard guard(mutex_);
    const auto found = clients_.find(client);
    return found != clients_.end() && found->second->took_malformed();
}

bool EndableClients::wrote_unanswered(mongoc_client_t* client) {
    std::lock_guard guard(mutex_);
    const auto found = clients_.find(client);
    return found != clients_.end() && found->second->wrote_unanswered();
}

std::function<void()> EndableClients::ender(mongoc_client_t* client) {
    std::lock_guard guard(mutex_);
    std::shared_ptr<Entry> entry = clients_.at(client);
    return [entry = std::move(entry)] { entry->end(); };
}

}  // namespace ostrel_lib::db::mongo
