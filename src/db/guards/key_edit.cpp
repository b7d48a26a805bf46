// The edit-by-key transaction: begin, check one row matched, commit, or roll
// back; written once so no driver keeps an edit that matched two rows.
#include "db/guards/key_edit.hpp"

#include "db/guards/guards.hpp"
#include "error.hpp"

namespace ostrel_lib::db::guards {

void run_in_transaction(const KeyEditTransaction& transaction, const std::function<void()>& work) {
    transaction.begin();
    try {
        work();
        transaction.commit();
    } catch (const AppError&) {
        try {
            if (transaction.in_transaction()) transaction.roll_back();
        } catch (const AppError&) {
            // Still inside it, the connection is closed instead of lent again.
        }
        throw;
    }
}

void run_key_edit(const KeyEditTransaction& transaction, const std::function<std::uint64_t()>& matched,
                  const std::function<void()>& after_check) {
    run_in_transaction(transaction, [&] {
        check_one_row_matched(matched());
        if (after_check) after_check();
    });
}

}  // namespace ostrel_lib::db::guards
