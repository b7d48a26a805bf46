/*
 * Exercises the registry of JSON settings files that the page opens by name and then addresses by
 * the number load returns. Commands go through handle and are answered by callback; call waits for
 * the answer, while send lets the test go on so that commands queue up. The tests compare the
 * answers with what is on disk: modes, inodes, leftover files and content. A store may save by
 * itself after a change or leave that to the page, so tests that count on an explicit save turn
 * automatic saving off.
 */
#include "shell/services/settings_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace ostrel_lib::shell::services::settings_store {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A file that can't be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps only the permission bits, without the file type that st_mode also holds.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// The inode tells whether a path still leads to the same file, which content and name can't show.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Each test gets a registry over a data directory that does not exist yet,
// inside a fresh temporary directory.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ostrel-store-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's in the buffer, so root_ is taken from
        // pattern afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The path is two levels below the temporary directory and neither level exists, so the
        // registry has to create both.
        data_ = root_ / "data" / "app.ostrel.desktop";
        registry_ = std::make_unique<Registry>(data_.string());
    }
    void TearDown() override {
        // The registry is ended before the files under it are removed.
        registry_.reset();
        fs::remove_all(root_);
    }

    // Sends one command and waits for its answer.
    Reply call(const std::string& command, Json args) {
        // Shared because a promise can't be copied into the callback.
        auto answered = std::make_shared<std::promise<Reply>>();
        auto reply = answered->get_future();
        registry_->handle(command, std::move(args), [answered](Reply outcome) { answered->set_value(outcome); });
        return reply.get();
    }
    // Sends without waiting; the answers arrive in order anyway.
    void send(const std::string& command, Json args) {
        registry_->handle(command, std::move(args), [](Reply) {});
    }

    // Gives 0 for a failed load, besides recording the failure, so a result above 0 means an open
    // store.
    std::uint32_t load(const std::string& name, Json defaults = Json::object(), bool auto_save = true) {
        Reply reply = call("load", {{"path", name}, {"autoSave", auto_save}, {"defaults", defaults}});
        EXPECT_TRUE(reply.ok) << reply.value;
        return reply.ok ? reply.value.get<std::uint32_t>() : 0;
    }
    // A missing file reads as empty text, which does not parse, so the exception fails the test.
    Json on_disk(const std::string& name) { return Json::parse(read_file(data_ / name)); }

    fs::path root_;
    fs::path data_;
    std::unique_ptr<Registry> registry_;
};

TEST_F(SettingsStoreTest, RefusesNamesThatAreNotPlainFileNames) {
    // The suffix keeps "nul\0.json" whole, past its NUL. "x..json" has no separator but is refused
    // for its two dots in a row, while the single leading dot of ".hidden" passes below.
    for (const std::string& name :
         {""s, "."s, ".."s, "../outside.json"s, "a/b.json"s, "/tmp/x.json"s, "x..json"s, "nul\0.json"s}) {
        for (const char* command : {"load", "get_store"}) {
            Reply reply = call(command, {{"path", name}});
            EXPECT_FALSE(reply.ok) << command << " " << name;
            // Searching backwards from position 0 can match only at the start, so this tests for
            // the prefix.
            EXPECT_EQ(reply.value.get<std::string>().rfind("The store path must be a plain file name: ", 0), 0u);
        }
    }
    Reply unnamed = call("load", Json::object());
    EXPECT_FALSE(unnamed.ok);
    EXPECT_FALSE(fs::exists(root_ / "data")) << "a refused name touches nothing";
    EXPECT_NO_THROW(check_file_name("connections.json"));
    EXPECT_NO_THROW(check_file_name(".hidden"));
}

