/*
 * Keeps one secret text per connection id in the desktop secret store, through libsecret's
 * blocking calls. handle() posts each request to one shared serial queue, where run() checks the
 * arguments and picks the store call. The value it returns, or the text of the exception it
 * throws, becomes the reply. At exit drain() posts a marker to that same queue and waits a bounded
 * time for it, so requests posted earlier can finish first.
 */
#include "secrets.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "../commands/args.hpp"
#include "grants.hpp"
#include "serial_queue.hpp"

namespace ostrel_lib::shell::secrets {
namespace {

// D-Bus calls time out on their own after about 25 s; this only bounds the
// exit when the service hangs.
constexpr auto kExitDrainLimit = std::chrono::seconds(10);

const SecretSchema* connection_schema() {
    // The schema name and the id attribute together find an entry, so changing either leaves
    // entries already stored out of reach. The null name ends the attribute list.
    static const SecretSchema schema = {
        "app.ostrel.desktop.Connection",
        SECRET_SCHEMA_NONE,
        {{"connection-id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

SerialQueue& queue() {
    // The pointer is never deleted, so no static destructor takes the queue away at exit while a
    // job may still run.
    static auto* instance = new std::shared_ptr<SerialQueue>(std::make_shared<SerialQueue>());
    return **instance;
}

// Takes ownership of the error: its message is copied before the error is freed, and null is
// accepted.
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

Json lookup(const std::string& id) {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(connection_schema(), nullptr, &error, "connection-id", id.c_str(),
                                               nullptr);
    if (error) fail(error);
    // Null without an error means that no entry matches, which is answered as JSON null and not as
    // a failure.
    if (!found) return nullptr;
    Json value(std::string{found});
    secret_password_free(found);
    return value;
}

Json store(const std::string& id, const std::string& value) {
    GError* error = nullptr;
    std::string label = "Ostrel connection " + id;
    // An entry with the same id is replaced, so setting twice leaves one.
    secret_password_store_sync(connection_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                               &error, "connection-id", id.c_str(), nullptr);
    if (error) fail(error);
    return nullptr;
}

Json clear(const std::string& id) {
    GError* error = nullptr;
    // Deleting an entry that is not there is no failure.
    secret_password_clear_sync(connection_schema(), nullptr, &error, "connection-id", id.c_str(), nullptr);
    if (error) fail(error);
    return nullptr;
}

Json run(const std::string& command, const std::optional<Json>& args) {
    commands::Args reader("plugin:secrets|" + command, args);
    std::string id = text_without_nul(reader, "id");
    if (command == "get") return lookup(id);
    if (command == "set") return store(id, text_without_nul(reader, "value"));
    if (command == "delete") return clear(id);
    throw std::runtime_error(grants::not_allowed("plugin:secrets|" + command));
}

}  // namespace

void handle(const std::string& command, const std::optional<Json>& args, const Responder& respond) {
    // The job outlives this call, so it captures copies, not the caller's references.
    queue().post([command, args, respond] {
        try {
            respond(Reply::success(run(command, args)));
        } catch (const std::exception& error) {
            respond(Reply::failure(error.what()));
        }
    });
}

void drain() {
    struct Signal {
        std::mutex mutex;
        std::condition_variable done;
        bool reached = false;
    };
    // Shared with the marker job, which may still run after the wait below has given up and this
    // function has returned.
    auto signal = std::make_shared<Signal>();
    queue().post([signal] {
        std::lock_guard guard(signal->mutex);
        signal->reached = true;
        signal->done.notify_all();
    });
    std::unique_lock guard(signal->mutex);
    if (!signal->done.wait_for(guard, kExitDrainLimit, [&] { return signal->reached; })) {
        std::fputs("ostrel: gave up waiting for the secret store\n", stderr);
    }
}

}  // namespace ostrel_lib::shell::secrets
