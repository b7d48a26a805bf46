/*
 * Drives write_checked, write_atomic and the write_file command against a real file system and
 * compares the exact error texts as well as what is left in the directory. Most cases are table
 * rows whose path goes through expand and then refusal_of, which turns a refusal or a success into
 * one string. The second fixture sends a write in pieces: the reply to the first piece is an id
 * that the following ones must carry, with one AppState shared by all of them. The disk-full tests
 * mount a small tmpfs that must be gone again before TearDown removes the test directory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/file.hpp"
#include "durable_file.hpp"
#include "error.hpp"

namespace ostrel_lib::commands::file {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using durable_file::write_atomic;
using durable_file::WriteError;

// The messages are compared as whole strings, so a change of wording in the code under test has to
// be repeated here.
const std::string kTraversal = "Path traversal ('..') is not allowed";
const std::string kNoParent = "File path has no parent directory";
// The text after the colon is what a WriteError carries by itself, as the direct write_atomic call
// further down shows; the prefix appears when the error comes through write_checked.
const std::string kNulByte = "Failed to write file: file name contained an unexpected NUL byte";

// The extension is given as the check reports it: lowercase and without its dot. "report.EXE" is
// refused as '.exe', and a name without an extension as '.'.
std::string extension_refusal(const std::string& extension) {
    return "File extension '." + extension + "' is not allowed. Allowed: csv, json, sql, txt, md, log";
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty content
// also shows that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary object, so the content is flushed and the file closed before the
// function returns. An existing file is truncated in place and keeps its inode and mode.
void put_file(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

bool exists_as_link_or_file(const std::string& path) {
    struct stat info {};
    // lstat looks at the name itself and does not follow a link, so a dangling symlink counts as
    // present. fs::exists would report false for it.
    return ::lstat(path.c_str(), &info) == 0;
}

// Temporary files of a write are named ".{name}.{six letters}.tmp".
bool is_temporary_of(const std::string& entry, const std::string& target_name) {
    const std::string prefix = "." + target_name + ".";
    // The 10 is six letters plus the four bytes of ".tmp". For "out.csv" the prefix ".out.csv."
    // has 9 bytes, so a match has 19; the shorter ".out.csv.tmp" is not one.
    return entry.size() == prefix.size() + 10 && entry.starts_with(prefix) && entry.ends_with(".tmp");
}

// Looser than is_temporary_of: a leading dot and a ".tmp" ending are enough, whatever the target
// was, so leftovers with an unexpected middle part are counted too.
long temporaries_in(const std::vector<std::string>& names) {
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& name) { return name.starts_with('.') && name.ends_with(".tmp"); });
}

mode_t permissions_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky. After a failed stat the zeroed struct makes this 0.
    return info.st_mode & 07777;
}

// Every test runs inside a fresh directory that is also the current
// directory, so bare and relative names land there and nowhere else.
class WriteFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ostrel-file-XXXXXX").string();
        // mkdtemp replaces the six X in place, which is why the pattern is a mutable string and
        // why dir_ is taken from it only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Must be read before the change of directory, since TearDown returns to it.
        previous_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }

    void TearDown() override {
        // Leaves the directory before deleting it; otherwise the process would be left with a
        // current directory that no longer exists, and the next SetUp could not read it.
        fs::current_path(previous_cwd_);
        fs::remove_all(dir_);
    }

    std::string in_dir(const std::string& name) const { return dir_ + "/" + name; }

    // "{dir}" in a case's path stands for the test directory.
    std::string expand(std::string path) const {
        for (auto at = path.find("{dir}"); at != std::string::npos; at = path.find("{dir}", at)) {
            // The 5 is the length of "{dir}". find and replace work on the string's length, not on
            // a terminator, so a path with an embedded NUL comes through whole.
            path.replace(at, 5, dir_);
        }
        return path;
    }

    // Names only, not recursive, dot files included. directory_iterator promises no order, so the
    // sort is what lets tests compare the result with a fixed list.
    std::vector<std::string> listing(const std::string& sub = "") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sub.empty() ? dir_ : in_dir(sub))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The refusal's message, or "<written>" when the write went through.
    static std::string refusal_of(const std::string& path, std::string_view content = "data") {
        // An AppError of another kind is recorded as a failure but its text is still returned. An
        // exception of any unrelated type leaves the helper and fails the test. Relative paths
        // work here without the fixture's help because the current directory is the test
        // directory.
        try {
            write_checked(path, content);
        } catch (const AppError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::InvalidInput) << path;
            return error.message();
        }
        return "<written>";
    }

    std::string dir_;
    fs::path previous_cwd_;
};

struct RefusalCase {
    std::string path;
    std::string message;
};

TEST_F(WriteFileTest, ChecksRefuseInTheirOrderAndTouchNothing) {
    // Rows that break two rules at once pin the order of the checks. "/no/such/../x.exe" gets the
    // traversal text, so that check comes before the parent lookup and the extension;
    // "/no/such/dir/x.exe" gets the parent text, so the lookup comes before the extension.
    // "~/x.csv" names "~" as its parent: the tilde is not expanded. A name that is nothing but
    // ".csv" counts as having no extension.
    const std::vector<RefusalCase> cases = {
        {"", "File path is empty"},
        {"   ", extension_refusal("")},  // blanks are a name, not an empty path
        {"/tmp/../etc/x.csv", kTraversal},
        {"../x.csv", kTraversal},
        {"/tmp/a/..", kTraversal},
        {"a//../b.csv", kTraversal},
        {"..", kTraversal},
        {"/no/such/../x.exe", kTraversal},
        {"/", kNoParent},
        {"//", kNoParent},
        {"/./", kNoParent},
        {"/no/such/dir/x.csv", "Parent directory does not exist: /no/such/dir"},
        {"/no/such/dir//x.csv", "Parent directory does not exist: /no/such/dir"},
        {"/no/such/dir/./x.csv", "Parent directory does not exist: /no/such/dir"},
        {"/no/such/dir/x.csv/", "Parent directory does not exist: /no/such/dir"},
        {"/no/such/dir/x.exe", "Parent directory does not exist: /no/such/dir"},
        {"~/x.csv", "Parent directory does not exist: ~"},
        {"no/such/x.csv", "Parent directory does not exist: no/such"},
        {"./no/x.csv", "Parent directory does not exist: ./no"},
        {"{dir}/report.EXE", extension_refusal("exe")},
        {"{dir}/a.Csv.ExE", extension_refusal("exe")},
        {"{dir}/a.csv.bak", extension_refusal("bak")},
        {"{dir}/README", extension_refusal("")},
        {"{dir}/.csv", extension_refusal("")},
        {"{dir}/a.", extension_refusal("")},
        {"{dir}/.", extension_refusal("")},
        {"x.exe", extension_refusal("exe")},
        {".", extension_refusal("")},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(expand(c.path)), c.message) << c.path;
    // The rows inside the test directory must leave neither a target nor a temporary file behind.
    EXPECT_TRUE(listing().empty());
}

TEST_F(WriteFileTest, NulInThePathIsRefusedBeforeAnyFileIsTouched) {
    // The s suffix keeps the bytes after the NUL. A plain literal converted to std::string would
    // stop there, and "x\0.csv" would turn into the harmless name "x".
    const std::vector<RefusalCase> cases = {
        {"{dir}/out\0.csv"s, kNulByte},
        {"x\0.csv"s, kNulByte},
        {"{dir}/a\0b.exe"s, kNulByte},    // before the extension check
        {"/no/such\0/x.csv"s, kNulByte},  // before the parent is looked up
        {"{dir}/sub\0/out.csv"s, kNulByte},
        {"/\0"s, kNulByte},
        {"../a\0.csv"s, kTraversal},  // the pure text checks still come first
        {"/\0/.."s, kTraversal},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(expand(c.path)), c.message);
    EXPECT_TRUE(listing().empty());

    // Calls write_atomic without the checks in front of it, to show that it refuses a NUL by
    // itself. If the name were passed on as a C string, the data would land in a file called
    // "out".
    try {
        write_atomic(in_dir("out\0.csv"s), "data");
        ADD_FAILURE() << "write_atomic accepted a NUL byte";
    } catch (const WriteError& error) {
        EXPECT_STREQ(error.what(), "file name contained an unexpected NUL byte");
    }
    EXPECT_TRUE(listing().empty());
}

TEST_F(WriteFileTest, AcceptedPathsAreWrittenWhole) {
    // Parents have to exist already, so both directories are made up front. The one called "~"
    // shows that a tilde is an ordinary name here.
    fs::create_directory(in_dir("sub"));
    fs::create_directory(in_dir("~"));
    struct Case {
        std::string path;
        std::string written;  // relative to the test directory
    };
    // "..x.csv" and "..csv" start with two dots yet are accepted, so the traversal check looks at
    // whole path components. The last row has 251 + 4 = 255 bytes; the usual temporary name around
    // it would need 1 + 255 + 1 + 6 + 4 = 267, more than a name may have, so this row also covers
    // targets for which that pattern is too long.
    const std::vector<Case> cases = {
        {"{dir}/report.CSV", "report.CSV"},
        {"{dir}/a.tar.csv", "a.tar.csv"},
        {"{dir}/..x.csv", "..x.csv"},
        {"{dir}/..csv", "..csv"},
        {"{dir}/b.json", "b.json"},
        {"{dir}/c.sql", "c.sql"},
        {"{dir}/d.txt", "d.txt"},
        {"{dir}/e.md", "e.md"},
        {"{dir}/f.log", "f.log"},
        {"x.csv", "x.csv"},
        {"./y.json", "y.json"},
        {"{dir}//sub/./z.md", "sub/z.md"},
        {"sub/w.txt", "sub/w.txt"},
        {"~/t.txt", "~/t.txt"},
        {"{dir}/" + std::string(251, 'n') + ".csv", std::string(251, 'n') + ".csv"},  // 255 bytes, NAME_MAX
    };
    for (const auto& c : cases) {
        // CRLF and a two-byte UTF-8 character would show any newline translation or re-encoding.
        // The file name at the end makes each content unique, so a write that landed on another
        // row's file cannot pass.
        const std::string content = "line 1\r\nline 2 \xC3\xA9 for " + c.written;
        EXPECT_EQ(refusal_of(expand(c.path), content), "<written>") << c.path;
        EXPECT_EQ(read_file(in_dir(c.written)), content) << c.path;
    }
    // Looks in each directory that received a file, because listing does not descend into
    // subdirectories.
    for (const char* sub : {"", "sub", "~"}) EXPECT_EQ(temporaries_in(listing(sub)), 0) << sub;
}

TEST_F(WriteFileTest, SizeLimitIsExactAndCheckedBeforeThePath) {
    // 268435456 is 256 * 1024 * 1024.
    const std::string size_refusal = "File content exceeds the 268435456 byte limit";
    // One buffer, a byte over the limit, serves both halves of the test: the view below covers all
    // but its last byte and saves a second allocation of this size. The buffer must stay alive and
    // unchanged while the view is in use.
    std::string content(MAX_FILE_CONTENT_BYTES + 1, 'x');
    const std::string_view at_limit(content.data(), MAX_FILE_CONTENT_BYTES);

    EXPECT_EQ(refusal_of(in_dir("big.csv"), at_limit), "<written>");
    EXPECT_EQ(fs::file_size(in_dir("big.csv")), MAX_FILE_CONTENT_BYTES);
    // Removed so that the empty listing at the end speaks for the refused writes alone.
    fs::remove(in_dir("big.csv"));

    // The empty path is still reported first; every other row gets the size text even though
    // "../x.exe", "/" and the missing parent would be refused on their own. The order is therefore
    // empty path, size, then the remaining path checks.
    const std::vector<RefusalCase> cases = {
        {"{dir}/big.csv", size_refusal},  {"", "File path is empty"}, {"../x.exe", size_refusal}, {"/", size_refusal},
        {"/no/such/x.csv", size_refusal},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(expand(c.path), content), c.message) << c.path;
    EXPECT_TRUE(listing().empty());
}

TEST_F(WriteFileTest, EmptyContentGivesAnEmptyFile) {
    EXPECT_EQ(refusal_of(in_dir("empty.csv"), ""), "<written>");
    // ASSERT rather than EXPECT, because file_size throws when the file is missing.
    ASSERT_TRUE(fs::is_regular_file(in_dir("empty.csv")));
    EXPECT_EQ(fs::file_size(in_dir("empty.csv")), 0u);
}

TEST_F(WriteFileTest, ReplacingPutsANewFileInPlace) {
    const std::string target = in_dir("out.csv");
    put_file(target, "old content");
    // 0600 differs from the 0644 that a new file gets under the umask of 022 set below, so the two
    // outcomes can be told apart.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    struct stat old_info {};
    ASSERT_EQ(::stat(target.c_str(), &old_info), 0);
    // Opened before the write, this descriptor keeps the old inode alive after its name has gone.
    // That also stops the file system from reusing the inode number, without which the st_ino
    // comparison would prove nothing.
    const int old_fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_fd, 0);

    // The umask belongs to the whole process, so it is changed just around the write. The outcome
    // is kept in a variable and checked after the old value is back.
    const mode_t previous_umask = ::umask(022);
    const std::string outcome = refusal_of(target, "new");
    ::umask(previous_umask);
    EXPECT_EQ(outcome, "<written>");

    struct stat new_info {};
    ASSERT_EQ(::stat(target.c_str(), &new_info), 0);
    EXPECT_NE(new_info.st_ino, old_info.st_ino);
    EXPECT_EQ(new_info.st_mode & 07777, 0600u);  // the replaced file's bits, not the umask's
    EXPECT_EQ(read_file(target), "new");
    // The old file was swapped out, not truncated: its reader still sees it.
    char old_bytes[32] = {};
    // "old content" has 11 bytes. The buffer is zeroed and larger than that, so the bytes read are
    // terminated for the conversion to std::string.
    EXPECT_EQ(::read(old_fd, old_bytes, sizeof old_bytes), 11);
    EXPECT_EQ(std::string(old_bytes), "old content");
    ::close(old_fd);
    EXPECT_EQ(listing(), std::vector<std::string>{"out.csv"});
}

// An export over a private file must not leave it readable by everyone; a
// new file is made as any program makes one.
TEST_F(WriteFileTest, AnOverwriteKeepsThePermissionBitsANewFileFollowsTheUmask) {
    struct Case {
        std::optional<mode_t> existing;  // none: no file there before
        mode_t umask;
        mode_t expected;
    };
    // With an existing file the expected mode is that file's own, whatever the umask: 0644 stays
    // 0644 under 077. Without one it is 0666 with the umask bits removed, so 022 gives 0644 and
    // 077 gives 0600. The 0400 row shows that a read-only target can be replaced, since a rename
    // needs write permission on the directory, not on the file.
    const std::vector<Case> cases = {
        {0600, 022, 0600}, {0640, 022, 0640},         {0644, 077, 0644},         {0400, 022, 0400},
        {0666, 022, 0666}, {std::nullopt, 022, 0644}, {std::nullopt, 077, 0600}, {std::nullopt, 0, 0666},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // A separate name for each row keeps the rows without an existing file from finding one
        // that an earlier row wrote.
        const std::string target = in_dir("out" + std::to_string(i) + ".csv");
        if (c.existing) {
            put_file(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
        }
        const mode_t previous_umask = ::umask(c.umask);
        const std::string outcome = refusal_of(target, "new");
        ::umask(previous_umask);
        EXPECT_EQ(outcome, "<written>") << target;
        EXPECT_EQ(read_file(target), "new") << target;
        EXPECT_EQ(permissions_of(target), c.expected) << target;
    }
    EXPECT_EQ(temporaries_in(listing()), 0);

    // The stores write new files private, and keep that on every save.
    const std::string store = in_dir("store.json");
    // The first call creates the file and the second replaces it; both pass the mode, and the
    // check after them covers the replaced file.
    write_atomic(store, "{}", 0600);
    write_atomic(store, "{\"a\":1}", 0600);
    EXPECT_EQ(permissions_of(store), 0600u);
}

TEST_F(WriteFileTest, LinksPlantedAtTheTemporaryNameAreNeverFollowed) {
    const std::string victim = in_dir("victim.txt");
    const std::string never_created = in_dir("created-through-link.txt");
    put_file(victim, "victim");
    struct Case {
        const char* name;
        std::string target_name;
        // symlink and link share this signature, existing path first and new name second, so one
        // loop can plant either kind.
        int (*plant)(const char*, const char*);
        std::string points_to;
    };
    // Each row would show a write through the planted name differently: the symlink and the hard
    // link would change the victim's content, while the dangling symlink would make never_created
    // appear.
    const std::vector<Case> cases = {
        {"symlink to a file", "a.csv", ::symlink, victim},
        {"dangling symlink", "b.csv", ::symlink, never_created},
        {"hard link to a file", "c.csv", ::link, victim},
    };
    for (const auto& c : cases) {
        const std::string target = in_dir(c.target_name);
        // This is the target's name with a dot before it and ".tmp" after it, without the six
        // letters that the real temporary names carry.
        const std::string temp = in_dir("." + c.target_name + ".tmp");
        ASSERT_EQ(c.plant(c.points_to.c_str(), temp.c_str()), 0) << c.name;
        struct stat planted {};
        // Taken from the link itself, not from what it points to, so that the comparison after the
        // write notices a link that was removed and made again. For the hard link this is the
        // victim's inode.
        ASSERT_EQ(::lstat(temp.c_str(), &planted), 0) << c.name;
        EXPECT_EQ(refusal_of(target, "new"), "<written>") << c.name;
        EXPECT_EQ(read_file(victim), "victim") << c.name;
        EXPECT_FALSE(exists_as_link_or_file(never_created)) << c.name;
        struct stat left {};
        ASSERT_EQ(::lstat(temp.c_str(), &left), 0) << c.name;  // not ours to remove
        EXPECT_EQ(left.st_ino, planted.st_ino) << c.name;
        struct stat info {};
        // lstat again: had the planted symlink been renamed into place, stat would follow it and
        // still report a regular file.
        ASSERT_EQ(::lstat(target.c_str(), &info), 0) << c.name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.name;
        EXPECT_EQ(read_file(target), "new") << c.name;
    }
}

TEST_F(WriteFileTest, AFileAtTheOldTemporaryNameIsLeftAlone) {
    struct Case {
        std::string path;
        std::string temp;  // relative to the test directory
        std::string target;
    };
    // The bare and the "./" path resolve against the current directory, so their neighbouring
    // ".tmp" names also lie in the test directory.
    const std::vector<Case> cases = {
        {"{dir}/out.csv", ".out.csv.tmp", "out.csv"},
        {"x.csv", ".x.csv.tmp", "x.csv"},
        {"./y.csv", ".y.csv.tmp", "y.csv"},
    };
    for (const auto& c : cases) {
        // Someone else's file that merely has the name: read-only, so that
        // writing into it would fail, and longer than the new content.
        put_file(in_dir(c.temp), "unrelated content that is much longer");
        ASSERT_EQ(::chmod(in_dir(c.temp).c_str(), 0400), 0);
        EXPECT_EQ(refusal_of(expand(c.path), "new"), "<written>") << c.path;
        EXPECT_EQ(read_file(in_dir(c.target)), "new") << c.path;
        EXPECT_EQ(read_file(in_dir(c.temp)), "unrelated content that is much longer") << c.path;
        EXPECT_EQ(permissions_of(in_dir(c.temp)), 0400u) << c.path;
    }
    // Three planted files and three targets, with nothing else beside them. The dot files come
    // first because '.' sorts before letters. The parentheses keep the commas of the list from
    // being read as separate macro arguments.
    EXPECT_EQ(listing(),
              (std::vector<std::string>{".out.csv.tmp", ".x.csv.tmp", ".y.csv.tmp", "out.csv", "x.csv", "y.csv"}));
}

TEST_F(WriteFileTest, WriteFailuresCarryTheSystemText) {
    put_file(in_dir("plain.txt"), "a file, not a directory");
    // Both rows pass the checks and fail in the write itself. In the first the parent exists but
    // is a plain file; in the second the checks look past the trailing slash and accept "x.csv",
    // while the write does not. 20 is ENOTDIR on Linux.
    const std::vector<RefusalCase> cases = {
        {"{dir}/plain.txt/x.csv", "Failed to write file: Not a directory (os error 20)"},
        {"{dir}/x.csv/", "Failed to write file: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(expand(c.path)), c.message) << c.path;
    EXPECT_EQ(read_file(in_dir("plain.txt")), "a file, not a directory");
    EXPECT_EQ(listing(), std::vector<std::string>{"plain.txt"});
}

TEST_F(WriteFileTest, FailedRenameOntoADirectoryRemovesTheTemporaryFile) {
    // A directory with an allowed name passes the path checks, so the refusal has to come from the
    // write: a file cannot be renamed onto a directory, and Linux reports EISDIR, 21. The inner
    // file shows that the directory's content is left alone.
    fs::create_directory(in_dir("out.csv"));
    put_file(in_dir("out.csv/inner"), "kept");

    EXPECT_EQ(refusal_of(in_dir("out.csv"), "first"), "Failed to write file: Is a directory (os error 21)");
    EXPECT_EQ(read_file(in_dir("out.csv/inner")), "kept");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.csv"});

    fs::remove_all(in_dir("out.csv"));
    // The same path works as soon as the directory is gone, so the failed attempt left nothing
    // that blocks a later one.
    EXPECT_EQ(refusal_of(in_dir("out.csv"), "second"), "<written>");
    EXPECT_EQ(read_file(in_dir("out.csv")), "second");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.csv"});
}

// A tmpfs of 64 KiB mounted inside the test directory, for writes that fill
// the disk. Mounting needs root; elsewhere the test says so and skips.
class SmallDisk {
public:
    // A failed mount does not throw. Its text is stored in failure_, and an empty failure_ means
    // that the disk is mounted; both the destructor and the tests rely on this. The parent of the
    // directory must already exist.
    explicit SmallDisk(std::string directory) : directory_(std::move(directory)) {
        fs::create_directory(directory_);
        if (::mount("tmpfs", directory_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
            failure_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        // Runs when the test body ends, which is before TearDown, so remove_all finds an ordinary
        // directory. MNT_DETACH takes the mount out of the tree even if a file on it is still
        // open.
        if (failure_.empty()) ::umount2(directory_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same directory a second time in its destructor.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::string& failure() const { return failure_; }

private:
    std::string directory_;
    std::string failure_;
};

TEST_F(WriteFileTest, AFullDiskRemovesTheTemporaryFileAndKeepsTheTarget) {
    SmallDisk disk(in_dir("disk"));
    if (!disk.failure().empty()) {
        // GTEST_SKIP returns from the test body, so nothing below runs without the small disk and
        // fills the real one instead.
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (uid " << ::getuid() << "): " << disk.failure();
    }
    const std::string no_space = "Failed to write file: No space left on device (os error 28)";
    // Four times the size of the disk, so the write cannot fit whatever else is stored there.
    const std::string too_big(256 * 1024, 'x');
    put_file(in_dir("disk/kept.csv"), "old");

    // The first call fails over an existing target and the second with no target; the listing must
    // then hold just the old file, with its old content.
    EXPECT_EQ(refusal_of(in_dir("disk/kept.csv"), too_big), no_space);
    EXPECT_EQ(refusal_of(in_dir("disk/new.csv"), too_big), no_space);
    EXPECT_EQ(listing("disk"), std::vector<std::string>{"kept.csv"});
    EXPECT_EQ(read_file(in_dir("disk/kept.csv")), "old");

    // The space came back: a write that fits goes through afterwards.
    const std::string fits(48 * 1024, 'y');
    // 48 KiB fits into 64 KiB beside the tiny old file, but not beside the remains of a failed
    // write that had filled the disk. Success here therefore shows that those remains were freed.
    EXPECT_EQ(refusal_of(in_dir("disk/kept.csv"), fits), "<written>");
    EXPECT_EQ(read_file(in_dir("disk/kept.csv")), fits);
    EXPECT_EQ(listing("disk"), std::vector<std::string>{"kept.csv"});
}

TEST_F(WriteFileTest, WriteAtomicNeedsAFileName) {
    // Called directly because write_checked turns several of these paths away earlier with other
    // texts, such as the missing parent for "/". in_dir("..") ends in "..", which does not count
    // as a file name either.
    for (const std::string& path : {"/"s, "//"s, in_dir(".."), "."s, "./"s}) {
        try {
            write_atomic(path, "data");
            ADD_FAILURE() << path << " was written";
        } catch (const WriteError& error) {
            EXPECT_STREQ(error.what(), "no file name") << path;
        }
    }
    EXPECT_TRUE(listing().empty());
}

TEST_F(WriteFileTest, CommandReadsPathThenContentAndRepliesNull) {
    AppState state;
    const Json reply =
        write_file(state, Args("write_file", Json{{"path", in_dir("cmd.csv")}, {"content", "a,b\n"}})).value();
    EXPECT_TRUE(reply.is_null());
    EXPECT_EQ(read_file(in_dir("cmd.csv")), "a,b\n");

    try {
        write_file(state, Args("write_file", Json{{"path", ""}, {"content", "x"}}));
        ADD_FAILURE() << "empty path was accepted";
    } catch (const AppError& error) {
        // display puts the kind in front of the text, whereas message, used by the helpers above,
        // returns the text alone.
        EXPECT_EQ(error.display(), "Invalid input: File path is empty");
    }

    struct ArgCase {
        Json payload;
        std::string key;
    };
    // The arguments are read in order: a payload with a wrong content and no path is refused for
    // its path. A null content is refused as well and not taken as an empty file. The rows with a
    // good path name late.csv, which must not exist afterwards, so nothing is written before all
    // arguments are accepted.
    const std::vector<ArgCase> arg_cases = {
        {Json::object(), "path"},
        {Json{{"content", 1}}, "path"},
        {Json{{"path", 5}}, "path"},
        {Json{{"path", in_dir("late.csv")}}, "content"},
        {Json{{"path", in_dir("late.csv")}, {"content", nullptr}}, "content"},
    };
    for (const auto& c : arg_cases) {
        try {
            write_file(state, Args("write_file", c.payload));
            ADD_FAILURE() << c.payload.dump() << " was accepted";
        } catch (const ArgError& error) {
            // Just the start of the message is fixed, up to the command name; the detail after it
            // may vary.
            EXPECT_TRUE(std::string(error.what()).starts_with("invalid args `" + c.key + "` for command `write_file`"))
                << error.what();
        }
    }
    EXPECT_FALSE(fs::exists(in_dir("late.csv")));
}

// The piece mode of write_file: one write carried by several requests.
class WriteFilePiecesTest : public WriteFileTest {
protected:
    // Sends one request and returns its reply: the write id for "first", null for the others.
    // writeId is left out of the payload entirely when none is given. Refusals are thrown to the
    // caller.
    Json piece(const std::string& name, const std::string& kind, const std::string& content,
               std::optional<Json> write_id = std::nullopt) {
        Json args{{"path", in_dir(name)}, {"content", content}, {"piece", kind}};
        if (write_id) args["writeId"] = *write_id;
        return write_file(state_, Args("write_file", args)).value();
    }

    // Drops the reply and, unlike refusal_of, does not check the error's kind. A test that needs
    // the id of a first piece has to call piece itself.
    std::string refusal_of_piece(const std::string& name, const std::string& kind, const std::string& content,
                                 std::optional<Json> write_id = std::nullopt) {
        try {
            piece(name, kind, content, write_id);
        } catch (const AppError& error) {
            return error.message();
        }
        return "<written>";
    }

    // Passed to every request of a test, so that later pieces meet the same state as the first one
    // did.
    AppState state_;
};

TEST_F(WriteFilePiecesTest, TheTargetChangesOnlyWithTheLastPiece) {
    put_file(in_dir("out.csv"), "old");
    const Json id = piece("out.csv", "first", "a,b\r\n");
    ASSERT_TRUE(id.is_number_unsigned());
    // The explicit length 4 keeps the NUL and the x after it; without it the string would end
    // after the comma.
    EXPECT_TRUE(piece("out.csv", "next", std::string("1,\0x", 4), id).is_null());
    EXPECT_EQ(read_file(in_dir("out.csv")), "old");
    // While the write is open its bytes sit in a temporary file beside the target. The leading dot
    // sorts it to the front, so open[0] is the temporary and open[1] the target.
    const std::vector<std::string> open = listing();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_TRUE(is_temporary_of(open[0], "out.csv")) << open[0];
    EXPECT_EQ(open[1], "out.csv");

    EXPECT_TRUE(piece("out.csv", "last", "", id).is_null());
    // 5 bytes from the first piece and 4 from the second make 9. The last piece is empty, so it
    // may serve purely to put the file in place.
    EXPECT_EQ(read_file(in_dir("out.csv")), std::string("a,b\r\n1,\0x", 9));
    EXPECT_EQ(listing(), std::vector<std::string>{"out.csv"});
    // The last piece uses up the id; a piece arriving later is refused and does not start a new
    // file.
    EXPECT_EQ(refusal_of_piece("out.csv", "next", "late", id), "Failed to write file: no write of this file is open");
}

TEST_F(WriteFilePiecesTest, RefusedPiecesLeaveTheTargetAsItWas) {
    // A first piece goes through the same path checks as a whole write, and a refused one leaves
    // no temporary file.
    EXPECT_EQ(refusal_of_piece("out.exe", "first", "x"), extension_refusal("exe"));
    EXPECT_EQ(refusal_of_piece("../out.csv", "first", "x"), kTraversal);
    EXPECT_TRUE(listing().empty());

    put_file(in_dir("out.csv"), "old");
    const Json id = piece("out.csv", "first", "new");
    const std::string not_open = "Failed to write file: no write of this file is open";
    // The id and the path must match together: the right id with another file is refused, and so
    // is the right file with another id.
    EXPECT_EQ(refusal_of_piece("other.csv", "next", "x", id), not_open);
    EXPECT_EQ(refusal_of_piece("out.csv", "next", "x", id.get<std::uint32_t>() + 1), not_open);
    EXPECT_EQ(refusal_of_piece("out.csv", "middle", "x", id), "Unknown piece of a file write: middle");

    // Abort ends the write without touching the target: the temporary file goes, the old content
    // stays, and the id is no longer accepted.
    EXPECT_TRUE(piece("out.csv", "abort", "", id).is_null());
    EXPECT_EQ(listing(), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(read_file(in_dir("out.csv")), "old");
    EXPECT_EQ(refusal_of_piece("out.csv", "last", "", id), not_open);
}

// Each write has its own temporary file: a whole write of the same target
// while pieces are open neither breaks them nor is broken by them.
TEST_F(WriteFilePiecesTest, AWholeWriteBesideAnOpenOneHasItsOwnTemporaryFile) {
    const Json id = piece("out.csv", "first", "pieces ");
    // Replaces the target while the pieces are still open. The last piece then replaces it again
    // with its own content, so whichever write finishes later decides what the file holds.
    EXPECT_EQ(refusal_of(in_dir("out.csv"), "whole"), "<written>");
    EXPECT_EQ(read_file(in_dir("out.csv")), "whole");
    EXPECT_TRUE(piece("out.csv", "last", "end", id).is_null());
    EXPECT_EQ(read_file(in_dir("out.csv")), "pieces end");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.csv"});
}

TEST_F(WriteFilePiecesTest, APieceThatFillsTheDiskRemovesTheTemporaryFile) {
    SmallDisk disk(in_dir("disk"));
    if (!disk.failure().empty()) {
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (uid " << ::getuid() << "): " << disk.failure();
    }
    const Json id = piece("disk/out.csv", "first", "a,b\n");
    // The failed piece ends the write as well. If the id stayed open, the last piece could put a
    // cut-off file in place of the target.
    EXPECT_EQ(refusal_of_piece("disk/out.csv", "next", std::string(256 * 1024, 'x'), id),
              "Failed to write file: No space left on device (os error 28)");
    EXPECT_TRUE(listing("disk").empty());
    EXPECT_EQ(refusal_of_piece("disk/out.csv", "last", "", id), "Failed to write file: no write of this file is open");
}

// A write left open (its page went away) ends when the next one to the same
// file begins; the later one wins.
TEST_F(WriteFilePiecesTest, ANewWriteOfTheSameFileEndsTheOpenOne) {
    const Json left = piece("out.csv", "first", "left ");
    const Json fresh = piece("out.csv", "first", "fresh ");
    EXPECT_NE(left, fresh);
    // The older id is dead from the moment the second "first" is accepted, so its late pieces
    // cannot mix into the new content.
    EXPECT_EQ(refusal_of_piece("out.csv", "next", "x", left), "Failed to write file: no write of this file is open");
    piece("out.csv", "last", "whole", fresh);
    EXPECT_EQ(read_file(in_dir("out.csv")), "fresh whole");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.csv"});
}

TEST_F(WriteFilePiecesTest, TheSizeLimitCountsEveryPiece) {
    // Two halves of 134217728 bytes reach the limit exactly and are accepted; the single byte that
    // follows goes over it.
    const std::string half(MAX_FILE_CONTENT_BYTES / 2, 'x');
    const Json id = piece("big.csv", "first", half);
    piece("big.csv", "next", half, id);
    EXPECT_EQ(refusal_of_piece("big.csv", "next", "y", id), "File content exceeds the 268435456 byte limit");
    // The refused piece ended the write and took its temporary file along.
    EXPECT_TRUE(listing().empty());
    EXPECT_EQ(refusal_of_piece("big.csv", "last", "", id), "Failed to write file: no write of this file is open");
}

}  // namespace
}  // namespace ostrel_lib::commands::file
