// The Secret Service calls, queued per entry, and the start-up snapshot that
// answers the first reads of many connections with one search.
#include "shell/services/secrets.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "shell/grants.hpp"
#include "shell/services/serial_queue.hpp"
#include "shell/startup_report.hpp"

namespace ostrel_lib::shell::services::secrets {
namespace {

// D-Bus calls time out on their own after about 25 s; this only bounds the
// exit when the service hangs.
constexpr auto kExitDrainLimit = std::chrono::seconds(10);

const SecretSchema* connection_schema() {
    static const SecretSchema schema = {
        "app.ostrel.desktop.Connection",
        SECRET_SCHEMA_NONE,
        {{"connection-id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// Calls on one entry run in the order the page made them (a write and the
// delete after it must not swap); calls on different entries overlap, so the
// start-up reads of many saved connections do not wait in one line.
class EntryQueues {
public:
    std::shared_ptr<SerialQueue> of(const std::string& id) {
        std::lock_guard guard(mutex_);
        auto& queue = queues_[id];
        if (!queue) queue = std::make_shared<SerialQueue>();
        return queue;
    }

    std::vector<std::shared_ptr<SerialQueue>> all() {
        std::lock_guard guard(mutex_);
        std::vector<std::shared_ptr<SerialQueue>> queues;
        for (const auto& [id, queue] : queues_) queues.push_back(queue);
        return queues;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SerialQueue>> queues_;
};

EntryQueues& entry_queues() {
    static auto* instance = new EntryQueues();
    return *instance;
}

[[noreturn]] void fail(GError* error) {
    std::string text = "The desktop secret store is unavailable: ";
    text += error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error(text);
}

// Attributes and the stored text are C strings: a NUL would cut them short
// and so reach another connection's entry or lose part of the value.
std::string text_without_nul(const commands::Args& args, const char* key) {
    std::string text = args.text(key);
    if (text.find('\0') != std::string::npos) {
        throw std::invalid_argument(std::string("The secret's ") + key + " must not hold a NUL character");
    }
    return text;
}

// The page reads every saved connection's entry at start-up, one call each;
// the keyring answers one lookup in a few milliseconds, so fifty delayed the
// list. The first read takes one search that loads all our entries, and the
// reads of the next seconds are answered from it. Writes go through the same
// per-entry queues and keep it true; after the window every read asks the
// keyring again.
constexpr auto kSnapshotWindow = std::chrono::seconds(10);

class Snapshot {
public:
    // The entry as the snapshot knows it; nothing when it cannot answer.
    std::optional<Json> find(const std::string& id) {
        std::lock_guard guard(mutex_);
        if (!taken_) take();
        if (!entries_ || std::chrono::steady_clock::now() - taken_at_ > kSnapshotWindow) return std::nullopt;
        auto found = entries_->find(id);
        if (found == entries_->end()) return Json(nullptr);
        return Json(found->second);
    }

    void wrote(const std::string& id, const std::optional<std::string>& value) {
        std::lock_guard guard(mutex_);
        if (!entries_) return;
        if (value)
            (*entries_)[id] = *value;
        else
            entries_->erase(id);
    }

    // A write whose outcome is unknown: the snapshot no longer answers.
    void forget() {
        std::lock_guard guard(mutex_);
        entries_.reset();
    }

private:
    void take() {
        taken_ = true;
        taken_at_ = std::chrono::steady_clock::now();
        GError* error = nullptr;
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        auto flags =
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        GList* items = secret_password_searchv_sync(connection_schema(), attributes, flags, nullptr, &error);
        g_hash_table_unref(attributes);
        if (error) {
            g_clear_error(&error);  // each read then asks, and reports, on its own
            return;
        }
        std::map<std::string, std::string> entries;
        bool complete = true;
        for (GList* item = items; item; item = item->next) complete &= add(SECRET_RETRIEVABLE(item->data), entries);
        g_list_free_full(items, g_object_unref);
        const std::size_t found = entries.size();
        if (complete) entries_ = std::move(entries);
        if (timeline_wanted()) {
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - taken_at_;
            timeline_mark("secrets-search", std::to_string(found) + " entries, " +
                                                std::to_string(static_cast<int>(took.count())) + " ms" +
                                                (complete ? "" : ", incomplete"));
        }
    }

    // False when an entry could not be read whole.
    static bool add(SecretRetrievable* item, std::map<std::string, std::string>& entries) {
        GHashTable* attributes = secret_retrievable_get_attributes(item);
        auto* id = static_cast<const char*>(g_hash_table_lookup(attributes, "connection-id"));
        std::string key = id ? id : "";
        g_hash_table_unref(attributes);
        if (key.empty()) return true;
        GError* error = nullptr;
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
        if (error || !value) {
            g_clear_error(&error);
            return false;
        }
        const gchar* text = secret_value_get_text(value);
        bool readable = text != nullptr;
        // Two entries for one id: the keyring's lookup would pick one; leave it to it.
        if (readable && entries.count(key)) readable = false;
        if (readable) entries[key] = text;
        secret_value_unref(value);
        return readable;
    }

    std::mutex mutex_;
    bool taken_ = false;
    std::chrono::steady_clock::time_point taken_at_;
    std::optional<std::map<std::string, std::string>> entries_;
};

Snapshot& snapshot() {
    static auto* instance = new Snapshot();
    return *instance;
}

Json lookup(const std::string& id) {
    if (auto known = snapshot().find(id)) return *known;
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(connection_schema(), nullptr, &error, "connection-id", id.c_str(), nullptr);
    if (error) fail(error);
    if (!found) return nullptr;
    Json value(std::string{found});
    secret_password_free(found);
    return value;
}

Json store(const std::string& id, const std::string& value) {
    GError* error = nullptr;
    std::string label = "Ostrel connection " + id;
    secret_password_store_sync(connection_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                               &error, "connection-id", id.c_str(), nullptr);
    if (error) {
        snapshot().forget();
        fail(error);
    }
    snapshot().wrote(id, value);
    return nullptr;
}

Json clear(const std::string& id) {
    GError* error = nullptr;
    // Deleting an entry that is not there is no failure.
    secret_password_clear_sync(connection_schema(), nullptr, &error, "connection-id", id.c_str(), nullptr);
    if (error) {
        snapshot().forget();
        fail(error);
    }
    snapshot().wrote(id, std::nullopt);
    return nullptr;
}

Json run(const std::string& command, const std::string& id, const commands::Args& reader) {
    if (command == "get") return lookup(id);
    if (command == "set") return store(id, text_without_nul(reader, "value"));
    if (command == "delete") return clear(id);
    throw std::runtime_error(grants::not_allowed("plugin:secrets|" + command));
}

}  // namespace

void handle(const std::string& command, const std::optional<Json>& args, const Responder& respond) {
    std::string id;
    try {
        id = text_without_nul(commands::Args("plugin:secrets|" + command, args), "id");
    } catch (const std::exception& error) {
        respond(Reply::failure(error.what()));
        return;
    }
    entry_queues().of(id)->post([command, id, args, respond] {
        try {
            respond(Reply::success(run(command, id, commands::Args("plugin:secrets|" + command, args))));
        } catch (const std::exception& error) {
            respond(Reply::failure(error.what()));
        }
    });
}

// Waits until every call posted before it has answered.
void drain() {
    struct Signal {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t queues_left = 0;
    };
    auto signal = std::make_shared<Signal>();
    auto queues = entry_queues().all();
    signal->queues_left = queues.size();
    for (const auto& queue : queues) {
        queue->post([signal] {
            std::lock_guard guard(signal->mutex);
            --signal->queues_left;
            signal->done.notify_all();
        });
    }
    std::unique_lock guard(signal->mutex);
    if (!signal->done.wait_for(guard, kExitDrainLimit, [&] { return signal->queues_left == 0; })) {
        std::fputs("ostrel: gave up waiting for the secret store\n", stderr);
    }
}

}  // namespace ostrel_lib::shell::services::secrets
