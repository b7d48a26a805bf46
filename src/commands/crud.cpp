// Row commands: a page of rows, and the insert, update, delete and document
// replacement of one row.
#include "commands/commands.hpp"
#include "db/results/reply.hpp"

namespace ostrel_lib::commands::crud {

using db::DatabaseDriver;

// `limit` and `offset` have no defaults, so a request without either fails; only the filters may
// be left out.
ReplyValue get_rows(AppState& state, const Args& args) {
    const TableArgs target = table_args(args);
    auto limit = args.u32("limit");
    auto offset = args.u32("offset");
    auto filters = args.optional_filters("filters");
    // The reply is built from the result after `run_command` has returned, so the command covers
    // the driver's read alone and no longer counts as running during the conversion.
    return ReplyValue::written(db::results::reply_pieces(
        run_command(state, target.connection_id, CommandKind::Read, [&](DatabaseDriver& driver) {
            return driver.get_rows(target.database, target.table, limit, offset, filters);
        })));
}

ReplyValue insert_row(AppState& state, const Args& args) {
    const TableArgs target = table_args(args);
    // Read before the driver is looked up, so a missing `data` is reported first. Whether the
    // exact form is wanted is known only once the driver is at hand, hence the swap inside the
    // lambda.
    auto data = args.json("data");
    run_command(state, target.connection_id, CommandKind::Edit, [&](DatabaseDriver& driver) {
        // As a double, 12345678901234567890.5 would lose its last digits; a driver that keeps
        // exact numbers gets the value as sent.
        if (driver.keeps_exact_numbers()) data = args.exact_json("data");
        driver.insert_row(target.database, target.table, std::move(data));
    });
    return nullptr;
}

ReplyValue update_row(AppState& state, const Args& args) {
    const TableArgs target = table_args(args);
    auto primary_key = args.json("primaryKey");
    auto data = args.json("data");
    run_command(state, target.connection_id, CommandKind::Edit, [&](DatabaseDriver& driver) {
        // Key and data are swapped together: a rounded key could miss the row it names, and
        // rounded data would store another value.
        if (driver.keeps_exact_numbers()) {
            primary_key = args.exact_json("primaryKey");
            data = args.exact_json("data");
        }
        // Moving out of the captured values is fine because the operation runs once; a second run
        // would find them emptied.
        driver.update_row(target.database, target.table, std::move(primary_key), std::move(data));
    });
    return nullptr;
}

ReplyValue delete_row(AppState& state, const Args& args) {
    const TableArgs target = table_args(args);
    auto primary_key = args.json("primaryKey");
    run_command(state, target.connection_id, CommandKind::Edit, [&](DatabaseDriver& driver) {
        // The key alone picks the row to delete, so its exact digits matter here too.
        if (driver.keeps_exact_numbers()) primary_key = args.exact_json("primaryKey");
        driver.delete_row(target.database, target.table, std::move(primary_key));
    });
    return nullptr;
}

// The collection's name is read under its own key but lands in `target.table`, so an error about
// it names `collection`. The document is picked by the single value under `id`, not by a
// `primaryKey`.
ReplyValue replace_document(AppState& state, const Args& args) {
    const TableArgs target = table_args(args, "collection");
    auto document_id = args.json("id");
    auto replacement = args.json("replacement");
    run_command(state, target.connection_id, CommandKind::Edit, [&](DatabaseDriver& driver) {
        if (driver.keeps_exact_numbers()) {
            document_id = args.exact_json("id");
            replacement = args.exact_json("replacement");
        }
        driver.replace_document(target.database, target.table, std::move(document_id), std::move(replacement));
    });
    return nullptr;
}

}  // namespace ostrel_lib::commands::crud
