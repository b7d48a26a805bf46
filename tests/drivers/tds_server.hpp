/*
 * Runs the scripted TDS server as a Python child process and talks to it through files in a
 * temporary directory of its own. The constructor writes the script, spawns the child and waits
 * for it to publish its port; from then on a test swaps the script file to change the answers and
 * reads the record file to see what arrived. The first server built in a process also makes the
 * TLS files that later ones share. Destruction ends the child before its directory goes.
 */
#pragma once
// A private instance of the scripted TDS server (tests/servers/tds) for one
// test: its own script, record and port, ended by its PID when the test ends.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json.hpp"

// The program has to declare this itself; it hands the test's environment on to the child.
extern char** environ;

namespace ostrel_test {

struct TdsServerOptions {
    std::string encryption = "login";  // login, force or none
    std::string cert;                  // empty: the suite's CA-signed certificate
    // Empty: the suite's key. It falls back separately from `cert`, so set both or neither, or the
    // key will not match the certificate.
    std::string key;
    std::string password = "pw";
    std::uint16_t port = 0;               // 0: a free one (a restart passes the old port)
    std::string language = "us_english";  // the sessions' language, which sets how dates are read
};

// A CA and two server certificates made once per process: one signed by the
// CA for localhost and 127.0.0.1, one self-signed.
struct TlsFiles {
    // `other_cert` comes from the same CA but names only elsewhere.example: its chain verifies,
    // while a host name check for localhost fails.
    std::filesystem::path dir, ca, cert, key, self_cert, self_key, other_cert, other_key;
    static const TlsFiles& get() {
        static TlsFiles files = make();
        // Registered once `files` is built, so at exit the handler runs before the destructor of
        // `files` and `get()` still returns live paths.
        static const bool cleaned_at_exit = [] {
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(get().dir, ignored);
            });
            return true;
        }();
        (void)cleaned_at_exit;
        return files;
    }

private:
    static TlsFiles make() {
        TlsFiles f;
        // The PID keeps test processes running in parallel out of each other's files.
        f.dir = std::filesystem::temp_directory_path() / ("ostrel-tds-tls-" + std::to_string(getpid()));
        std::filesystem::create_directories(f.dir);
        const std::string d = f.dir.string();
        // The `&&` chain stops at the first command that fails and passes its status on, so a
        // half-made set is reported.
        const std::string script =
            "cd '" + d +
            "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Ostrel TDS CA' -keyout ca.key -out ca.crt && "
            "openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout server.key -out server.csr && "
            "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > server.ext && "
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext "
            "-out server.crt && "
            "openssl req -newkey rsa:2048 -nodes -subj '/CN=elsewhere' -keyout other.key -out other.csr && "
            "printf 'subjectAltName=DNS:elsewhere.example\\n' > other.ext && "
            "openssl x509 -req -in other.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile other.ext "
            "-out other.crt && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=localhost' "
            "-addext 'subjectAltName=DNS:localhost,IP:127.0.0.1' -keyout self.key -out self.crt";
        // The parentheses make the redirection cover the whole chain, not just its last command.
        if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("openssl could not make the test certificates");
        f.ca = f.dir / "ca.crt";
        f.cert = f.dir / "server.crt";
        f.key = f.dir / "server.key";
        f.self_cert = f.dir / "self.crt";
        f.self_key = f.dir / "self.key";
        f.other_cert = f.dir / "other.crt";
        f.other_key = f.dir / "other.key";
        return f;
    }
};

class TdsServer {
public:
    explicit TdsServer(const ostrel_lib::Json& script, TdsServerOptions options = {}) : options_(options) {
        static int counter = 0;
        // PID and counter together make the name unique: the second server of process 4711 gets
        // ostrel-tds-4711-1.
        dir_ = std::filesystem::temp_directory_path() /
               ("ostrel-tds-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(dir_);
        // Written before the spawn, so the file is there when the child starts.
        set_script(script);
        const TlsFiles& tls = TlsFiles::get();
        const std::string server = (std::filesystem::path(OSTREL_TESTS_DIR) / "servers/tds/tds_server.py").string();
        std::vector<std::string> args = {"/usr/bin/python3", server,
                                         "--port-file",      (dir_ / "port").string(),
                                         "--script",         (dir_ / "script.json").string(),
                                         "--record",         record_path(),
                                         "--user",           "ostrel",
                                         "--password",       options.password,
                                         "--encryption",     options.encryption,
                                         "--port",           std::to_string(options.port),
                                         "--language",       options.language};
        if (options.encryption != "none") {
            args.push_back("--tls");
            args.push_back(options.cert.empty() ? tls.cert.string() : options.cert);
            args.push_back(options.key.empty() ? tls.key.string() : options.key);
        }
        // These pointers lead into the strings of `args`, which must stay unchanged until the
        // spawn; the null pointer marks the list's end.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("could not start the TDS server");
        // Waits at most 600 x 20 ms = 12 s, and less once the port file appears.
        for (int i = 0; i < 600 && !std::filesystem::exists(dir_ / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A missing or empty file leaves `port_` at 0, which the check below takes as a failed
        // start.
        std::ifstream in(dir_ / "port");
        in >> port_;
        if (port_ == 0) throw std::runtime_error("the TDS server did not start");
    }
    ~TdsServer() {
        // A PID of -1 must never reach `kill`, which would then signal every process it may.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child and makes sure it no longer writes when the directory is removed.
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TdsServer(const TdsServer&) = delete;
    TdsServer& operator=(const TdsServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::string record_path() const { return (dir_ / "record.jsonl").string(); }

    // Replaces the script; the server reads it again on its next statement.
    void set_script(const ostrel_lib::Json& script) {
        // The rename replaces the script in one step, so a reader finds the old text or the new,
        // never a part.
        const auto tmp = dir_ / "script.json.tmp";
        // The unnamed stream closes at the end of this statement, which puts the whole text in the
        // file before the rename.
        std::ofstream(tmp) << script.dump();
        std::filesystem::rename(tmp, dir_ / "script.json");
    }

    // Everything recorded so far, optionally of one kind only.
    std::vector<ostrel_lib::Json> records(const std::string& kind = {}) const {
        // Reads the file from its start on each call, so earlier entries come back too; with no
        // file yet the result is empty.
        std::vector<ostrel_lib::Json> out;
        std::ifstream in(record_path());
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            auto entry = ostrel_lib::Json::parse(line);
            if (kind.empty() || entry["kind"] == kind) out.push_back(std::move(entry));
        }
        return out;
    }

    // The statements recorded (batches and sp_executesql calls), in order.
    std::vector<ostrel_lib::Json> statements() const {
        std::vector<ostrel_lib::Json> out;
        // Two kinds are wanted in their common order, so this filters the full record instead of
        // asking for each kind.
        for (auto& r : records())
            if (r["kind"] == "rpc" || r["kind"] == "batch") out.push_back(r);
        return out;
    }

private:
    TdsServerOptions options_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace ostrel_test
