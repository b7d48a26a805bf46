// Temporary file, sync, rename and directory sync, written once for export,
// the stores and the updater alike.
#include "durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "utf8.hpp"

namespace ostrel_lib::durable_file {

namespace {

[[noreturn]] void throw_os_error(int error) {
    throw WriteError(std::generic_category().message(error) + " (os error " + std::to_string(error) + ")");
}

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

void sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) throw_os_error(errno);
    }
}

// Six letters or digits, as mkstemp makes them: another writer in the same
// directory hits the name only by chance, and O_EXCL then makes us try anew.
std::string random_suffix() {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string suffix(6, ' ');
    for (char& letter : suffix) letter = kLetters[pick(generator)];
    return suffix;
}

// The permission bits of the regular file a write replaces, if there is one.
std::optional<mode_t> replaced_permissions(const std::string& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return info.st_mode & 0777;
}

constexpr int kCreateTries = 100;

// The temporary name beside a target of up to 255 bytes (NAME_MAX) must fit
// too: the dot, the six letters and ".tmp" take 12 of them, so a long name
// is cut short there.
std::string temporary_name(std::string_view name) {
    constexpr std::size_t kNameKept = 255 - 12;
    std::string temporary = ".";
    temporary += name.substr(0, kNameKept);
    temporary += '.';
    temporary += random_suffix();
    temporary += ".tmp";
    return temporary;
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

}  // namespace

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

std::string lossy_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) utf8::append_utf8(text, utf8::next_code_point(bytes, pos));
    return text;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

void Descriptor::close_checked() {
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is gone even when close reports EINTR; retrying could
    // close someone else's.
    if (::close(fd) != 0 && errno != EINTR) throw_os_error(errno);
}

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

Place place_of(std::string_view path) {
    if (has_nul(path)) throw WriteError(kNulByteText);
    const PathParts parts = split_path(path);
    if (!parts.file_name) throw WriteError("no file name");
    std::string directory(parts.parent && !parts.parent->empty() ? *parts.parent : ".");
    return {std::string(path), std::move(directory), lossy_text(*parts.file_name)};
}

TempFile TempFile::create(const Place& place, unsigned mode) {
    const std::optional<mode_t> kept = replaced_permissions(place.target);
    // An overwrite starts private and is opened up to the old file's bits
    // below, which the umask must not narrow.
    const mode_t created_mode = kept ? 0600 : static_cast<mode_t>(mode);
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        std::string path = joined(place.directory, temporary_name(place.name));
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, created_mode);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            throw_os_error(errno);
        }
        TempFile file(Descriptor(fd), std::move(path));
        if (kept && ::fchmod(fd, *kept) != 0) throw_os_error(errno);
        return file;
    }
    throw_os_error(EEXIST);
}

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, std::string())) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        file_ = std::move(other.file_);
        path_ = std::exchange(other.path_, std::string());
    }
    return *this;
}

TempFile::~TempFile() { remove(); }

void TempFile::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

// Synced before the rename so a crash cannot leave an empty target.
void TempFile::finish(const Place& place) {
    sync(file_.get());
    file_.close_checked();
    if (::rename(path_.c_str(), place.target.c_str()) != 0) throw_os_error(errno);
    path_.clear();
    sync_directory(place.directory);
}

void write_atomic(std::string_view path, std::string_view bytes, unsigned mode) {
    const Place place = place_of(path);
    TempFile file = TempFile::create(place, mode);
    write_all(file.fd(), bytes);
    file.finish(place);
}

}  // namespace ostrel_lib::durable_file
