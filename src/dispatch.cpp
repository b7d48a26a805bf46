// The command dispatcher: matches one of the 21 command names and starts the
// body on a worker thread; the caller's thread never waits on a database.
#include <array>
#include <string_view>

#include "commands/commands.hpp"
#include "db/results/memory.hpp"
#include "dispatch.hpp"
#include "runtime.hpp"

namespace ostrel_lib {
namespace {

using commands::CommandBody;

struct CommandEntry {
    std::string_view name;
    CommandBody body;
};

// The size is written out by hand and must follow the list: a size too large would leave entries
// with an empty name and a null body, one too small does not compile.
constexpr std::array<CommandEntry, 20> kCommands = {{
    {"test_connection", commands::connection::test_connection},
    {"connect", commands::connection::connect},
    {"disconnect", commands::connection::disconnect},
    {"ping_connection", commands::connection::ping_connection},
    {"list_databases", commands::schema::list_databases},
    {"list_tables", commands::schema::list_tables},
    {"list_columns", commands::schema::list_columns},
    {"get_table_ddl", commands::schema::get_table_ddl},
    {"list_foreign_keys", commands::schema::list_foreign_keys},
    {"get_rows", commands::crud::get_rows},
    {"insert_row", commands::crud::insert_row},
    {"update_row", commands::crud::update_row},
    {"delete_row", commands::crud::delete_row},
    {"replace_document", commands::crud::replace_document},
    {"add_column", commands::columns::add_column},
    {"drop_column", commands::columns::drop_column},
    {"rename_column", commands::columns::rename_column},
    {"modify_column", commands::columns::modify_column},
    {"execute_query", commands::query::execute_query},
    {"write_file", commands::file::write_file},
}};

// Kept out of the table because it has no body to run; dispatch_command answers it directly on the
// caller's thread.
constexpr std::string_view kPackagedQuery = "is_packaged_msix";

// A null result means the name is unknown, which dispatch_command turns into false.
CommandBody find_command(std::string_view name) {
    for (const auto& entry : kCommands) {
        if (entry.name == name) return entry.body;  // compares lengths first
    }
    return nullptr;
}

// Runs one body and turns every outcome into a reply; nothing escapes.
Reply run_body(AppState& state, CommandBody body, const std::string& name, const std::optional<Json>& args) {
    // Handlers are tried in order. Argument errors go out with their own text, while other
    // standard exceptions are first wrapped as database errors.
    try {
        // Numbers a double would round reach only the drivers that ask for them.
        if (args && has_exact_numbers(*args)) {
            // A named local, so the rounded copy outlives the reader built on it and the body's
            // whole run.
            const std::optional<Json> rounded = round_exact_numbers(*args);
            commands::Args reader(name, rounded, &*args);
            return Reply::answer(body(state, reader));
        }
        commands::Args reader(name, args);
        return Reply::answer(body(state, reader));
    } catch (const commands::ArgError& error) {
        return Reply::failure(error.what());
    } catch (const AppError& error) {
        return Reply::failure(error.display());
    } catch (const std::exception& error) {
        return Reply::failure(AppError::database(error.what()).display());
    } catch (...) {
        return Reply::failure(AppError::database("unexpected internal failure").display());
    }
}

}  // namespace

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

bool dispatch_command(AppState& state, Request request) {
    if (request.name == kPackagedQuery) {
        request.respond(Reply::success(false));
        return true;
    }
    CommandBody body = find_command(request.name);
    // Returns before the request is moved, with respond never called, so the caller still owes an
    // answer.
    if (!body) return false;
    // The request moves into the task, but state is captured by reference and must outlive every
    // spawned body. The lambda is mutable because it resets the arguments.
    runtime::spawn([&state, body, request = std::move(request)]() mutable {
        Reply reply = run_body(state, body, request.name, request.args);
        // The body has finished with the arguments, so their memory is freed before the reply goes
        // out.
        request.args.reset();
        // Counted before the reply is moved away below. A reply carried in value has no pieces and
        // counts as zero.
        std::uint64_t written_bytes = 0;
        for (const std::string& piece : reply.written) written_bytes += piece.size();
        request.respond(std::move(reply));
        // Comes after respond, once the reply has been handed over.
        db::results::release_after(written_bytes);
    });
    return true;
}

}  // namespace ostrel_lib
