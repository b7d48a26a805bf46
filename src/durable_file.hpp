#pragma once
// Files written so that a crash or a failed write never leaves a half-written
// target: the bytes go to a temporary file of a fresh name beside it, are
// synced, renamed over the target, and the directory is synced so the rename
// itself lasts. A failed write removes its temporary file again. Export, the
// stores and the updater all write this way.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel_lib::durable_file {

// An input/output failure. The text is what the user reads behind the
// caller's own prefix, e.g. "Is a directory (os error 21)".
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kNulByteText = "file name contained an unexpected NUL byte";

// What a write needs to know of a path. Components are the parts between '/'
// separators; empty and "." parts are skipped, except a leading "." of a
// relative path. std::filesystem is avoided on purpose: it treats "/",
// trailing separators and names such as "a." differently.
struct PathParts {
    bool has_parent_step = false;
    // The last component when it is an ordinary name.
    std::optional<std::string_view> file_name;
    // The text before the last component; none when the path is only a root.
    std::optional<std::string_view> parent;
};
PathParts split_path(std::string_view path);

// Names are shown and reused as text; bytes that are not UTF-8 become U+FFFD.
std::string lossy_text(std::string_view bytes);

bool has_nul(std::string_view text);

// Closes on every path out, so a failed write never leaks the descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();
    int get() const { return fd_; }
    // Throws WriteError when the close reports a failure.
    void close_checked();

private:
    int fd_;
};

// Where a write to `path` goes: the target, the directory whose entry the
// rename changes, and the target's file name as text.
struct Place {
    std::string target;
    std::string directory;
    std::string name;
};
// Throws WriteError for a path with a NUL byte or without a file name.
Place place_of(std::string_view path);

void write_all(int fd, std::string_view bytes);

// The temporary file of one write, in the target's directory. Whatever leaves
// it unfinished, a failure or an early return, removes it again.
class TempFile {
public:
    // Made under a name nobody has, with O_EXCL: a file or link already beside
    // the target is never followed, replaced or removed. An overwrite keeps
    // the permission bits of the file it replaces; a new file gets `mode`
    // less the umask.
    static TempFile create(const Place& place, unsigned mode);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    int fd() const { return file_.get(); }
    const std::string& path() const { return path_; }
    // Syncs and closes the file, renames it over the target and syncs the
    // directory.
    void finish(const Place& place);

private:
    TempFile(Descriptor file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
    void remove();

    Descriptor file_;
    std::string path_;  // empty once renamed or removed
};

// The whole write in one call. Throws WriteError.
void write_atomic(std::string_view path, std::string_view bytes, unsigned mode = 0666);

}  // namespace ostrel_lib::durable_file
