#include "commands/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "db/text.hpp"
#include "error.hpp"
#include "commands/commands.hpp"

namespace ostrel_lib::commands::file {

namespace {

constexpr const char* kNulByteText = "file name contained an unexpected NUL byte";

// What the checks need to know of a path. Components are the parts between
// '/' separators; empty and "." parts are skipped, except a leading "." of a
// relative path. std::filesystem is avoided on purpose: it treats "/",
// trailing separators and names such as "a." differently.
struct PathParts {
    bool has_parent_step = false;
    // The last component when it is an ordinary name.
    std::optional<std::string_view> file_name;
    // The text before the last component; none when the path is only a root.
    std::optional<std::string_view> parent;
};

// Drops trailing separators and "." parts, never reaching into the leading
// root or "." that `kept` counts.
std::string_view trim_trailing(std::string_view text, std::size_t kept) {
    while (text.size() > kept) {
        if (text.back() == '/') {
            text.remove_suffix(1);
            continue;
        }
        const auto slash = text.rfind('/');
        const std::size_t part_start = slash == std::string_view::npos ? 0 : slash + 1;
        if (text.substr(part_start) != ".") break;
        text.remove_suffix(1);
    }
    return text;
}

PathParts split_path(std::string_view path) {
    enum class Last { Nothing, Root, Current, Step, Name };
    const bool rooted = path.starts_with('/');
    const bool leading_current = !rooted && (path == "." || path.starts_with("./"));
    const std::size_t body_start = rooted || leading_current ? 1 : 0;

    PathParts parts;
    Last last = rooted ? Last::Root : leading_current ? Last::Current : Last::Nothing;
    std::size_t last_start = 0;
    for (std::size_t pos = body_start; pos <= path.size();) {
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string_view part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") {
            const bool step = part == "..";
            parts.has_parent_step = parts.has_parent_step || step;
            last = step ? Last::Step : Last::Name;
            last_start = pos;
            parts.file_name = step ? std::nullopt : std::optional(part);
        }
        pos = end + 1;
    }
    if (last != Last::Nothing && last != Last::Root) {
        parts.parent = trim_trailing(path.substr(0, last_start), body_start);
    }
    return parts;
}

// Names are shown and reused as text; bytes that are not UTF-8 become U+FFFD.
std::string lossy_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) db::types::append_utf8(text, db::types::next_code_point(bytes, pos));
    return text;
}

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

[[noreturn]] void throw_os_error(int error) {
    throw WriteError(std::generic_category().message(error) + " (os error " + std::to_string(error) + ")");
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Closes on every path out, so a failed write never leaks the descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    void close_checked() {
        const int fd = fd_;
        fd_ = -1;
        // The descriptor is gone even when close reports EINTR; retrying
        // could close someone else's.
        if (::close(fd) != 0 && errno != EINTR) throw_os_error(errno);
    }

private:
    int fd_;
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno);
        }
        if (written == 0) throw WriteError("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) throw_os_error(errno);
    }
}

// Unlinking removes whatever sits at the temporary name, a planted symbolic
// link or a hard link to someone else's file included, without touching what
// it points to.
void remove_stale(const std::string& temp_path) {
    if (::unlink(temp_path.c_str()) != 0 && errno != ENOENT) throw_os_error(errno);
}

Descriptor open_fresh(const std::string& temp_path, unsigned mode) {
    remove_stale(temp_path);
    Descriptor file(::open(temp_path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) throw_os_error(errno);
    return file;
}

// Makes the rename itself durable. A file system that cannot sync
// directories answers EINVAL; the data is already safe by then.
void sync_directory(const std::string& directory) {
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throw_os_error(errno);
    while (::fsync(dir.get()) != 0) {
        if (errno == EINVAL) return;
        if (errno != EINTR) throw_os_error(errno);
    }
}

std::string joined(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

// Where a write to `path` goes: the temporary file beside the target, and the
// directory whose entry the rename changes.
struct Place {
    std::string target;
    std::string directory;
    std::string temp_path;
};

Place place_of(std::string_view path) {
    if (has_nul(path)) throw WriteError(kNulByteText);
    const PathParts parts = split_path(path);
    if (!parts.file_name) throw WriteError("no file name");
    std::string directory(parts.parent && !parts.parent->empty() ? *parts.parent : ".");
    std::string temp_path = joined(directory, "." + lossy_text(*parts.file_name) + ".tmp");
    return {std::string(path), std::move(directory), std::move(temp_path)};
}

// Synced before the rename so a crash cannot leave an empty target.
void finish(const Place& place, Descriptor& file) {
    sync(file.get());
    file.close_checked();
    if (::rename(place.temp_path.c_str(), place.target.c_str()) != 0) throw_os_error(errno);
    sync_directory(place.directory);
}

void check_size(std::size_t size) {
    if (size > MAX_FILE_CONTENT_BYTES) {
        refuse("File content exceeds the " + std::to_string(MAX_FILE_CONTENT_BYTES) + " byte limit");
    }
}

}  // namespace

void write_atomic(std::string_view path, std::string_view bytes, unsigned mode) {
    const Place place = place_of(path);
    Descriptor file = open_fresh(place.temp_path, mode);
    write_all(file.get(), bytes);
    finish(place, file);
}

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
        write_atomic(path, content);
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
    Descriptor file{-1};
    std::size_t written = 0;
    bool busy = true;  // a piece is being written: nobody else touches it
};

class OpenWrites {
public:
    // A new write, claimed by its caller. An earlier write to the same target
    // shares its temporary file, so it ends here: left open by a page that
    // went away, it would otherwise shut the target out until the program
    // ends. One with a piece in flight is waited out by refusing instead.
    std::pair<std::uint32_t, OpenWrite&> reserve(Place place) {
        std::lock_guard lock(mutex_);
        for (auto at = writes_.begin(); at != writes_.end();) {
            if (at->second.place.temp_path != place.temp_path) {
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
    void drop(std::uint32_t id, bool finished) {
        std::lock_guard lock(mutex_);
        const auto found = writes_.find(id);
        if (found == writes_.end()) return;
        if (!finished) ::unlink(found->second.place.temp_path.c_str());
        writes_.erase(found);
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
    write_all(write.file.get(), content);
    write.written += content.size();
}

// Runs one step of an open write; any failure ends the write.
template <class Step>
void step_or_drop(std::uint32_t id, Step&& step) {
    try {
        step();
    } catch (const WriteError& error) {
        open_writes().drop(id, false);
        refuse_failed_write(error);
    } catch (...) {
        open_writes().drop(id, false);
        throw;
    }
}

std::uint32_t write_first_piece(std::string_view path, std::string_view content) {
    check_export(path, content.size());
    Place place;
    try {
        place = place_of(path);
    } catch (const WriteError& error) {
        refuse_failed_write(error);
    }
    auto [id, write] = open_writes().reserve(std::move(place));
    step_or_drop(id, [&] {
        write.file = open_fresh(write.place.temp_path, 0666);
        append(write, content);
    });
    open_writes().release(id);
    return id;
}

void write_later_piece(std::uint32_t id, std::string_view path, std::string_view content, bool last) {
    OpenWrite& write = open_writes().claim(id, path);
    step_or_drop(id, [&] {
        append(write, content);
        if (last) finish(write.place, write.file);
    });
    if (last) {
        open_writes().drop(id, true);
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
        open_writes().drop(id, false);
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
