// The key edit's transaction: what is kept, what is rolled back, and which
// error the caller sees, whatever step fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/guards/guards.hpp"
#include "db/guards/key_edit.hpp"
#include "error.hpp"

namespace {

using ostrel_lib::AppError;
namespace guards = ostrel_lib::db::guards;

struct Outcome {
    std::string steps;  // the steps taken, in order
    std::string error;  // the display text of the error that went on, if any
};

struct Faults {
    std::uint64_t matched = 1;
    bool matching_fails = false;
    bool edit_fails = false;
    bool commit_fails = false;
    bool ended_by_server = false;  // the failure left no transaction open
    bool roll_back_fails = false;
};

Outcome edit_by_key(const Faults& faults, bool counted_first) {
    Outcome out;
    const guards::KeyEditTransaction transaction{
        [&] { out.steps += "begin "; },
        [&] {
            out.steps += "commit ";
            if (faults.commit_fails) throw AppError::database("commit failed");
        },
        [&] { return !faults.ended_by_server; },
        [&] {
            out.steps += "rollback ";
            if (faults.roll_back_fails) throw AppError::database("rollback failed");
        },
    };
    const auto matched = [&]() -> std::uint64_t {
        out.steps += counted_first ? "count " : "edit ";
        if (faults.matching_fails) throw AppError::database("statement failed");
        return faults.matched;
    };
    const std::function<void()> edit = [&] {
        out.steps += "edit ";
        if (faults.edit_fails) throw AppError::database("edit failed");
    };
    try {
        guards::run_key_edit(transaction, matched, counted_first ? edit : std::function<void()>{});
    } catch (const AppError& error) {
        out.error = error.display();
    }
    return out;
}

TEST(KeyEdit, KeepsTheEditOnlyWhenExactlyOneRowMatched) {
    struct Case {
        const char* name;
        Faults faults;
        bool counted_first;
        const char* steps;
        std::string error;
    };
    const std::string none = std::string("Invalid input: ") + guards::kKeyMatchedNoneText;
    const std::string many = std::string("Invalid input: ") + guards::kKeyMatchedManyText;
    const std::vector<Case> cases = {
        {"one row", {}, false, "begin edit commit ", ""},
        {"one row counted", {}, true, "begin count edit commit ", ""},
        {"no row", {.matched = 0}, false, "begin edit rollback ", none},
        {"no row counted: the edit never runs", {.matched = 0}, true, "begin count rollback ", none},
        {"two rows", {.matched = 2}, false, "begin edit rollback ", many},
        {"two rows counted", {.matched = 2}, true, "begin count rollback ", many},
        {"statement fails",
         {.matching_fails = true},
         false,
         "begin edit rollback ",
         "Database error: statement failed"},
        {"edit after the count fails",
         {.edit_fails = true},
         true,
         "begin count edit rollback ",
         "Database error: edit failed"},
        {"commit fails", {.commit_fails = true}, false, "begin edit commit rollback ", "Database error: commit failed"},
        {"the server ended the transaction", {.matched = 0, .ended_by_server = true}, false, "begin edit ", none},
        {"the rollback fails: the first error goes on",
         {.matched = 2, .roll_back_fails = true},
         false,
         "begin edit rollback ",
         many},
    };
    for (const Case& test : cases) {
        const Outcome result = edit_by_key(test.faults, test.counted_first);
        EXPECT_EQ(result.steps, test.steps) << test.name;
        EXPECT_EQ(result.error, test.error) << test.name;
    }
}

}  // namespace
