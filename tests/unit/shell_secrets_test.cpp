#include "shell/secrets.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

namespace ostrel_lib::shell::secrets {
namespace {

Reply call(const std::string& command, Json args) {
    auto answered = std::make_shared<std::promise<Reply>>();
    auto reply = answered->get_future();
    handle(command, std::move(args), [answered](Reply outcome) { answered->set_value(outcome); });
    return reply.get();
}

// Runs in a child process of its own, so the broken bus address reaches
// nobody else.
TEST(SecretsDeathTest, AnUnreachableServiceIsRefusedWithAClearText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
    Reply nul_id = call("get", {{"id", std::string("a\0b", 3)}});
    EXPECT_FALSE(nul_id.ok);
    EXPECT_EQ(nul_id.value, "The secret's id must not hold a NUL character");
}

// Needs a Secret Service on the session bus: run under dbus-run-session after
// tests/keyring.sh with OSTREL_TEST_KEYRING=1.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* wanted = std::getenv("OSTREL_TEST_KEYRING");
        if (!wanted || std::string(wanted) != "1") GTEST_SKIP() << "OSTREL_TEST_KEYRING=1 is not set";
    }
    std::string id_ = "ostrel-test-" + std::to_string(::getpid());
};

TEST_F(KeyringTest, EntriesAreWrittenReadReplacedAndDeleted) {
    ASSERT_EQ(call("get", {{"id", id_}}).value, nullptr);
    Reply stored = call("set", {{"id", id_}, {"value", R"({"password":"first"})"}});
    ASSERT_TRUE(stored.ok) << stored.value;
    ASSERT_TRUE(call("set", {{"id", id_}, {"value", R"({"password":"second"})"}}).ok);
    ASSERT_TRUE(call("set", {{"id", id_ + "-other"}, {"value", "other"}}).ok);
    EXPECT_EQ(call("get", {{"id", id_}}).value, R"({"password":"second"})");

    // One entry per id, found by the schema's attribute, under our label.
    GError* error = nullptr;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("connection-id"), id_.data());
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u);
    auto* item = SECRET_ITEM(items->data);
    gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, ("Ostrel connection " + id_).c_str());
    EXPECT_STREQ(secret_item_get_schema_name(item), "app.ostrel.desktop.Connection");
    g_free(label);
    g_list_free_full(items, g_object_unref);

    ASSERT_TRUE(call("delete", {{"id", id_}}).ok);
    EXPECT_EQ(call("get", {{"id", id_}}).value, nullptr);
    EXPECT_TRUE(call("delete", {{"id", id_}}).ok) << "deleting a missing entry is no failure";
    EXPECT_EQ(call("get", {{"id", id_ + "-other"}}).value, "other");
    ASSERT_TRUE(call("delete", {{"id", id_ + "-other"}}).ok);
}

TEST_F(KeyringTest, ASetAndAnImmediateDeleteKeepTheirOrder) {
    handle("set", Json{{"id", id_}, {"value", "v"}}, [](Reply) {});
    handle("delete", Json{{"id", id_}}, [](Reply) {});
    EXPECT_EQ(call("get", {{"id", id_}}).value, nullptr);
}

}  // namespace
}  // namespace ostrel_lib::shell::secrets
