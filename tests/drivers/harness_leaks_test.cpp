// The harness in the sanitizer build, driven through failed operations (a
// statement on a connection that stopped answering, every socket cut, the
// reconnects that find nothing listening, a disconnect over a free query that
// still waits) and then to its end: the leak check runs at that end and finds
// nothing that a failure dropped without freeing. In other builds there is no
// leak check to run, and the test is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "await.hpp"
#include "json.hpp"
#include "stall_server.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_TEST_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define OSTREL_TEST_LEAK_CHECK 1
#endif

namespace {

using ostrel_lib::Json;
using namespace std::chrono_literals;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string beside_this_program(const std::string& name) {
    std::array<char, 4096> self{};
    const ssize_t size = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    const std::string path(self.data(), size > 0 ? static_cast<std::size_t>(size) : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

std::string file_text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One harness process: requests go in by line, replies and standard error
// land in files read at the end.
class HarnessRun {
public:
    HarnessRun() {
        const std::string stem =
            "/tmp/ostrel-harness-leaks-" + std::to_string(::getpid()) + "-" + std::to_string(runs_++);
        out_ = stem + ".out";
        err_ = stem + ".err";
        // The threads the leak check walks are logged, which shows it ran.
        const std::string options = env("LSAN_OPTIONS");
        const std::string command = "LSAN_OPTIONS='" + options + (options.empty() ? "" : ":") + "log_threads=1' " +
                                    "timeout 120 " + beside_this_program("ostrel_harness") + " > " + out_ + " 2> " +
                                    err_;
        pipe_ = ::popen(command.c_str(), "w");
    }
    ~HarnessRun() {
        if (pipe_ != nullptr) ::pclose(pipe_);
        std::remove(out_.c_str());
        std::remove(err_.c_str());
    }
    HarnessRun(const HarnessRun&) = delete;
    HarnessRun& operator=(const HarnessRun&) = delete;

    bool started() const { return pipe_ != nullptr; }
    void send(int id, const std::string& cmd, const Json& args) {
        const std::string line = Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        std::fputs(line.c_str(), pipe_);
        std::fflush(pipe_);
    }
    // The reply line of `id` once it has come, or empty after the wait.
    std::string reply(int id, std::chrono::seconds wait = 60s) {
        const std::string head = "{\"id\":" + std::to_string(id) + ",";
        for (auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until;) {
            std::istringstream lines(file_text(out_));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(head, 0) == 0) return line;
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }
    // Ends the input and answers the exit status.
    int finish() {
        const int status = ::pclose(pipe_);
        pipe_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string errors() const { return file_text(err_); }

private:
    static inline int runs_ = 0;
    FILE* pipe_ = nullptr;
    std::string out_;
    std::string err_;
};

struct Server {
    const char* name;
    const char* prefix;  // of the test servers' environment
    const char* driver;
    const char* ssl_mode;
    const char* waiting_query;  // a free query that waits on the server
};

const Server kServers[] = {
    {"postgres", "OSTREL_TEST_PG_", "postgres", "require", "SELECT pg_sleep(600)"},
    {"mariadb", "OSTREL_TEST_MARIADB_", "mariadb", "required", "SELECT SLEEP(600)"},
};

TEST(HarnessLeaks, FailedOperationsLeaveNothingBehindAtExit) {
#ifndef OSTREL_TEST_LEAK_CHECK
    GTEST_SKIP() << "only the sanitizer build has a leak check";
#endif
    for (const Server& server : kServers) {
        SCOPED_TRACE(server.name);
        const std::string port = env((std::string(server.prefix) + "PORT").c_str());
        ASSERT_FALSE(port.empty()) << server.prefix << "PORT is not set: start tests/servers.sh";
        auto proxy = std::make_unique<ostrel_test::StallProxy>("127.0.0.1", std::stoi(port));
        const Json config = {{"id", "c"},
                             {"name", "c"},
                             {"driver", server.driver},
                             {"host", "127.0.0.1"},
                             {"port", proxy->port()},
                             {"username", env((std::string(server.prefix) + "USER").c_str())},
                             {"password", env((std::string(server.prefix) + "PASSWORD").c_str())},
                             {"sslMode", server.ssl_mode}};
        const Json on = {{"connectionId", "c"}};
        HarnessRun harness;
        ASSERT_TRUE(harness.started());
        harness.send(1, "connect", {{"config", config}});
        ASSERT_NE(harness.reply(1).find("\"ok\":true"), std::string::npos) << harness.reply(1, 0s);
        harness.send(2, "execute_query", {{"connectionId", "c"}, {"query", server.waiting_query}});
        harness.send(3, "list_databases", on);
        ASSERT_NE(harness.reply(3).find("\"ok\":true"), std::string::npos) << harness.reply(3, 0s);

        // A server that stops answering mid-statement, then every socket cut.
        proxy->stall();
        harness.send(4, "list_databases", on);
        harness.send(5, "ping_connection", on);
        EXPECT_TRUE(
            ostrel_test::eventually("both operations wait on the stalled server", [&] { return proxy->held() >= 2; }));
        proxy.reset();
        EXPECT_NE(harness.reply(4).find("\"ok\":false"), std::string::npos) << harness.reply(4, 0s);
        EXPECT_NE(harness.reply(5).find("\"ok\":false"), std::string::npos) << harness.reply(5, 0s);
        // Nothing listens any more: the pool's new connections fail.
        harness.send(6, "list_databases", on);
        EXPECT_NE(harness.reply(6).find("\"ok\":false"), std::string::npos) << harness.reply(6, 0s);
        harness.send(7, "disconnect", on);
        EXPECT_NE(harness.reply(7).find("\"ok\":true"), std::string::npos) << harness.reply(7, 0s);

        const int status = harness.finish();
        const std::string errors = harness.errors();
        EXPECT_EQ(status, 0) << errors;
        EXPECT_NE(errors.find("Processing thread"), std::string::npos) << "the leak check never ran:\n" << errors;
        EXPECT_EQ(errors.find("LeakSanitizer"), std::string::npos) << errors;
    }
}

}  // namespace
