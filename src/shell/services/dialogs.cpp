// The native open and save dialogs, and the answer file the end-to-end tests
// use in their place.
#include "shell/services/dialogs.hpp"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "shell/grants.hpp"
#include "shell/main_thread.hpp"
#include "shell/services/serial_queue.hpp"

namespace ostrel_lib::shell::services::dialogs {
namespace {

constexpr const char* kTestAnswersVariable = "OSTREL_TEST_DIALOG_ANSWERS";

// The result points into `args` and is valid only as long as it. A key holding JSON null still
// gives a non-null pointer, so callers check the type too.
const Json* field(const std::optional<Json>& args, const char* key) {
    if (!args || !args->is_object()) return nullptr;
    auto found = args->find(key);
    return found == args->end() ? nullptr : &*found;
}

// A value of another type counts as missing and gives an empty text.
std::string text_field(const std::optional<Json>& args, const char* key) {
    const Json* value = field(args, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag_field(const std::optional<Json>& args, const char* key) {
    const Json* value = field(args, key);
    return value && value->is_boolean() && value->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const std::optional<Json>& args) {
    const Json* filters = field(args, "filters");
    if (!filters || !filters->is_array()) return;
    for (const auto& entry : *filters) {
        // Malformed entries, names and extensions are skipped one by one, so one bad item doesn't
        // lose the other filters.
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (entry.contains("name") && entry["name"].is_string()) {
            gtk_file_filter_set_name(filter, entry["name"].get<std::string>().c_str());
        }
        if (entry.contains("extensions") && entry["extensions"].is_array()) {
            for (const auto& extension : entry["extensions"]) {
                if (extension.is_string()) {
                    gtk_file_filter_add_pattern(filter, extension_pattern(extension.get<std::string>()).c_str());
                }
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// A name alone is proposed in the dialog's current folder; a path also picks
// the folder.
void propose_name(GtkFileChooser* chooser, const std::string& default_path) {
    if (default_path.empty()) return;
    if (default_path.find('/') == std::string::npos) {
        gtk_file_chooser_set_current_name(chooser, default_path.c_str());
        return;
    }
    // "/home/a/dump.sql" gives the folder "/home/a" and the name "dump.sql". A bare name has
    // returned above, as its directory part would be "." and would move the dialog to the working
    // directory.
    gchar* folder = g_path_get_dirname(default_path.c_str());
    gchar* name = g_path_get_basename(default_path.c_str());
    gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(folder);
    g_free(name);
}

// The shape follows `multiple`, not the number of files: a single choice gives a text or null, a
// multiple one gives an array even for one file.
Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
    if (!multiple) {
        gchar* path = gtk_file_chooser_get_filename(chooser);
        Json chosen = path ? Json(std::string(path)) : Json(nullptr);
        g_free(path);
        return chosen;
    }
    Json paths = Json::array();
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next) paths.push_back(std::string(static_cast<char*>(item->data)));
    // Both the list and its texts belong to the caller; the texts were copied into the array
    // above.
    g_slist_free_full(names, g_free);
    return paths;
}

// Carries what the answer needs from show_native, which returns at once, to on_response. `native`
// is the reference made at creation; no parent window owns it, so on_response must release it.
struct PendingDialog {
    GtkFileChooserNative* native;
    Responder respond;
    bool multiple;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    main_thread::expect("a file dialog's answer");
    // Takes back the object that show_native released to the signal, so it is freed on return.
    // This handler must therefore run only once for each dialog.
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    // Any response but accept, such as cancel or closing the dialog, is a success with null, so
    // the page can tell it from a failure.
    Json answer = response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(dialog), pending->multiple)
                                                  : Json(nullptr);
    pending->respond(Reply::success(std::move(answer)));
    g_object_unref(pending->native);
}

void show_native(GtkWindow* parent, bool save, const std::optional<Json>& args, const Responder& respond) {
    main_thread::expect("a file dialog");
    // "directory" and "multiple" count only when opening; a save dialog ignores both and answers
    // with one path.
    bool directory = !save && flag_field(args, "directory");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_field(args, "title");
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    bool multiple = !save && flag_field(args, "multiple");
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // Limits the choice to local files, since the answer is given as file system paths.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        propose_name(chooser, text_field(args, "defaultPath"));
    }
    add_filters(chooser, args);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    auto* pending = new PendingDialog{native, respond, multiple};
    // Connected before the dialog is shown, so that no response can be missed. From here `pending`
    // belongs to the handler.
    g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

SerialQueue& test_answer_queue() {
    static auto* instance = new std::shared_ptr<SerialQueue>(std::make_shared<SerialQueue>());
    return **instance;
}

// TEST ONLY: see pop_test_answer.
void answer_from_file(const std::string& file, bool multiple, const Responder& respond) {
    // One serial queue takes the answers in the order of the requests, so two requests can't read
    // the same first line before either has rewritten the file.
    test_answer_queue().post([file, multiple, respond] {
        TestAnswer answer = pop_test_answer(file);
        // A missing answer is a failure, while an answer without a path stands for a cancelled
        // dialog and gives null. With `multiple` the one path is wrapped in an array, the shape
        // chosen_paths gives.
        if (!answer.present) return respond(Reply::failure("No test dialog answer left in " + file));
        if (!answer.path) return respond(Reply::success(nullptr));
        respond(Reply::success(multiple ? Json::array({*answer.path}) : Json(*answer.path)));
    });
}

}  // namespace

// Builds a glob that matches either case of each letter, as the filter's patterns may be
// case-sensitive: "sql" gives "*.[sS][qQ][lL]" and "7z" gives "*.7[zZ]". "*" alone stays "*", so
// it also matches names without a dot.
std::string extension_pattern(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for bytes above 127.
        auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(byte));
            pattern += static_cast<char>(std::toupper(byte));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '\\';  // an extension is a literal text, never a pattern
            pattern += c;
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Takes the first line off the file and writes the rest back, so each call uses up one answer.
// With "/tmp/a.sql", an empty line and "/tmp/b.sql", the calls give the first path, a cancelled
// dialog, the second path, and then no answer. An unreadable file also gives no answer.
TestAnswer pop_test_answer(const std::string& file) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return {};
    std::string text(contents, length);
    g_free(contents);
    if (text.empty()) return {};
    auto end = text.find('\n');
    std::string line = text.substr(0, end);
    std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
    if (line.ends_with('\r')) line.pop_back();
    g_file_set_contents(file.c_str(), rest.data(), static_cast<gssize>(rest.size()), nullptr);
    TestAnswer answer;
    answer.present = true;
    // An empty line leaves `path` unset while `present` is true, which marks a cancel.
    if (!line.empty()) answer.path = std::move(line);
    return answer;
}

void handle(GtkWindow* parent, const std::string& command, const std::optional<Json>& args, const Responder& respond) {
    // Checked first, so an unknown command neither uses up a test answer nor opens a dialog.
    if (command != "open" && command != "save") {
        return respond(Reply::failure(grants::not_allowed("plugin:dialog|" + command)));
    }
    bool save = command == "save";
    // A variable set to an empty text counts as unset, and the native dialog is shown.
    if (const char* answers = std::getenv(kTestAnswersVariable); answers && *answers) {
        return answer_from_file(answers, !save && flag_field(args, "multiple"), respond);
    }
    show_native(parent, save, args, respond);
}

}  // namespace ostrel_lib::shell::services::dialogs
