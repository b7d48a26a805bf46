#include "db/mongo/connection.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "db/pool.hpp"
#include "db/text.hpp"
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

std::string Secrets::redact(std::string text) const {
    for (const std::string& secret : texts) {
        if (secret.empty()) continue;
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4))
            text.replace(at, secret.size(), "****");
    }
    return text;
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
            secrets.texts.push_back(types::percent_decode(password));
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

}  // namespace

ClientPool::ClientPool(const std::string& url, const std::optional<std::string>& default_database, Secrets secrets,
                       const Limits& limits, std::chrono::milliseconds socket_timeout)
    : secrets_(std::move(secrets)) {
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
    if (default_database && default_database->find('\0') == std::string::npos)
        mongoc_uri_set_database(uri_, default_database->c_str());
    pool_ = mongoc_client_pool_new_with_error(uri_, &error);
    if (!pool_) {
        mongoc_uri_destroy(uri_);
        throw AppError::database(secrets_.redact(error.message));
    }
    mongoc_client_pool_set_error_api(pool_, MONGOC_ERROR_API_VERSION_2);
}

ClientPool::~ClientPool() {
    if (pool_) mongoc_client_pool_destroy(pool_);
    if (uri_) mongoc_uri_destroy(uri_);
}

void Client::fail(const bson_error_t& error) const {
    // Server selection gave up after the last attempt timed out: the server
    // took the connection but never answered it.
    const std::string_view message = error.message;
    if (error.domain == MONGOC_ERROR_SERVER_SELECTION && message.find("timeout") != std::string_view::npos &&
        message.find("refused") == std::string_view::npos)
        throw AppError::database(pool::kConnectTimeoutText);
    throw AppError::database(pool_.secrets().redact(error.message));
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
