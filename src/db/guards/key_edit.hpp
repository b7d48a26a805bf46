#pragma once
// The one transaction an SQL driver runs an edit by key in: begun, the key's
// rows matched, kept only when exactly one was, and rolled back otherwise.
// Each driver brings its own statements; what counts as matched and what is
// refused stays here.
#include <cstdint>
#include <functional>

namespace ostrel_lib::db::guards {

// A driver's own steps for the transaction around one edit by key.
struct KeyEditTransaction {
    std::function<void()> begin;
    std::function<void()> commit;
    // Whether the session is still inside the transaction after a failure:
    // a server that ended it on the error leaves nothing to roll back.
    std::function<bool()> in_transaction;
    std::function<void()> roll_back;
};

// Begins `transaction`, runs `work` and commits. On an AppError the
// transaction is rolled back while the session is still inside it, and the
// error goes on.
void run_in_transaction(const KeyEditTransaction& transaction, const std::function<void()>& work);

// Begins `transaction` and runs `matched`, which answers how many rows the
// key found, by running the edit or by counting them first; refuses unless
// that is exactly one (check_one_row_matched); then runs `after_check`, if
// given (the edit itself, where the rows were counted first), and commits,
// as run_in_transaction.
void run_key_edit(const KeyEditTransaction& transaction, const std::function<std::uint64_t()>& matched,
                  const std::function<void()>& after_check = {});

}  // namespace ostrel_lib::db::guards
