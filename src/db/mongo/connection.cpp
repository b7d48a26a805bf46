// libmongoc's set-up, the client pool and its errors, with every password of
// the connection masked before a message leaves.
#include "db/mongo/connection.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "db/pool/pool.hpp"
#include "db/text/text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::mongo {

namespace {

// The library's own messages go to standard error, warnings and worse only:
// its default handler writes the rest to standard output, which carries the
// harness's replies.
void log_to_stderr(mongoc_log_level_t level, const char* domain, const char* message, void*) {
    if (level > MONGOC_LOG_LEVEL_WARNING) return;
    std::fprintf(stderr, "%s: %s\n", domain, message);
}

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        mongoc_log_set_handler(log_to_stderr, nullptr);
        mongoc_init();
    });
}

}  // namespace

namespace {

constexpr const char* kMask = "****";

bool is_word_byte(unsigned char ch) { return std::isalnum(ch) || ch == '_' || ch >= 0x80; }

// The password of every "scheme://user:password@host" in `text`, masked. A
// URL ends at white space or a quote; its user part at the last "@" before
// that, since a password typed unescaped may hold "@" or "/".
std::string mask_url_passwords(std::string text) {
    for (std::size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        const std::size_t start = scheme + 3;
        const std::size_t end = std::min(text.find_first_of(" \t\r\n'\"`", start), text.size());
        const std::size_t at = text.rfind('@', end - 1);
        if (at == std::string::npos || at < start) continue;
        const std::size_t colon = text.find(':', start);
        if (colon == std::string::npos || colon > at) continue;
        text.replace(colon + 1, at - colon - 1, kMask);
    }
    return text;
}

// Every occurrence of `secret` that is not part of a longer word: where the
// secret begins or ends with a letter or digit, the byte beside it must not
// be one, so the password "x" leaves "expired" alone.
std::string mask_whole(std::string text, const std::string& secret) {
    const auto front = static_cast<unsigned char>(secret.front());
    const auto back = static_cast<unsigned char>(secret.back());
    for (std::size_t at = text.find(secret); at != std::string::npos;) {
        const std::size_t after = at + secret.size();
        const bool starts_word = !is_word_byte(front) || at == 0 || !is_word_byte(text[at - 1]);
        const bool ends_word = !is_word_byte(back) || after == text.size() || !is_word_byte(text[after]);
        if (starts_word && ends_word) {
            text.replace(at, secret.size(), kMask);
            at = text.find(secret, at + std::strlen(kMask));
        } else {
            at = text.find(secret, at + 1);
        }
    }
    return text;
}

}  // namespace

std::string Secrets::redact(std::string text) const {
    // Known secrets first: a password typed unescaped may hold a blank,
    // where the URL scan would stop.
    for (const std::string& secret : texts)
        if (!secret.empty()) text = mask_whole(std::move(text), secret);
    return mask_url_passwords(std::move(text));
}

