#pragma once
// A loopback front that speaks the start of a SQL server's wire protocol and
// no more: it takes a client's opening (PostgreSQL: the TLS and encryption
// requests declined, then the start-up message; MySQL family: the
// connection itself, as the server speaks first) and then either refuses
// it as a server with no room left does, or holds it unanswered.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "stall_server.hpp"

namespace ostrel_test {

class StartupFront {
public:
    enum class Protocol { Postgres, MySql };
    enum class Answer { TooManyClients, Nothing };

    StartupFront(Protocol protocol, Answer answer)
        : protocol_(protocol),
          answer_(answer),
          threads_([this](int client, ClientThreads& threads) { threads.start([this, client] { serve(client); }); }) {}

    std::uint16_t port() const { return threads_.port(); }
    // How many clients' openings the front has taken.
    int startups() const { return startups_; }

    // What the server says when it has no room for another session.
    static std::string refusal(Protocol protocol) {
        return protocol == Protocol::Postgres ? "sorry, too many clients already" : "Too many connections";
    }

private:
    void serve(int client) {
        if (take_opening(client)) {
            ++startups_;
            if (answer_ == Answer::TooManyClients)
                send_all(client, too_many_clients());
            else
                hold(client);
        }
        ::close(client);
    }

    bool take_opening(int client) {
        if (protocol_ == Protocol::MySql) return true;
        // The TLS request and the encryption request are declined with 'N';
        // the client then sends its start-up message in the clear.
        constexpr std::uint32_t kTlsRequest = 80877103;
        constexpr std::uint32_t kEncryptionRequest = 80877104;
        for (;;) {
            std::string head;
            if (!read_exactly(client, 8, head)) return false;
            const std::uint32_t length = big_endian(head, 0);
            const std::uint32_t code = big_endian(head, 4);
            if (length == 8 && (code == kTlsRequest || code == kEncryptionRequest)) {
                if (!send_all(client, "N")) return false;
                continue;
            }
            std::string rest;
            return length >= 8 && read_exactly(client, length - 8, rest);
        }
    }

    std::string too_many_clients() const {
        const std::string text = refusal(protocol_);
        if (protocol_ == Protocol::MySql) {
            // An error packet in the greeting's place: code 1040, no SQL state.
            std::string payload = "\xff\x10\x04" + text;
            std::string packet(4, '\0');
            packet[0] = static_cast<char>(payload.size() & 0xff);
            packet[1] = static_cast<char>((payload.size() >> 8) & 0xff);
            packet[2] = static_cast<char>((payload.size() >> 16) & 0xff);
            return packet + payload;
        }
        std::string fields;
        for (const auto& [code, value] :
             {std::pair<char, std::string>{'S', "FATAL"}, {'V', "FATAL"}, {'C', "53300"}, {'M', text}})
            fields += code + value + '\0';
        fields += '\0';
        const std::uint32_t length = static_cast<std::uint32_t>(fields.size() + 4);
        std::string message = "E";
        for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((length >> shift) & 0xff);
        return message + fields;
    }

    void hold(int client) const {
        char buffer[4096];
        while (!threads_.stopping()) {
            pollfd waiting{client, POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0 && ::read(client, buffer, sizeof buffer) <= 0) break;
        }
    }

    bool read_exactly(int fd, std::size_t size, std::string& out) const {
        out.clear();
        char buffer[4096];
        while (out.size() < size && !threads_.stopping()) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, size - out.size()));
            if (got <= 0) return false;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out.size() == size;
    }

    static bool send_all(int fd, const std::string& data) {
        return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }

    static std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }

    Protocol protocol_;
    Answer answer_;
    std::atomic<int> startups_{0};
    ClientThreads threads_;
};

}  // namespace ostrel_test
