#pragma once
// What a driver's pages learned of a table (its key's columns in order, its
// columns' flags and types), kept for the next page of it so a page costs one
// round trip. Each page checks what was kept against what its own answer says
// and reads it afresh when they differ; a change made through the driver, a
// listing of the tree and a failed page forget it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ostrel_lib::db::sql {

template <class Facts>
class KnownTables {
public:
    // Readers take this before they read the catalog and hand it to keep: what
    // they read is dropped when a change was forgotten meanwhile, as it may
    // be older than the change.
    std::uint64_t generation() const {
        std::lock_guard lock(mutex_);
        return generation_;
    }

    std::optional<Facts> find(const std::string& database, const std::string& table) const {
        std::lock_guard lock(mutex_);
        auto known = tables_.find({database, table});
        if (known == tables_.end()) return std::nullopt;
        return known->second;
    }

    void keep(const std::string& database, const std::string& table, Facts facts, std::uint64_t read_at) {
        std::lock_guard lock(mutex_);
        if (read_at != generation_) return;
        // A bound, not a cache policy: a session that opened thousands of
        // tables starts over rather than growing without end.
        if (tables_.size() >= kMostTables) tables_.clear();
        tables_.insert_or_assign({database, table}, std::move(facts));
    }

    void forget(const std::string& database, const std::string& table) {
        std::lock_guard lock(mutex_);
        ++generation_;
        tables_.erase({database, table});
    }

    void forget_database(const std::string& database) {
        std::lock_guard lock(mutex_);
        ++generation_;
        for (auto known = tables_.begin(); known != tables_.end();)
            known = known->first.first == database ? tables_.erase(known) : std::next(known);
    }

    void forget_all() {
        std::lock_guard lock(mutex_);
        ++generation_;
        tables_.clear();
    }

    // Forgets a table (or every table) when it goes out of scope: after a
    // change, made or failed half way, and so after any page that read the
    // table before the change ended.
    class ForgetOnExit {
    public:
        ForgetOnExit(KnownTables& known, std::optional<std::pair<std::string, std::string>> table)
            : known_(known), table_(std::move(table)) {}
        ForgetOnExit(const ForgetOnExit&) = delete;
        ForgetOnExit& operator=(const ForgetOnExit&) = delete;
        ~ForgetOnExit() {
            if (table_)
                known_.forget(table_->first, table_->second);
            else
                known_.forget_all();
        }

    private:
        KnownTables& known_;
        std::optional<std::pair<std::string, std::string>> table_;
    };
    [[nodiscard]] ForgetOnExit forget_on_exit(const std::string& database, const std::string& table) {
        return ForgetOnExit(*this, std::make_pair(database, table));
    }
    [[nodiscard]] ForgetOnExit forget_all_on_exit() { return ForgetOnExit(*this, std::nullopt); }

private:
    static constexpr std::size_t kMostTables = 512;

    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::map<std::pair<std::string, std::string>, Facts> tables_;
};

}  // namespace ostrel_lib::db::sql