Secrets secrets_of(const std::string& url, const types::ConnectionConfig& config) {
    Secrets secrets;
    secrets.texts.push_back(config.password);
    // The user part runs from the scheme to the last "@"; a password typed
    // unescaped may hold any other character.
    const std::size_t scheme = url.find("://");
    const std::size_t at = url.rfind('@');
    if (scheme != std::string::npos && at != std::string::npos && at > scheme + 3) {
        const std::string user_part = url.substr(scheme + 3, at - scheme - 3);
        const std::size_t colon = user_part.find(':');
        if (colon != std::string::npos) {
            const std::string password = user_part.substr(colon + 1);
            secrets.texts.push_back(password);
            secrets.texts.push_back(text::percent_decode(password));
        }
    }
    // Longer secrets first, so a shorter one inside them cannot leave a part.
    std::sort(secrets.texts.begin(), secrets.texts.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return secrets;
}

namespace {

// Sets a time-out the connection string leaves unset.
void default_timeout(mongoc_uri_t* uri, const char* option, std::chrono::milliseconds value) {
    if (mongoc_uri_has_option(uri, option)) return;
    const auto clamped = std::min<std::chrono::milliseconds::rep>(value.count(), std::numeric_limits<int32_t>::max());
    mongoc_uri_set_option_as_int32(uri, option,
                                   static_cast<int32_t>(std::max<std::chrono::milliseconds::rep>(clamped, 1)));
}

// Sets a switch the connection string leaves unset.
void default_switch(mongoc_uri_t* uri, const char* option, bool value) {
    if (mongoc_uri_has_option(uri, option)) return;
    mongoc_uri_set_option_as_bool(uri, option, value);
}

}  // namespace

ClientPool::ClientPool(const std::string& url, const std::optional<std::string>& default_database, Secrets secrets,
                       const Limits& limits, std::chrono::milliseconds socket_timeout, Clients clients)
    : socket_timeout_(socket_timeout), secrets_(std::move(secrets)) {
    init_library();
    bson_error_t error;
    if (url.find('\0') != std::string::npos)
        throw AppError::database("Invalid connection string: it contains a NUL byte");
    uri_ = mongoc_uri_new_with_error(url.c_str(), &error);
    if (!uri_) throw AppError::database(secrets_.redact(error.message));
    mongoc_uri_set_appname(uri_, "Ostrel");
    default_timeout(uri_, MONGOC_URI_CONNECTTIMEOUTMS, limits.connect_timeout);
    default_timeout(uri_, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, limits.server_selection_timeout);
    default_timeout(uri_, MONGOC_URI_SOCKETTIMEOUTMS, socket_timeout);
    socket_timeout_ = std::chrono::milliseconds(
        mongoc_uri_get_option_as_int32(uri_, MONGOC_URI_SOCKETTIMEOUTMS,
                                       static_cast<int32_t>(std::min<std::chrono::milliseconds::rep>(
                                           socket_timeout.count(), std::numeric_limits<int32_t>::max()))));
    default_switch(uri_, MONGOC_URI_RETRYREADS, false);
    default_switch(uri_, MONGOC_URI_RETRYWRITES, false);
    if (default_database && default_database->find('\0') == std::string::npos)
        mongoc_uri_set_database(uri_, default_database->c_str());
    if (clients == Clients::Endable) {
        endable_ = std::make_unique<EndableClients>(uri_, EndableClients::Unendable::Refused);
        return;
    }
    if (clients == Clients::EndableCommands) {
        endable_ = std::make_unique<EndableClients>(uri_, EndableClients::Unendable::Kept);
        return;
    }
    pool_ = mongoc_client_pool_new_with_error(uri_, &error);
    if (!pool_) {
        mongoc_uri_destroy(uri_);
        throw AppError::database(secrets_.redact(error.message));
    }
    mongoc_client_pool_set_error_api(pool_, MONGOC_ERROR_API_VERSION_2);
}

ClientPool::~ClientPool() {
    endable_.reset();
    // Destroying the pool joins its monitors, and one may be in the middle
    // of a check that a server which stopped answering holds up to the
    // connect time-out; it also says goodbye to the server. Whoever drops the
    // driver's last share (a disconnect, or the worker of a free query that
    // the disconnect ended, before it answers) must not wait for that.
    if (pool_) pool::close_in_background([pool = pool_] { mongoc_client_pool_destroy(pool); });
    // The pool holds a copy of its own.
    if (uri_) mongoc_uri_destroy(uri_);
}

mongoc_client_t* ClientPool::pop() {
    if (!endable_) return mongoc_client_pool_pop(pool_);
    bson_error_t error;
    mongoc_client_t* client = endable_->pop(error);
    if (client == nullptr) throw AppError::database(secrets_.redact(error.message));
    return client;
}

void ClientPool::push(mongoc_client_t* client) {
    if (endable_)
        endable_->push(client);
    else
        mongoc_client_pool_push(pool_, client);
}

void ClientPool::drop(mongoc_client_t* client) {
    if (endable_) endable_->ender(client)();
}

std::function<void()> ClientPool::ender(mongoc_client_t* client) {
    return endable_ ? endable_->ender(client) : std::function<void()>();
}

void Client::fail(const bson_error_t& error) const {
    // The library words the refusal into its own server selection text.
    if (pool_.refused_unreachable(client_)) throw AppError::database(kUnendableQueryText);
    // A write that went out whole may have been carried out whatever became
    // of its answer: a user who took the failure for "nothing happened" and
    // tried again would store the change twice.
    const std::string outcome = pool_.wrote_unanswered(client_) ? kStoredNotKnownText : "";
    // The library words the closed connection as a socket error or, at the
    // handshake, into its server selection text.
    if (pool_.took_malformed_reply(client_)) {
        pool_.drop(client_);
        throw AppError::database(kMalformedReplyText + outcome);
    }
    // A client that lost its server would wait before it looks for one
    // again; the next operation takes a new one instead, as the pool's
    // clients find the server again in the background.
    if (error.domain == MONGOC_ERROR_STREAM || error.domain == MONGOC_ERROR_SERVER_SELECTION) pool_.drop(client_);
    // Server selection gave up after the last attempt timed out: the server
    // took the connection but never answered it.
    const std::string_view message = error.message;
    if (error.domain == MONGOC_ERROR_SERVER_SELECTION && message.find("timeout") != std::string_view::npos &&
        message.find("refused") == std::string_view::npos)
        throw AppError::database(pool::kConnectTimeoutText + outcome);
    // The client says "socket error or timeout" for both; only a wait about
    // as long as the socket's limit was the time-out. The client's poll
    // rounds its wait down to whole milliseconds and can end a little early,
    // while a closed or reset socket fails at once.
    const auto waited = std::chrono::steady_clock::now() - borrowed_;
    if (error.domain == MONGOC_ERROR_STREAM && waited >= pool_.socket_timeout() * 9 / 10)
        throw AppError::database(pool::kStatementTimeoutText + outcome);
    throw AppError::database(pool_.secrets().redact(error.message) + outcome);
}

void Client::fail(const bson_error_t& error, const bson_t* reply) const {
    bson_iter_t message;
    const bool refused = error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN;
    if (!refused || reply == nullptr || !bson_iter_init_find(&message, reply, "errmsg") ||
        !BSON_ITER_HOLDS_UTF8(&message))
        fail(error);
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(&message, &length);
    throw AppError::database(pool_.secrets().redact(bounded_error_text(std::string_view(text, length))));
}

void check_name(const std::string& name) {
    // The client takes names as C strings; one cut at a NUL byte would name
    // another database or collection.
    if (name.find('\0') != std::string::npos)
        throw AppError::invalid_input("a database or collection name contains a NUL byte");
}

CollectionHandle collection_of(Client& client, const std::string& database, const std::string& collection) {
    check_name(database);
    check_name(collection);
    return CollectionHandle(mongoc_client_get_collection(client.get(), database.c_str(), collection.c_str()));
}

std::vector<Document> find_documents(Client& client, mongoc_collection_t* collection, const bson_t* filter,
                                     const bson_t* options) {
    std::vector<Document> documents;
    read_find(client, collection, filter, options,
              [&](const bson_t* doc) { documents.push_back(Document::copy_of(doc)); });
    return documents;
}

}  // namespace ostrel_lib::db::mongo
