#pragma once
// One connection to a Redis server: TCP, TLS when the URL asks for it (the
// system's trusted roots, host name checked), AUTH and SELECT done before it
// is handed out. Commands go one at a time, each as an argument array.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/redis/resp/reader.hpp"
#include "db/redis/url.hpp"

namespace ostrel_lib::db::redis {

// A failure to connect, to read or to write, with the client's description,
// and how far the connection had come: no link at all, a link on which the
// plain probe got no answer, or a session the server answered.
struct ClientError : std::runtime_error {
    enum class Stage { Link, Probe, Session };
    explicit ClientError(const std::string& text, Stage at = Stage::Session) : std::runtime_error(text), stage(at) {}
    Stage stage;
};

// PlainFirst sends a PING without credentials before AUTH: what answers
// without TLS can take the password in plain; what does not never sees it.
enum class Probe { None, PlainFirst };

class RedisConnection {
public:
    // Throws ClientError; an error reply
    // to AUTH or SELECT is one too.
    static std::unique_ptr<RedisConnection> open(const ParsedUrl& url, Probe probe = Probe::None);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Sends one command and reads its reply; error replies come back as
    // values of the kind Error. Throws ClientError when the link fails.
    resp::Value command(const std::vector<std::string>& args);

private:
    struct Link;
    explicit RedisConnection(std::unique_ptr<Link> link);
    void send(const std::string& bytes);
    resp::Value receive();

    std::unique_ptr<Link> link_;
    resp::Reader reader_;
};

}  // namespace ostrel_lib::db::redis
