// The libsoup downloads of the manifest and package, HTTPS all the way and
// capped while they read.
#include "shell/services/updater/download.hpp"

#include <libsoup/soup.h>

#include <memory>

#include "shell/config.hpp"

namespace ostrel_lib::shell::services::updater {
namespace {

// Fetches one HTTPS address into a string in memory on the calling thread, reporting network and
// protocol failures as DownloadError. Each call builds a fresh session, follows redirects until a
// 200 answer gives a body stream, compares the announced length with the limit, reports the start
// and hands the stream to the reading loop. The loop counts bytes itself, so the limit holds even
// when the length is absent or wrong.
constexpr int kMaxRedirects = 5;
constexpr guint kTimeoutSeconds = 30;
constexpr gsize kChunkBytes = gsize{64} * 1024;

template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectDeleter<T>>;

// Takes ownership of the error: its message is copied into the text before the free, which would
// leave it dangling. A null error is accepted.
[[noreturn]] void fail_with(GError* error, std::string_view context) {
    std::string text = std::string(context) + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    throw DownloadError(text);
}

bool is_https(std::string_view url) { return url.starts_with("https://"); }

Owned<SoupSession> make_session(const std::string& ca_file) {
    std::string agent = "Ostrel/" + std::string(config::kVersion);
    Owned<SoupSession> session(
        soup_session_new_with_options("timeout", kTimeoutSeconds, "user-agent", agent.c_str(), nullptr));
    // An empty path leaves the session's default trust in place; a named file replaces it rather
    // than adding to it.
    if (!ca_file.empty()) {
        GError* error = nullptr;
        Owned<GTlsDatabase> authorities(g_tls_file_database_new(ca_file.c_str(), &error));
        if (!authorities) fail_with(error, "the update server's certificate authority could not be read");
        // The session takes its own reference, so the one held here can go at the end of the
        // block.
        soup_session_set_tls_database(session.get(), authorities.get());
    }
    return session;
}

// The body is declared last, so it is released before the message it came from.
struct Response {
    Owned<SoupMessage> message;
    Owned<GInputStream> body;
};

// Sends one GET; redirects are followed by hand so none leaves HTTPS.
Response open_url(SoupSession* session, std::string url, GCancellable* cancellable) {
    // Hop 0 is the first address, so at most six requests go out: five redirects are followed, and
    // a redirect in the sixth answer ends the loop and throws.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        // Runs on each pass, so a redirect target meets the same test as the first address.
        if (!is_https(url)) throw DownloadError("the update address is not an HTTPS address: " + url);
        Owned<SoupMessage> message(soup_message_new("GET", url.c_str()));
        if (!message) throw DownloadError("the update address is not a valid address: " + url);
        // Without this flag libsoup would follow redirects itself, and the address test above
        // would not see them.
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        GError* error = nullptr;
        Owned<GInputStream> body(soup_session_send(session, message.get(), cancellable, &error));
        if (!body) fail_with(error, "the update server could not be reached");
        guint status = soup_message_get_status(message.get());
        if (SOUP_STATUS_IS_REDIRECTION(status)) {
            const char* location =
                soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
            if (!location) throw DownloadError("the update server sent a redirect without a location");
            GUri* base = soup_message_get_uri(message.get());
            // Location may be relative: "/b" keeps the scheme and host of the current address.
            GUri* next = g_uri_parse_relative(base, location, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
            if (!next) throw DownloadError("the update server sent an unreadable redirect");
            char* text = g_uri_to_string(next);
            url = text;
            g_free(text);
            g_uri_unref(next);
            continue;
        }
        if (status != SOUP_STATUS_OK) {
            throw DownloadError("the update server answered HTTP " + std::to_string(status));
        }
        return {std::move(message), std::move(body)};
    }
    throw DownloadError("the update server redirected too many times");
}

}  // namespace

std::string read_capped(GInputStream* stream, std::uint64_t max_bytes, GCancellable* cancellable,
                        const std::function<void(std::size_t)>& on_chunk) {
    std::string bytes;
    std::string chunk(kChunkBytes, '\0');
    while (true) {
        GError* error = nullptr;
        gssize read = g_input_stream_read(stream, chunk.data(), chunk.size(), cancellable, &error);
        if (read < 0) fail_with(error, "the update download failed");
        // Zero means the end of the stream; a read shorter than the chunk just goes round again.
        if (read == 0) return bytes;
        // Tested before appending, so the result never exceeds the limit, and exactly max_bytes is
        // accepted. With a limit of 100000, a first read of 65536 fits; a second of 40000 would
        // make 105536 and throws.
        if (bytes.size() + static_cast<std::uint64_t>(read) > max_bytes) {
            throw DownloadError("the update is larger than " + std::to_string(max_bytes) + " bytes");
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(read));
        if (on_chunk) on_chunk(static_cast<std::size_t>(read));
    }
}

std::string download(const DownloadRequest& request) {
    auto session = make_session(request.ca_file);
    Response response = open_url(session.get(), request.url, request.cancellable);
    goffset announced =
        soup_message_headers_get_content_length(soup_message_get_response_headers(response.message.get()));
    // Refuses early, before the body is read. libsoup gives 0 when there is no length header, so 0
    // passes here and reaches on_start as no size.
    if (announced > 0 && static_cast<std::uint64_t>(announced) > request.max_bytes) {
        throw DownloadError("the update is larger than " + std::to_string(request.max_bytes) + " bytes");
    }
    if (request.on_start) {
        request.on_start(announced > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                                       : std::nullopt);
    }
    return read_capped(response.body.get(), request.max_bytes, request.cancellable, request.on_chunk);
}

}  // namespace ostrel_lib::shell::services::updater
