// The page's key-value stores: loading, coalesced durable saves, and the save
// of every open store on the way out.
#include "shell/services/settings_store.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "commands/args.hpp"
#include "durable_file.hpp"
#include "shell/config.hpp"
#include "shell/grants.hpp"
#include "shell/services/serial_queue.hpp"

namespace ostrel_lib::shell::services::settings_store {
namespace {

// Long enough for any sane disk; short enough that a hung file system cannot
// keep the program from ending.
constexpr auto kExitSaveLimit = std::chrono::seconds(10);

void log(const std::string& text) { std::fprintf(stderr, "ostrel: %s\n", text.c_str()); }

std::string os_error_text(int error) { return std::strerror(error); }

std::string take_error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

const Json* field(const std::optional<Json>& args, const char* key) {
    if (!args || !args->is_object()) return nullptr;
    auto found = args->find(key);
    return found == args->end() ? nullptr : &*found;
}

// Absent means on; a number is a delay in milliseconds, which our saves do not
// need (bursts are coalesced instead), so any positive number means on.
bool auto_save_of(const Json* value) {
    if (!value || value->is_null()) return true;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() > 0;
    return true;
}

// The file a load or a look-up names; refused unless it is a plain file name.
std::string checked_file_name(const std::string& command, const std::optional<Json>& args) {
    std::string name = commands::Args("plugin:store|" + command, args).text("path");
    check_file_name(name);
    return name;
}

void answer(const Responder& respond, const std::function<Json()>& body) {
    try {
        respond(Reply::success(body()));
    } catch (const std::exception& error) {
        respond(Reply::failure(error.what()));
    }
}

}  // namespace

// One store file. Everything but the queue and the count of queued automatic
// saves is touched only by tasks of the queue, which never overlap, so it
// needs no lock.
class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
public:
    SettingsStore(std::string directory, std::string name)
        : directory_(std::move(directory)), name_(std::move(name)), path_(directory_ + "/" + name_) {}

    void post(std::function<void(SettingsStore&)> task) {
        queue_->post([self = shared_from_this(), task = std::move(task)] { task(*self); });
    }

    bool loaded() const { return loaded_; }
    bool dirty() const { return dirty_; }

    void load(const Json& defaults, bool auto_save) {
        if (loaded_) return;
        try {
            auto_save_ = auto_save;
            defaults_ = defaults;
            read_file();
            loaded_ = true;
        } catch (const std::exception& error) {
            load_error_ = error.what();
            throw;
        }
    }

    Json run(const std::string& command, const commands::Args& args) {
        if (!loaded_) throw std::runtime_error("The store " + name_ + " is not loaded: " + load_error_);
        if (command == "get") {
            auto found = data_.find(args.text("key"));
            return found == data_.end() ? Json::array({nullptr, false}) : Json::array({*found, true});
        }
        if (command == "has") return data_.contains(args.text("key"));
        if (command == "set") {
            data_[args.text("key")] = args.json("value");
            changed();
            return nullptr;
        }
        if (command == "delete") {
            bool existed = data_.erase(args.text("key")) > 0;
            if (existed) changed();
            return existed;
        }
        if (command == "clear" || command == "reset") {
            data_ = command == "reset" ? defaults_ : Json::object();
            changed();
            return nullptr;
        }
        if (command == "keys" || command == "values" || command == "entries") return listing(command);
        if (command == "length") return data_.size();
        if (command == "reload") {
            read_file();
            return nullptr;
        }
        if (command == "save") {
            save();
            return nullptr;
        }
        throw std::runtime_error(grants::not_allowed("plugin:store|" + command));
    }

    void save() {
        ensure_private_directory(directory_);
        std::string text = data_.dump(2, ' ', false, Json::error_handler_t::replace);
        try {
            durable_file::write_atomic(path_, text, 0600);
        } catch (const durable_file::WriteError& error) {
            throw std::runtime_error("Failed to save the store " + name_ + ": " + error.what());
        }
        dirty_ = false;
    }