TEST_F(SettingsStoreTest, SameFileSameRidAndDefaultsFillOnlyMissingKeys) {
    fs::create_directories(data_);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // load reads it.
    std::ofstream(data_ / "c.json") << R"({"kept": 1})";
    // The default 0 must lose to the 1 from the file, while the list, which the file lacks, is
    // filled in.
    auto rid = load("c.json", {{"kept", 0}, {"saved_connections", Json::array()}});
    EXPECT_EQ(load("c.json"), rid);
    EXPECT_NE(load("other.json"), rid);

    // The answer pairs the value with whether the key exists, so a stored null would differ from
    // the [null, false] of an absent key.
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "kept"}}).value, Json::array({1, true}));
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "saved_connections"}}).value, Json::array({Json::array(), true}));
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "absent"}}).value, Json::array({nullptr, false}));
    EXPECT_EQ(call("keys", {{"rid", rid}}).value, Json::array({"kept", "saved_connections"}));
    EXPECT_EQ(call("has", {{"rid", rid}, {"key", "kept"}}).value, true);
    EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "kept"}}).value, true);
    // Delete answers whether the key was there, so repeating it gives false and is no error.
    EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "kept"}}).value, false);
    EXPECT_EQ(call("has", {{"rid", rid}, {"key", "kept"}}).value, false);
    EXPECT_EQ(call("length", {{"rid", rid}}).value, 1);

    Reply unknown = call("get", {{"rid", 999}, {"key", "kept"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "No open store has the id 999");
}

TEST_F(SettingsStoreTest, PrivateDirectoryAndFileEvenWithAPermissiveUmask) {
    // With the mask at 0 the system takes away no bits, so the modes checked below are the ones
    // the registry asked for. The mask belongs to the whole process and is put back afterwards.
    mode_t previous = ::umask(0);
    auto rid = load("c.json", Json::object(), false);
    ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "k"}, {"value", "v"}}).ok);
    ASSERT_TRUE(call("save", {{"rid", rid}}).ok);
    ::umask(previous);
    EXPECT_EQ(mode_of(data_), 0700u);
    EXPECT_EQ(mode_of(data_ / "c.json"), 0600u);
    EXPECT_EQ(on_disk("c.json"), Json({{"k", "v"}}));
}

TEST_F(SettingsStoreTest, ExistingWideDirectoryIsTightened) {
    fs::create_directories(data_);
    // This gives mode 0744, and load must bring it down to 0700.
    fs::permissions(data_, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    load("c.json");
    EXPECT_EQ(mode_of(data_), 0700u);
}

TEST_F(SettingsStoreTest, SaveReplacesTheFileWholeThroughARename) {
    auto rid = load("c.json", Json::object(), false);
    // Saving an empty store still creates the file, which gives the first inode to compare with.
    ASSERT_TRUE(call("save", {{"rid", rid}}).ok);
    auto before = inode_of(data_ / "c.json");
    ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "k"}, {"value", 2}}).ok);
    ASSERT_TRUE(call("save", {{"rid", rid}}).ok);
    // Writing in place would keep the inode. The new file exists beside the old one until the
    // rename, so it can't have been given the same number.
    EXPECT_NE(inode_of(data_ / "c.json"), before);
    EXPECT_EQ(on_disk("c.json"), Json({{"k", 2}}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"c.json"}) << "no temporary file is left behind";
}

TEST_F(SettingsStoreTest, SaveReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    fs::create_directories(data_);
    std::ofstream(root_ / "victim") << R"({"v": 1})";
    // Loading reads through the link, but the save must put a regular file in the link's place and
    // leave the target's content alone.
    fs::create_symlink(root_ / "victim", data_ / "c.json");
    auto rid = load("c.json", Json::object(), false);
    ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "k"}, {"value", 2}}).ok);
    ASSERT_TRUE(call("save", {{"rid", rid}}).ok);
    EXPECT_EQ(read_file(root_ / "victim"), R"({"v": 1})");
    EXPECT_FALSE(fs::is_symlink(data_ / "c.json"));
}

TEST_F(SettingsStoreTest, DamagedFileIsKeptAsideAndTheStoreStartsFromDefaults) {
    // Covers text that is no JSON, valid JSON that is not an object, and an empty file.
    for (const std::string& damaged : {"{not json"s, "[1, 2]"s, "\"text\""s, ""s}) {
        // Each round starts with an empty directory, or the copies of earlier rounds would be
        // counted too.
        fs::remove_all(data_);
        fs::create_directories(data_);
        std::ofstream(data_ / "c.json") << damaged;
        // A new registry has to read the file; the old one already holds a store of this name from
        // the round before.
        registry_ = std::make_unique<Registry>(data_.string());
        auto rid = load("c.json", {{"saved_connections", Json::array()}});
        // Entries come as a list of [key, value] pairs, here just the one default.
        Json expected = Json::array({Json::array({"saved_connections", Json::array()})});
        EXPECT_EQ(call("entries", {{"rid", rid}}).value, expected) << damaged;
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(data_)) {
            if (entry.path().filename().string().starts_with("c.json.corrupt-")) copies.push_back(entry.path());
        }
        ASSERT_EQ(copies.size(), 1u) << damaged;
        EXPECT_EQ(read_file(copies[0]), damaged);
        EXPECT_FALSE(fs::exists(data_ / "c.json")) << "nothing is written until the page changes something";
    }
}

