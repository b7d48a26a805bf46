// The export command: the checks of the chosen path and the writes of an
// export sent in pieces, each landing whole or not at all.
#include "commands/file.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "commands/commands.hpp"
#include "durable_file.hpp"
#include "error.hpp"

namespace ostrel_lib::commands::file {

using durable_file::has_nul;
using durable_file::kNulByteText;
using durable_file::lossy_text;
using durable_file::PathParts;
using durable_file::Place;
using durable_file::split_path;
using durable_file::TempFile;
using durable_file::WriteError;

namespace {

// The part of the name after its last dot; none without a dot or when the
// only dot starts the name (".csv" is a hidden file without extension).
std::string lowered_extension(std::optional<std::string_view> file_name) {
    if (!file_name) return "";
    const auto dot = file_name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    std::string extension = lossy_text(file_name->substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool is_allowed(std::string_view extension) {
    for (std::string_view allowed : ALLOWED_FILE_EXTENSIONS) {
        if (extension == allowed) return true;
    }
    return false;
}

std::string allowed_list() {
    std::string list;
    for (std::string_view allowed : ALLOWED_FILE_EXTENSIONS) {
        if (!list.empty()) list += ", ";
        list += allowed;
    }
    return list;
}

[[noreturn]] void refuse(std::string message) { throw AppError::invalid_input(std::move(message)); }

void check_size(std::size_t size) {
    if (size > MAX_FILE_CONTENT_BYTES) {
        refuse("File content exceeds the " + std::to_string(MAX_FILE_CONTENT_BYTES) + " byte limit");
    }
}

}  // namespace

namespace {

// Every check of an export in its fixed order, for a file of `size` bytes.
void check_export(std::string_view path, std::size_t size) {
    if (path.empty()) refuse("File path is empty");
    check_size(size);
    const PathParts parts = split_path(path);
    if (parts.has_parent_step) refuse("Path traversal ('..') is not allowed");
    if (!parts.parent) refuse("File path has no parent directory");
    // The parent query below is the first file-system access; a NUL would
    // cut the path short there.
    if (has_nul(path)) refuse(std::string("Failed to write file: ") + kNulByteText);
    if (!parts.parent->empty()) {
        struct stat info {};
        const std::string parent(*parts.parent);
        if (::stat(parent.c_str(), &info) != 0) refuse("Parent directory does not exist: " + lossy_text(parent));
    }
    const std::string extension = lowered_extension(parts.file_name);
    if (!is_allowed(extension)) {
        refuse("File extension '." + extension + "' is not allowed. Allowed: " + allowed_list());
    }
}

[[noreturn]] void refuse_failed_write(const WriteError& error) {
    refuse(std::string("Failed to write file: ") + error.what());
}

}  // namespace

void write_checked(std::string_view path, std::string_view content) {
    check_export(path, content.size());
    try {
        durable_file::write_atomic(path, content);
    } catch (const WriteError& error) {
        refuse_failed_write(error);
    }
}

namespace {

// An export too long for one request comes as a sequence of pieces under one
// write: the first opens the temporary file, each later one appends, the last
// syncs it and renames it into place. Until then the target is untouched and
// a failed piece removes the temporary file, so the file still appears whole
// or not at all.
struct OpenWrite {
    Place place;
    std::optional<TempFile> file;
    std::size_t written = 0;
    bool busy = true;  // a piece is being written: nobody else touches it
};

class OpenWrites {
public:
    // A new write, claimed by its caller. An earlier write to the same target
    // ends here: left open by a page that went away, it would otherwise keep
    // its temporary file until the program ends, and its last piece would
    // overwrite this one's file. One with a piece in flight is waited out by
    // refusing instead.
    std::pair<std::uint32_t, OpenWrite&> reserve(Place place) {
        std::lock_guard lock(mutex_);
        for (auto at = writes_.begin(); at != writes_.end();) {
            const Place& earlier = at->second.place;
            if (earlier.directory != place.directory || earlier.name != place.name) {
                ++at;
            } else if (at->second.busy) {
                refuse("Failed to write file: the file is already being written");
            } else {
                at = writes_.erase(at);
            }
        }
        const std::uint32_t id = next_id_++;
        OpenWrite& write = writes_[id];
        write.place = std::move(place);
        return {id, write};
    }

    // The write of a later piece, marked busy; the entry stays put until the
    // claimer releases or drops it.
    OpenWrite& claim(std::uint32_t id, std::string_view path) {
        std::lock_guard lock(mutex_);
        const auto found = writes_.find(id);
        if (found == writes_.end() || found->second.busy || found->second.place.target != path) {
            refuse("Failed to write file: no write of this file is open");
        }
        found->second.busy = true;
        return found->second;
    }

    void release(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        writes_.at(id).busy = false;
    }

    // Forgets the write; an unfinished one takes its temporary file along.
    void drop(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        writes_.erase(id);
    }

private:
    std::mutex mutex_;
    std::map<std::uint32_t, OpenWrite> writes_;
    std::uint32_t next_id_ = 1;
};

OpenWrites& open_writes() {
    static OpenWrites writes;
    return writes;
}

void append(OpenWrite& write, std::string_view content) {
    check_size(write.written + content.size());
    durable_file::write_all(write.file->fd(), content);
    write.written += content.size();
}

// Runs one step of an open write; any failure ends the write.
template <class Step>
void step_or_drop(std::uint32_t id, Step&& step) {
    try {
        step();
    } catch (const WriteError& error) {
        open_writes().drop(id);
        refuse_failed_write(error);
    } catch (...) {
        open_writes().drop(id);
        throw;
    }
}

std::uint32_t write_first_piece(std::string_view path, std::string_view content) {
    check_export(path, content.size());
    Place place;
    try {
        place = durable_file::place_of(path);
    } catch (const WriteError& error) {
        refuse_failed_write(error);
    }
    // Named apart, not as a structured binding: clang 14 cannot capture one.
    const auto reserved = open_writes().reserve(std::move(place));
    const std::uint32_t id = reserved.first;
    OpenWrite& write = reserved.second;
    step_or_drop(id, [&] {
        write.file = TempFile::create(write.place, 0666);
        append(write, content);
    });
    open_writes().release(id);
    return id;
}

void write_later_piece(std::uint32_t id, std::string_view path, std::string_view content, bool last) {
    OpenWrite& write = open_writes().claim(id, path);
    step_or_drop(id, [&] {
        append(write, content);
        if (last) write.file->finish(write.place);
    });
    if (last) {
        open_writes().drop(id);
    } else {
        open_writes().release(id);
    }
}

ReplyValue write_piece(const Args& args, std::string_view path, std::string_view content, std::string_view piece) {
    if (piece == "first") return write_first_piece(path, content);
    const std::uint32_t id = args.u32("writeId");
    if (piece == "next" || piece == "last") {
        write_later_piece(id, path, content, piece == "last");
    } else if (piece == "abort") {
        open_writes().claim(id, path);
        open_writes().drop(id);
    } else {
        refuse("Unknown piece of a file write: " + lossy_text(piece));
    }
    return nullptr;
}

}  // namespace

ReplyValue write_file(AppState&, const Args& args) {
    const auto path = args.text("path");
    const auto content = args.text("content");
    const auto piece = args.optional_text("piece");
    if (piece) return write_piece(args, path, content, *piece);
    write_checked(path, content);
    return nullptr;
}

}  // namespace ostrel_lib::commands::file
