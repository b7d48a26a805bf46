// The updater's check, download and install, each on a thread of its own,
// with progress sent to the window's one listener.
#include "shell/services/updater/updater.hpp"

#include <glib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "durable_file.hpp"
#include "shell/config.hpp"
#include "shell/grants.hpp"
#include "shell/main_thread.hpp"
#include "shell/services/process.hpp"
#include "shell/services/updater/download.hpp"
#include "shell/services/updater/manifest.hpp"
#include "shell/services/updater/signature.hpp"
#include "shell/services/updater/version_order.hpp"

namespace ostrel_lib::shell::services::updater {
namespace {

// Answers the update commands: a check stores a newer manifest under a number, and a later install
// uses that number to download, verify and write the package. Checks and installs run on detached
// threads, while arguments are read and handles closed on the caller's thread. The handle table is
// shared under a lock, and its entries are held by shared pointer, so a running install keeps its
// entry after a close. Progress events pass through the main thread; the final answer goes
// straight to the responder.
struct Update {
    Manifest manifest;
    // Owned by the entry. A download request only borrows the pointer, so the running work must
    // hold the entry until it ends.
    GCancellable* cancellable = g_cancellable_new();
    // True while an install of this entry is under way; atomic because the caller's thread sets it
    // and the worker clears it.
    std::atomic<bool> running{false};
    ~Update() { g_object_unref(cancellable); }
};

// Guards both the table and next_handle. It is held for lookups and changes only, not during
// network or file work.
std::mutex handles_lock;
std::map<std::uint64_t, std::shared_ptr<Update>> handles;
std::uint64_t next_handle = 1;

EventSink& event_sink() {  // main thread only
    static EventSink sink;
    return sink;
}

// From the download's thread; the sink is the window's, on the main thread.
void send_event(std::uint64_t listener, Json payload) {
    main_thread::post([listener, payload = std::move(payload)] {
        // An empty sink drops the event. The test is made when the posted call runs, so a sink set
        // in the meantime still receives it.
        if (event_sink()) event_sink()(listener, payload);
    });
}

Json event(const char* name, Json data = Json::object()) {
    Json payload = Json::object();
    payload["event"] = name;
    payload["data"] = std::move(data);
    return payload;
}

std::shared_ptr<Update> find_handle(std::uint64_t rid) {
    std::lock_guard guard(handles_lock);
    auto found = handles.find(rid);
    return found == handles.end() ? nullptr : found->second;
}

std::uint64_t unsigned_arg(const std::optional<Json>& args, const char* key) {
    // The object and key tests must come before the const index, which is undefined for a missing
    // key. Negative numbers, fractions and strings are refused like a missing key.
    if (!args || !args->is_object() || !args->contains(key) || !(*args)[key].is_number_unsigned()) {
        throw std::invalid_argument(std::string("missing required key ") + key);
    }
    return (*args)[key].get<std::uint64_t>();
}

Json offered(std::uint64_t rid, const Manifest& manifest) {
    Json update = Json::object();
    update["rid"] = rid;
    update["version"] = manifest.version;
    update["currentVersion"] = std::string(config::kVersion);
    // An empty text stands for an absent field, so the page receives null and not "".
    update["date"] = manifest.pub_date.empty() ? Json(nullptr) : Json(manifest.pub_date);
    update["body"] = manifest.notes.empty() ? Json(nullptr) : Json(manifest.notes);
    update["rawJson"] = manifest.raw;
    return update;
}

void run_check(const Responder& respond) {
    const auto& settings = config::updater_settings();
    // Without a cancellable or callbacks, a check cannot be cancelled and sends no progress.
    DownloadRequest request{settings.endpoint, kMaxManifestBytes, settings.ca_file, nullptr, {}, {}};
    Manifest manifest = parse_manifest(download(request));
    // A null success tells the page there is nothing newer; no handle is made, so there is nothing
    // to close.
    if (!is_newer(manifest.version, config::kVersion)) return respond(Reply::success(nullptr));
    auto update = std::make_shared<Update>();
    update->manifest = std::move(manifest);
    std::uint64_t rid = 0;
    {
        std::lock_guard guard(handles_lock);
        rid = next_handle++;
        handles.emplace(rid, update);
    }
    respond(Reply::success(offered(rid, update->manifest)));
}

void run_download(const std::shared_ptr<Update>& update, std::uint64_t listener, const Responder& respond) {
    const auto& settings = config::updater_settings();
    DownloadRequest request{update->manifest.url, kMaxPackageBytes, settings.ca_file, update->cancellable, {}, {}};
    request.on_start = [listener](std::optional<std::uint64_t> size) {
        Json data = Json::object();
        data["contentLength"] = size ? Json(*size) : Json(nullptr);
        send_event(listener, event("Started", std::move(data)));
    };
    request.on_chunk = [listener](std::size_t bytes) {
        Json data = Json::object();
        data["chunkLength"] = bytes;
        send_event(listener, event("Progress", std::move(data)));
    };
    std::string package = download(request);
    // Sent once the bytes are in but before the signature is checked, so it does not mean the
    // update is installed.
    send_event(listener, event("Finished"));
    // A close that came during the download wins: nothing is installed.
    if (g_cancellable_is_cancelled(update->cancellable)) throw DownloadError("the update was cancelled");
    verify_and_install(update->manifest.signature, package, process::installed_path());
    respond(Reply::success(nullptr));
}

// Each operation runs on a thread of its own: a slow server never holds the
// window or the command workers.
void in_background(Responder respond, std::function<void(const Responder&)> work) {
    std::thread([respond = std::move(respond), work = std::move(work)] {
        try {
            work(respond);
        } catch (const std::exception& error) {
            // An exception leaving a thread's function would end the process, so it becomes the
            // failure reply.
            respond(Reply::failure(error.what()));
        }
    }).detach();
}

}  // namespace

void set_event_sink(EventSink sink) {
    main_thread::expect("the updater's event sink");
    event_sink() = std::move(sink);
}

void verify_and_install(const std::string& signature_text, const std::string& package, const std::string& target) {
    const auto& settings = config::updater_settings();
    // Comes before the write and covers the same string in memory that is written, so a failed
    // check leaves the target untouched. It stays outside the try, so signature errors keep their
    // own text.
    verify(parse_encoded_public_key(settings.pubkey), parse_signature(signature_text), package);
    try {
        durable_file::write_atomic(target, package, 0755);
    } catch (const durable_file::WriteError& error) {
        throw std::runtime_error("the update could not be installed at " + target + ": " + error.what());
    }
}

void handle(const std::string& command, const std::optional<Json>& args, const Responder& respond) {
    if (command == "check") return in_background(respond, run_check);
    if (command == "download_and_install") {
        // Both arguments are read before the thread starts, so a missing one throws to the caller
        // of handle instead of becoming a reply here.
        auto update = find_handle(unsigned_arg(args, "rid"));
        std::uint64_t listener = unsigned_arg(args, "onEvent");
        if (!update) return respond(Reply::failure("the update is no longer available"));
        // Sets the flag and returns its old value in one step, so of two simultaneous calls for
        // one entry only one goes on.
        if (update->running.exchange(true)) return respond(Reply::failure("the update is already being installed"));
        return in_background(respond, [update, listener](const Responder& done) {
            // Clears the flag on a normal return and on a throw alike, so a failed install can be
            // tried again under the same rid.
            struct Finish {
                Update& update;
                ~Finish() { update.running = false; }
            } finish{*update};
            run_download(update, listener, done);
        });
    }
    respond(Reply::failure(grants::not_allowed("plugin:updater|" + command)));
}

// Returns false for a rid that is unknown or already closed. Erasing the entry stops new installs
// from finding it.
bool close_handle(std::uint64_t rid) {
    std::shared_ptr<Update> update;
    {
        std::lock_guard guard(handles_lock);
        auto found = handles.find(rid);
        if (found == handles.end()) return false;
        update = found->second;
        handles.erase(found);
    }
    // Done after the lock is released, because cancelling runs handlers connected to the
    // cancellable. Once the install has passed its own cancellation test, a close no longer stops
    // it.
    g_cancellable_cancel(update->cancellable);
    return true;
}

}  // namespace ostrel_lib::shell::services::updater