TEST_F(SettingsStoreTest, QuickChangesEndWithTheLaterValueOnDisk) {
    // Automatic saving alone, nothing awaited between the changes.
    auto automatic = load("auto.json");
    // A save that finished late with an older value would leave a number below 20 on disk.
    for (int value = 1; value <= 20; ++value) send("set", {{"rid", automatic}, {"key", "list"}, {"value", value}});
    // Answered after every save queued before it.
    ASSERT_TRUE(call("length", {{"rid", automatic}}).ok);
    EXPECT_EQ(on_disk("auto.json"), Json({{"list", 20}}));

    // The page's way: set then save, twice in quick succession.
    auto manual = load("manual.json", Json::object(), false);
    send("set", {{"rid", manual}, {"key", "list"}, {"value", "first"}});
    send("save", {{"rid", manual}});
    send("set", {{"rid", manual}, {"key", "list"}, {"value", "second"}});
    // Waiting for the last save is enough: the first one was queued ahead of it and must not
    // overwrite "second".
    ASSERT_TRUE(call("save", {{"rid", manual}}).ok);
    EXPECT_EQ(on_disk("manual.json"), Json({{"list", "second"}}));
}

TEST_F(SettingsStoreTest, UnsavedChangesAreWrittenOnTheExitPath) {
    auto rid = load("c.json", Json::object(), false);
    send("set", {{"rid", rid}, {"key", "k"}, {"value", "latest"}});
    EXPECT_FALSE(fs::exists(data_ / "c.json"));
    // The set may still be queued at this point, so save_all has to take it in before it writes.
    registry_->save_all();
    EXPECT_EQ(on_disk("c.json"), Json({{"k", "latest"}}));
}

TEST_F(SettingsStoreTest, ReloadResetAndClear) {
    auto rid = load("c.json", {{"d", 1}}, false);
    ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "k"}, {"value", 2}}).ok);
    ASSERT_TRUE(call("reset", {{"rid", rid}}).ok);
    // Reset drops k and brings back the defaults, whereas clear below drops the defaults as well.
    EXPECT_EQ(call("entries", {{"rid", rid}}).value, Json::array({Json::array({"d", 1})}));
    ASSERT_TRUE(call("clear", {{"rid", rid}}).ok);
    EXPECT_EQ(call("length", {{"rid", rid}}).value, 0);
    // Changes the file behind the open store, which has written nothing itself so far.
    std::ofstream(data_ / "c.json") << R"({"outside": true})";
    ASSERT_TRUE(call("reload", {{"rid", rid}}).ok);
    // The file's keys come first and missing defaults are added after them: true for "outside",
    // then 1 for "d".
    EXPECT_EQ(call("values", {{"rid", rid}}).value, Json::array({true, 1}));
    EXPECT_EQ(call("get_store", {{"path", "c.json"}}).value, rid);
    // Asking for a store that is not open gives null and does not open it.
    EXPECT_EQ(call("get_store", {{"path", "never.json"}}).value, nullptr);
}

TEST_F(SettingsStoreTest, UnreadableFileFailsTheLoadAndALaterLoadTriesAgain) {
    fs::create_directories(data_ / "c.json");  // a directory where the file should be
    // A missing file starts an empty store and a damaged one is set aside, but a path that can't
    // be read fails the load.
    Reply failed = call("load", {{"path", "c.json"}});
    EXPECT_FALSE(failed.ok);
    fs::remove(data_ / "c.json");
    // The failed attempt must leave no store behind under this name, or this load would not read
    // again.
    EXPECT_GT(load("c.json"), 0u);
}

}  // namespace
}  // namespace ostrel_lib::shell::services::settings_store
