// libcurl requests with their limits and failure kinds, apart from the
// DynamoDB protocol, which never sees a curl handle.
#include "db/dynamodb/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string_view>
#include <system_error>

namespace ostrel_lib::db::dynamodb::http {

namespace {

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n", 0) != std::string::npos; }

// Header texts with a line break or NUL would split into headers of their own.
bool sendable_header(const std::pair<std::string, std::string>& header) {
    const auto& [name, value] = header;
    if (name.empty() || has_line_break(name) || has_line_break(value)) return false;
    return name.find('\0') == std::string::npos && value.find('\0') == std::string::npos &&
           name.find(':') == std::string::npos;
}

using Clock = std::chrono::steady_clock;

constexpr long kReadBufferBytes = 64L * 1024;

// What one request saw while it ran, for its limits and for sorting its failure.
struct Transfer {
    Transfer(Response& response, const Limits& limits)
        : body(response.body), headers(response.headers), limits(limits) {}
    std::string& body;
    std::vector<std::pair<std::string, std::string>>& headers;
    const Limits& limits;
    bool too_large = false;
    curl_off_t announced_bytes = 0;  // the answer's Content-Length, when it sent one
    int socket_error = 0;            // why a socket could not be made (out of descriptors)
};

// The socket curl would make itself; curl says only that it could not
// connect when this fails, so the system's reason is kept for the text.
curl_socket_t open_socket(void* state, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
    if (socket == CURL_SOCKET_BAD) static_cast<Transfer*>(state)->socket_error = errno;
    return socket;
}

// Counted as the bytes arrive, so an answer past the budget never sits whole
// in memory. The announced length is reserved at the first bytes: a body
// grown by doubling held its old and its new buffer at once, twice the
// answer, at every step.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* state) {
    auto& transfer = *static_cast<Transfer*>(state);
    const std::size_t bytes = size * count;
    if (transfer.body.empty() && transfer.announced_bytes > 0) {
        if (static_cast<std::uint64_t>(transfer.announced_bytes) > transfer.limits.reply_limit_bytes) {
            transfer.too_large = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer.body.reserve(static_cast<std::size_t>(transfer.announced_bytes));
    }
    if (transfer.body.size() + bytes > transfer.limits.reply_limit_bytes) {
        transfer.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.body.append(data, bytes);
    return bytes;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// curl hands over each header line, the status line of every answer first:
// only the last answer's fields are kept (a redirect is not followed, but a
// request curl sends again on a new connection may have heard a first answer).
std::size_t header_arrived(char* data, std::size_t size, std::size_t count, void* state) {
    auto& transfer = *static_cast<Transfer*>(state);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.headers.clear();
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return size * count;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (name == "content-length") {
        curl_off_t length = 0;
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
        if (parsed.ec == std::errc() && length > 0) transfer.announced_bytes = length;
    }
    transfer.headers.emplace_back(std::move(name), std::string(value));
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

FailureKind kind_of(CURLcode code, CURL* handle, const Transfer& transfer) {
    if (transfer.too_large) return FailureKind::TooLarge;
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_OUT_OF_MEMORY: return FailureKind::Construction;
        case CURLE_OPERATION_TIMEDOUT: {
            // A request never sent (the connect did not complete) timed out
            // connecting, not waiting for its answer; a kept-alive connection has no connect.
            long sent_bytes = 0;
            curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &sent_bytes);
            return sent_bytes > 0 ? FailureKind::Timeout : FailureKind::ConnectTimeout;
        }
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return FailureKind::Response;
        default: return FailureKind::Dispatch;
    }
}

// What curl wrote into the request's error buffer (its plain text for the
// code when it wrote nothing), and the system's error where a call failed.
std::string failure_detail(CURLcode code, CURL* handle, const char* error_text, const Transfer& transfer) {
    std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    long os_error = transfer.socket_error;
    if (os_error != 0 || (curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0)) {
        const std::string system = std::error_code(static_cast<int>(os_error), std::system_category()).message();
        if (detail.find(system) == std::string::npos) detail += " (" + system + ")";
    }
    return detail;
}

Failure dispatch_failure(CURLMcode code) { return Failure{FailureKind::Dispatch, curl_multi_strerror(code)}; }

}  // namespace

// An easy handle and the multi handle that drives it, kept together so that
// neither is made again for every request.
struct Slot {
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
};

// One lock per kind of shared data, as libcurl asks.
struct Connections::Shared {
    Shared() {
        init_once();
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() {
        idle.clear();
        curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->mutexes[static_cast<std::size_t>(data) % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->mutexes[static_cast<std::size_t>(data) % kLocks].unlock();
    }

    // Handles set up before, reset but kept: making new ones (and the
    // transfer engine curl builds inside them) costs more than the request's own work.
    Slot take_slot() {
        {
            std::lock_guard guard(idle_mutex);
            if (!idle.empty()) {
                Slot slot = std::move(idle.back());
                idle.pop_back();
                return slot;
            }
        }
        return Slot{std::unique_ptr<CURLM, MultiDeleter>(curl_multi_init()),
                    std::unique_ptr<CURL, EasyDeleter>(curl_easy_init())};
    }
    void give_back(Slot slot) {
        curl_easy_reset(slot.easy.get());
        std::lock_guard guard(idle_mutex);
        if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(slot));
    }

    static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
    static constexpr std::size_t kMaxIdleHandles = 8;
    CURLSH* share = nullptr;
    std::array<std::mutex, kLocks> mutexes;
    std::mutex idle_mutex;
    // Declared last, so its handles go before the share they use.
    std::vector<Slot> idle;
};

// Gives a request up from another thread. The multi handle's wait is woken
// at once, rather than at the end of its poll; once the request is over its
// handle is forgotten first, as it is kept for other requests or closed.
class Stop {
public:
    explicit Stop(CURLM* multi) : multi_(multi) {}
    void stop() {
        stopped_.store(true);
        std::lock_guard guard(mutex_);
        if (multi_ != nullptr) curl_multi_wakeup(multi_);
    }
    bool stopped() const { return stopped_.load(); }
    void forget_multi() {
        std::lock_guard guard(mutex_);
        multi_ = nullptr;
    }

private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    CURLM* multi_;
};

// One request from its start to its answer; not movable, as the callbacks
// hold its address.
struct Exchange::State {
    State(Connections::Shared& shared, std::string body, const Limits& limits)
        : shared(shared), slot(shared.take_slot()), body(std::move(body)), limits(limits) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        stop->forget_multi();
        // A request given up while it runs: its connection is closed, never reused.
        if (added) curl_multi_remove_handle(slot.multi.get(), slot.easy.get());
    }

