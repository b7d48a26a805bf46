/*
 * Exercises the commands that keep secrets in the desktop's Secret Service. Commands go through
 * handle, which answers by callback, and call turns that into a blocking request. The tests at the
 * top need no keyring, while the fixture's tests run against a real one and are skipped unless the
 * environment asks for them. Some of these also go to libsecret directly, to look at what was
 * stored or to plant entries behind the service's back.
 */
#include "shell/services/secrets.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace ostrel_lib::shell::services::secrets {
namespace {

Reply call(const std::string& command, Json args) {
    // A promise can't be copied, so the callback shares it through a pointer, which also keeps it
    // alive until the answer is in. A second answer to the same command would make set_value
    // throw.
    auto answered = std::make_shared<std::promise<Reply>>();
    auto reply = answered->get_future();
    handle(command, std::move(args), [answered](Reply outcome) { answered->set_value(outcome); });
    return reply.get();
}

// Runs in a child process of its own, so the broken bus address reaches
// nobody else.
TEST(SecretsDeathTest, AnUnreachableServiceIsRefusedWithAClearText) {
    // In this style the child starts the test program anew instead of forking on from here, so
    // threads of the parent play no part in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The address is set before the child's first command, so it is in place when the bus is first
    // needed. The child exits with 0 only on a refusal, and the text is searched for in its
    // stderr, which leaves the detail after the colon free.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus", 1);
            Reply reply = call("set", {{"id", "c1"}, {"value", "s3cret"}});
            std::fprintf(stderr, "%s\n", reply.value.get<std::string>().c_str());
            std::exit(reply.ok ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "The desktop secret store is unavailable: ");
}

TEST(Secrets, MalformedRequestsAreRefused) {
    EXPECT_FALSE(call("get", Json::object()).ok);
    EXPECT_FALSE(call("set", {{"id", "c1"}}).ok);
    // The explicit length keeps all three bytes. libsecret takes C strings, so an id cut at its
    // NUL would name the entry "a" instead.
    Reply nul_id = call("get", {{"id", std::string("a\0b", 3)}});
    EXPECT_FALSE(nul_id.ok);
    // The exact text tells this refusal from a failure to reach the service, which ok alone would
    // not.
    EXPECT_EQ(nul_id.value, "The secret's id must not hold a NUL character");
}

// Needs a Secret Service on the session bus: run under dbus-run-session after
// tests/keyring.sh with OSTREL_TEST_KEYRING=1.
class KeyringTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test's body from running, so without the variable no entry is
    // written to the user's keyring.
    void SetUp() override {
        const char* wanted = std::getenv("OSTREL_TEST_KEYRING");
        if (!wanted || std::string(wanted) != "1") GTEST_SKIP() << "OSTREL_TEST_KEYRING=1 is not set";
    }
    // The process id keeps the entries of runs at the same time apart. A child started for a death
    // test builds a different id from its own.
    std::string id_ = "ostrel-test-" + std::to_string(::getpid());
    // The entries' form, as another run of the program wrote them.
    const SecretSchema schema_ = {
        "app.ostrel.desktop.Connection",
        SECRET_SCHEMA_NONE,
        {{"connection-id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
};

TEST_F(KeyringTest, EntriesAreWrittenReadReplacedAndDeleted) {
    // A missing entry reads as null. This also shows that the id is unused before the test writes
    // to it.
    ASSERT_EQ(call("get", {{"id", id_}}).value, nullptr);
    Reply stored = call("set", {{"id", id_}, {"value", R"({"password":"first"})"}});
    ASSERT_TRUE(stored.ok) << stored.value;
    // The second write must replace the first; if it added an entry, the search below would find
    // two.
    ASSERT_TRUE(call("set", {{"id", id_}, {"value", R"({"password":"second"})"}}).ok);
    // The neighbouring entry shows later that reading and deleting go by the whole id.
    ASSERT_TRUE(call("set", {{"id", id_ + "-other"}, {"value", "other"}}).ok);
    EXPECT_EQ(call("get", {{"id", id_}}).value, R"({"password":"second"})");

    // One entry per id, found by the schema's attribute, under our label.
    GError* error = nullptr;
    // A table made this way frees neither keys nor values, so the literal and the buffer of id_
    // must outlive it.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("connection-id"), id_.data());
    // Without SECRET_SEARCH_ALL the search stops at one match and the count below would prove
    // nothing. No schema is given, so the schema's name is checked on the item itself.
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u);
    auto* item = SECRET_ITEM(items->data);
    gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, ("Ostrel connection " + id_).c_str());
    gchar* schema = secret_item_get_schema_name(item);
    EXPECT_STREQ(schema, "app.ostrel.desktop.Connection");
    g_free(schema);
    g_free(label);
    // The list owns a reference to its item, which goes together with the list.
    g_list_free_full(items, g_object_unref);

    ASSERT_TRUE(call("delete", {{"id", id_}}).ok);
    EXPECT_EQ(call("get", {{"id", id_}}).value, nullptr);
    EXPECT_TRUE(call("delete", {{"id", id_}}).ok) << "deleting a missing entry is no failure";
    EXPECT_EQ(call("get", {{"id", id_ + "-other"}}).value, "other");
    ASSERT_TRUE(call("delete", {{"id", id_ + "-other"}}).ok);
}

TEST_F(KeyringTest, ASetAndAnImmediateDeleteKeepTheirOrder) {
    // Neither answer is awaited. Had the delete run before the set, the read that follows would
    // find "v".
    handle("set", Json{{"id", id_}, {"value", "v"}}, [](Reply) {});
    handle("delete", Json{{"id", id_}}, [](Reply) {});
    EXPECT_EQ(call("get", {{"id", id_}}).value, nullptr);
}

// The first read loads every entry of ours at once; entries already in the
// keyring, from an earlier run, are found through it.
TEST_F(KeyringTest, EntriesOfAnEarlierRunAreFoundByTheFirstReads) {
    GError* error = nullptr;
    // These entries are stored with libsecret directly, so the service under test has no part in
    // writing them. Their label is not the one it writes, so finding them can't depend on the
    // label.
    for (const char* suffix : {"-earlier-a", "-earlier-b"}) {
        std::string id = id_ + suffix;
        secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, "earlier",
                                   ("kept" + std::string(suffix)).c_str(), nullptr, &error, "connection-id", id.c_str(),
                                   nullptr);
        ASSERT_EQ(error, nullptr) << error->message;
    }
    // The first reads belong to the process: a child of its own makes them,
    // whatever this process has read before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test from its start, the storing loop included, so it plants two entries
    // under its own process id and then makes its first reads. The third id was not stored and
    // must read as null.
    EXPECT_EXIT(
        {
            const Json a = call("get", {{"id", id_ + "-earlier-a"}}).value;
            const Json b = call("get", {{"id", id_ + "-earlier-b"}}).value;
            const Json never = call("get", {{"id", id_ + "-never-written"}}).value;
            std::fprintf(stderr, "read %s %s %s\n", a.dump().c_str(), b.dump().c_str(), never.dump().c_str());
            std::exit(a == "kept-earlier-a" && b == "kept-earlier-b" && never.is_null() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "read \"kept-earlier-a\" \"kept-earlier-b\" null");
    ASSERT_TRUE(call("delete", {{"id", id_ + "-earlier-a"}}).ok);
    EXPECT_EQ(call("get", {{"id", id_ + "-earlier-a"}}).value, nullptr);
    ASSERT_TRUE(call("delete", {{"id", id_ + "-earlier-b"}}).ok);
}

// Many saved connections read at start-up: calls on different entries run at
// once, and each still sees its own entry's last write.
TEST_F(KeyringTest, CallsOnManyEntriesAtOnceEachSeeTheirOwnEntry) {
    constexpr int kEntries = 24;
    auto entry = [&](int i) { return id_ + "-many-" + std::to_string(i); };
    std::vector<std::future<Reply>> writes;
    for (int i = 0; i < kEntries; ++i) {
        // This write is queued before the thread for the same entry starts. If the two changed
        // places, "old" would be left and the reads below would show it.
        handle("set", Json{{"id", entry(i)}, {"value", "old"}}, [](Reply) {});
        // The index is captured by value because the loop moves on while the thread runs.
        writes.push_back(std::async(std::launch::async, [&, i] {
            return call("set", {{"id", entry(i)}, {"value", "value-" + std::to_string(i)}});
        }));
    }
    // All writes are answered before the first read starts, so a read has one right value.
    for (auto& write : writes) ASSERT_TRUE(write.get().ok);

    std::vector<std::future<Reply>> reads;
    for (int i = 0; i < kEntries; ++i)
        reads.push_back(std::async(std::launch::async, [&, i] { return call("get", {{"id", entry(i)}}); }));
    for (int i = 0; i < kEntries; ++i) EXPECT_EQ(reads[i].get().value, "value-" + std::to_string(i));

    for (int i = 0; i < kEntries; ++i) handle("delete", Json{{"id", entry(i)}}, [](Reply) {});
    drain();
    for (int i = 0; i < kEntries; ++i) EXPECT_EQ(call("get", {{"id", entry(i)}}).value, nullptr);
}

}  // namespace
}  // namespace ostrel_lib::shell::services::secrets
