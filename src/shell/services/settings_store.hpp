#pragma once
// The settings store: the page's key-value stores, one JSON object per file
// in the application's data directory, shared by every caller that opens the
// same file name. File work runs on the worker pool; the operations of one
// store run one after another in the order they arrived.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "dispatch.hpp"

namespace ostrel_lib::shell::services::settings_store {

// Throws std::invalid_argument unless the name is a plain file name: the page
// must never reach outside the data directory.
void check_file_name(std::string_view name);

// g_get_user_data_dir()/<application identifier>
std::string data_directory();

// Makes the directory, 0700, when missing, and takes back what others may do
// in it when it is ours. Throws std::runtime_error when it is no directory.
void ensure_private_directory(const std::string& directory);

class SettingsStore;

class Registry {
public:
    explicit Registry(std::string directory);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // One store-group command ("load", "get", "set", "save", ...). Answers
    // through `respond`, from a worker thread; never blocks the caller.
    void handle(const std::string& command, const std::optional<Json>& args, const Responder& respond);

    // Writes every store with unsaved changes and waits for the writes. For
    // the exit path, after the main loop has ended.
    void save_all();

private:
    struct Named {
        std::uint32_t rid = 0;
        std::shared_ptr<SettingsStore> store;  // null: no store has the name
    };

    void load(const std::optional<Json>& args, const Responder& respond);
    void find_loaded(const std::optional<Json>& args, const Responder& respond);
    // The store opened under a file name, and with `open_missing` a new one
    // when there is none yet.
    Named store_named(const std::string& name, bool open_missing);
    std::shared_ptr<SettingsStore> store_with_rid(std::uint32_t rid);

    std::string directory_;
    std::mutex mutex_;
    std::map<std::string, std::uint32_t> rids_;  // file name -> rid
    std::map<std::uint32_t, std::shared_ptr<SettingsStore>> stores_;
    std::uint32_t next_rid_ = 1;
};

// The stores of the running application, in data_directory().
Registry& shared_registry();

}  // namespace ostrel_lib::shell::services::settings_store