    Connections::Shared& shared;
    Slot slot;
    std::unique_ptr<curl_slist, ListDeleter> list;
    std::string body;
    Limits limits;
    Response response;
    Transfer transfer{response, limits};
    char error_text[CURL_ERROR_SIZE] = {};
    // Set from another thread to give the request up; shared, as what sets
    // it may outlive the request by a moment.
    std::shared_ptr<Stop> stop = std::make_shared<Stop>(slot.multi.get());
    bool added = false;
    int running = 1;  // transfers still running after the last perform
};

Connections::Connections() : shared_(std::make_unique<Shared>()) {}
Connections::~Connections() = default;

Target parse_target(const std::string& url) {
    init_once();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw Failure{FailureKind::Construction};
    const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    const std::string host = url_part(parsed.get(), CURLUPART_HOST);
    if ((scheme != "http" && scheme != "https") || host.empty()) throw Failure{FailureKind::Construction};
    const std::string port = url_part(parsed.get(), CURLUPART_PORT);
    std::string path = url_part(parsed.get(), CURLUPART_PATH);
    // push_back, not `= "/"`: GCC 12 reports a false -Wrestrict overlap for
    // assigning a one-letter literal to an empty string here.
    if (path.empty()) path.push_back('/');
    Target target;
    target.host = port.empty() ? host : host + ":" + port;
    target.path = path;
    target.url = scheme + "://" + target.host + path;
    return target;
}

const std::string* Response::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (field == name) return &value;
    return nullptr;
}

Exchange::Exchange(std::unique_ptr<State> state) : state_(std::move(state)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

Response Exchange::finish() {
    State& state = *state_;
    CURLM* multi = state.slot.multi.get();
    CURL* easy = state.slot.easy.get();
    // start() performed last, so the first step is to wait: performing again
    // before anything has arrived only costs a system call.
    while (state.running != 0) {
        // curl wakes sooner when one of its own time limits is due, or when
        // the request is given up.
        if (const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); polled != CURLM_OK)
            throw dispatch_failure(polled);
        if (state.stop->stopped()) throw Failure{FailureKind::Dispatch};
        if (const CURLMcode performed = curl_multi_perform(multi, &state.running); performed != CURLM_OK)
            throw dispatch_failure(performed);
    }
    int queued = 0;
    const CURLMsg* message = curl_multi_info_read(multi, &queued);
    const CURLcode code = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
    curl_multi_remove_handle(multi, easy);
    state.added = false;
    // A failed handle is not kept: it goes with whatever state the failure left in it.
    if (code != CURLE_OK) {
        const FailureKind kind = kind_of(code, easy, state.transfer);
        if (kind != FailureKind::Dispatch) throw Failure{kind};
        throw Failure{kind, failure_detail(code, easy, state.error_text, state.transfer)};
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &state.response.status);
    Response response = std::move(state.response);
    state.stop->forget_multi();
    state.shared.give_back(std::move(state.slot));
    state_.reset();
    return response;
}

std::function<void()> Exchange::stopper() const {
    return [stop = state_->stop] { stop->stop(); };
}

Response Connections::post(const Target& target, const std::vector<std::pair<std::string, std::string>>& headers,
                           const std::string& body, const Limits& limits, Wait wait, Deadline deadline) {
    return start(target, headers, body, limits, wait, deadline).finish();
}

namespace {

// How long a request may take in all, in milliseconds; 0 for no end.
long request_limit_ms(const Limits& limits, Wait wait, Deadline deadline) {
    if (wait == Wait::Unbounded) return 0;
    auto limit = limits.request_timeout;
    if (deadline) limit = std::min(limit, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
    if (limit.count() <= 0) throw Failure{FailureKind::Timeout};
    return static_cast<long>(limit.count());
}

}  // namespace

Exchange Connections::start(const Target& target, const std::vector<std::pair<std::string, std::string>>& headers,
                            std::string body, const Limits& limits, Wait wait, Deadline deadline) {
    const long limit_ms = request_limit_ms(limits, wait, deadline);
    auto state = std::make_unique<Exchange::State>(*shared_, std::move(body), limits);
    CURL* easy = state->slot.easy.get();
    CURLM* multi = state->slot.multi.get();
    if (easy == nullptr || multi == nullptr) throw Failure{FailureKind::Construction};
    std::unique_ptr<curl_slist, ListDeleter>& list = state->list;
    for (const auto& header : headers) {
        if (!sendable_header(header)) throw Failure{FailureKind::Construction};
        const std::string line = header.first + ": " + header.second;
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) throw Failure{FailureKind::Construction};
        static_cast<void>(list.release());  // grown heads the same nodes
        list.reset(grown);
    }
    // libcurl would add its own Accept and, for large bodies, Expect: neither is signed.
    for (const char* unset : {"Accept:", "Expect:"}) {
        curl_slist* grown = curl_slist_append(list.get(), unset);
        if (grown == nullptr) throw Failure{FailureKind::Construction};
        static_cast<void>(list.release());  // grown heads the same nodes
        list.reset(grown);
    }

    Transfer& transfer = state->transfer;
    curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(easy, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, state->body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state->body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &header_arrived);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_text);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
    // A page's answer in one read rather than several of curl's 16 KiB.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReadBufferBytes);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limit_ms);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw Failure{FailureKind::Construction};
    state->added = true;
    // On a kept-alive connection this sends the request; the answer is read in finish().
    if (const CURLMcode performed = curl_multi_perform(multi, &state->running); performed != CURLM_OK)
        throw dispatch_failure(performed);
    return Exchange(std::move(state));
}

}  // namespace ostrel_lib::db::dynamodb::http
