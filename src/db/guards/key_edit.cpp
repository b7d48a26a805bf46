// The edit-by-key transaction: begin, check one row matched, commit, or roll
// back; written once so no driver keeps an edit that matched two rows.
#include "db/guards/key_edit.hpp"

#include "db/guards/guards.hpp"
#include "error.hpp"

namespace ostrel_lib::db::guards {

void run_key_edit(const KeyEditTransaction& transaction, const std::function<std::uint64_t()>& matched,
                  const std::function<void()>& after_check) {
    transaction.begin();
    try {
        check_one_row_matched(matched());
        if (after_check) after_check();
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

}  // namespace ostrel_lib::db::guards
