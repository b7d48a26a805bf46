#pragma once
// Native open and save dialogs (GtkFileChooserNative), shown without blocking
// the main loop: the answer goes out when the user responds.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "dispatch.hpp"

namespace ostrel_lib::shell::services::dialogs {

// "open" {title, filters: [{name, extensions}], multiple, directory} and
// "save" {title, filters, defaultPath} -> the chosen path, or null on cancel.
// Called on the main thread.
void handle(GtkWindow* parent, const std::string& command, const std::optional<Json>& args, const Responder& respond);

// "csv" -> "*.[cC][sS][vV]": GTK 3 matches patterns case-sensitively, and a
// file named "DATA.CSV" is a CSV file all the same. "*" stays "*".
std::string extension_pattern(std::string_view extension);

// TEST ONLY. When OSTREL_TEST_DIALOG_ANSWERS names a file, no dialog is shown:
// each request takes the first line of that file as its answer and removes
// it, so an end-to-end test can answer dialogs, even across a restart. An
// empty line answers as a cancel.
struct TestAnswer {
    bool present = false;             // false: the file held no line
    std::optional<std::string> path;  // none: cancel
};
TestAnswer pop_test_answer(const std::string& file);

}  // namespace ostrel_lib::shell::services::dialogs