    // Queued right behind every command that may change the store. While a
    // later write (automatic or asked for) is queued behind this one, that one
    // will write, so a burst of changes, or a change followed by the page's own
    // save, costs one write.
    void post_auto_save() {
        ++queued_writes_;
        post([](SettingsStore& store) { store.auto_save(); });
    }
    // Around an asked-for save: counted when queued, uncounted when it runs.
    void count_queued_write() { ++queued_writes_; }
    void uncount_queued_write() { --queued_writes_; }

private:
    void changed() { dirty_ = true; }

    void auto_save() {
        if (--queued_writes_ > 0 || !auto_save_ || !dirty_) return;
        try {
            save();
        } catch (const std::exception& error) {
            log(error.what());  // stays dirty: the exit path tries again
        }
    }

    Json listing(const std::string& command) const {
        Json list = Json::array();
        for (const auto& [key, value] : data_.items()) {
            if (command == "keys") list.push_back(key);
            if (command == "values") list.push_back(value);
            if (command == "entries") list.push_back(Json::array({key, value}));
        }
        return list;
    }

    void read_file() {
        ensure_private_directory(directory_);
        gchar* contents = nullptr;
        gsize length = 0;
        GError* error = nullptr;
        Json parsed = Json::object();
        if (g_file_get_contents(path_.c_str(), &contents, &length, &error)) {
            parsed = Json::parse(contents, contents + length, nullptr, false);
            g_free(contents);
            if (!parsed.is_object()) {
                keep_aside();
                parsed = Json::object();
            }
        } else if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            g_clear_error(&error);
        } else {
            throw std::runtime_error("Failed to read the store " + name_ + ": " + take_error_text(error));
        }
        for (const auto& [key, value] : defaults_.items()) {
            if (!parsed.contains(key)) parsed[key] = value;
        }
        data_ = std::move(parsed);
        dirty_ = false;
    }

    // A damaged file is never overwritten: the user may still recover it.
    void keep_aside() {
        std::string copy = path_ + ".corrupt-" + std::to_string(g_get_real_time() / 1000);
        if (::rename(path_.c_str(), copy.c_str()) != 0) {
            throw std::runtime_error("Cannot move the damaged store " + name_ + " aside: " + os_error_text(errno));
        }
        log("the store " + name_ + " did not hold a JSON object; kept it as " + copy + " and started from defaults");
    }

    std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>();
    const std::string directory_;
    const std::string name_;
    const std::string path_;
    Json data_ = Json::object();
    Json defaults_ = Json::object();
    bool loaded_ = false;
    bool auto_save_ = true;
    bool dirty_ = false;
    std::atomic<int> queued_writes_ = 0;
    std::string load_error_;
};

void ensure_private_directory(const std::string& directory) {
    if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
        throw std::runtime_error("Cannot create the data directory " + directory + ": " + os_error_text(errno));
    }
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::runtime_error("The data directory " + directory + " is not a directory");
    }
    // The directory may have been made earlier by something less careful; it
    // is ours and holds the user's private data.
    if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid()) ::chmod(directory.c_str(), 0700);
}

void check_file_name(std::string_view name) {
    bool plain = !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
                 name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
    if (!plain) throw std::invalid_argument("The store path must be a plain file name: " + dump_json(Json(name)));
}

std::string data_directory() {
    char* path = g_build_filename(g_get_user_data_dir(), std::string(config::kIdentifier).c_str(), nullptr);
    std::string directory(path);
    g_free(path);
    return directory;
}

Registry::Registry(std::string directory) : directory_(std::move(directory)) {}
Registry::~Registry() = default;

void Registry::handle(const std::string& command, const std::optional<Json>& args, const Responder& respond) {
    if (command == "load") return load(args, respond);
    if (command == "get_store") return find_loaded(args, respond);
    try {
        auto rid = commands::Args("plugin:store|" + command, args).u32("rid");
        auto store = store_with_rid(rid);
        if (!store) return respond(Reply::failure("No open store has the id " + std::to_string(rid)));
        bool asked_save = command == "save";
        if (asked_save) store->count_queued_write();
        store->post([command, args, respond, asked_save](SettingsStore& opened) {
            if (asked_save) opened.uncount_queued_write();
            answer(respond, [&] { return opened.run(command, commands::Args("plugin:store|" + command, args)); });
        });
        if (command == "set" || command == "delete" || command == "clear" || command == "reset") {
            store->post_auto_save();
        }
    } catch (const std::exception& error) {
        respond(Reply::failure(error.what()));
    }
}

void Registry::load(const std::optional<Json>& args, const Responder& respond) {
    try {
        std::string name = checked_file_name("load", args);
        const Json* given_defaults = field(args, "defaults");
        Json defaults = given_defaults && given_defaults->is_object() ? *given_defaults : Json::object();
        bool auto_save = auto_save_of(field(args, "autoSave"));
        Named named = store_named(name, true);
        // A later load of a file whose first load failed tries again.
        named.store->post([defaults = std::move(defaults), auto_save, rid = named.rid, respond](SettingsStore& opened) {
            answer(respond, [&] {
                opened.load(defaults, auto_save);
                return Json(rid);
            });
        });
    } catch (const std::exception& error) {
        respond(Reply::failure(error.what()));
    }
}

void Registry::find_loaded(const std::optional<Json>& args, const Responder& respond) {
    try {
        Named named = store_named(checked_file_name("get_store", args), false);
        if (!named.store) return respond(Reply::success(nullptr));
        named.store->post([rid = named.rid, respond](SettingsStore& opened) {
            respond(Reply::success(opened.loaded() ? Json(rid) : Json(nullptr)));
        });
    } catch (const std::exception& error) {
        respond(Reply::failure(error.what()));
    }
}

Registry::Named Registry::store_named(const std::string& name, bool open_missing) {
    std::lock_guard guard(mutex_);
    if (auto found = rids_.find(name); found != rids_.end()) return {found->second, stores_[found->second]};
    if (!open_missing) return {};
    std::uint32_t rid = next_rid_++;
    auto store = std::make_shared<SettingsStore>(directory_, name);
    rids_.emplace(name, rid);
    stores_.emplace(rid, store);
    return {rid, store};
}

std::shared_ptr<SettingsStore> Registry::store_with_rid(std::uint32_t rid) {
    std::lock_guard guard(mutex_);
    auto found = stores_.find(rid);
    return found == stores_.end() ? nullptr : found->second;
}

void Registry::save_all() {
    std::vector<std::shared_ptr<SettingsStore>> stores;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [rid, store] : stores_) stores.push_back(store);
    }
    struct Countdown {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t left;
    };
    auto countdown = std::make_shared<Countdown>();
    countdown->left = stores.size();
    for (const auto& store : stores) {
        // Queued behind every operation already asked for, so the latest
        // values are the ones written. A clean store's file already holds them.
        store->post([countdown](SettingsStore& opened) {
            try {
                if (opened.loaded() && opened.dirty()) opened.save();
            } catch (const std::exception& error) {
                log(error.what());
            }
            std::lock_guard guard(countdown->mutex);
            if (--countdown->left == 0) countdown->done.notify_all();
        });
    }
    std::unique_lock guard(countdown->mutex);
    if (!countdown->done.wait_for(guard, kExitSaveLimit, [&] { return countdown->left == 0; })) {
        log("gave up waiting for the stores to be saved");
    }
}

Registry& shared_registry() {
    // Never destroyed: queued tasks may still run while the process ends.
    static Registry* registry = new Registry(data_directory());
    return *registry;
}

}  // namespace ostrel_lib::shell::services::settings_store
