// The page benchmark's split: the driver's get_rows called on this thread,
// in this process, with no command road around it, taking turns with the bare
// client library's ordered page on its own connection. Beside the harness's
// figure it shows which share of a page is the driver's and which the road's
// (the hand-over to a worker thread and the reply's pipe). Then the same two
// over a link that holds each of the client's bursts 20 ms (a proxy), where
// every round trip a page costs shows.
//
//   ostrel_rows_driver pg|mariadb HOST PORT USER PASSWORD SCHEMA TABLE ROUNDS
//
// Prints one line: {"driver": ms, "bare": ms, "driver_delayed": ms,
// "bare_delayed": ms}, the median latencies of ROUNDS turns of 10 pages each
// (a fifth as many over the slow link).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bare_pages.hpp"
#include "burst_proxy.hpp"
#include "db/connect.hpp"
#include "json.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTurnPages = 10;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void time_turn(const std::function<void()>& page, std::vector<double>& samples) {
    for (int i = 0; i < kTurnPages; ++i) {
        const auto started = Clock::now();
        page();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
}

struct Medians {
    double driver;
    double bare;
};

Medians side_by_side(const bare_pages::Target& target, const std::string& engine, int rounds) {
    const bool pg = engine == "pg";
    const ostrel_lib::Json config = {{"id", "bench"},
                                     {"name", "bench"},
                                     {"driver", pg ? "postgres" : "mariadb"},
                                     {"host", target.host},
                                     {"port", std::atoi(target.port.c_str())},
                                     {"username", target.user},
                                     {"password", target.password},
                                     {"sslMode", pg ? "require" : "required"}};
    auto driver = ostrel_lib::db::build_driver(ostrel_lib::db::types::read_connection_config(config));
    const auto driver_page = [&] {
        const auto result = driver->get_rows(target.schema, target.table, 100, 0, {});
        if (result.columns.size() != 8) bare_pages::die("unexpected page shape");
    };
    const auto bare_page = pg ? bare_pages::pg_page(target) : bare_pages::mariadb_page(target);
    for (int i = 0; i < 20; ++i) {  // warm-up
        driver_page();
        bare_page();
    }
    std::vector<double> ours, bare;
    for (int round = 0; round < rounds; ++round) {
        time_turn(driver_page, ours);
        time_turn(bare_page, bare);
    }
    return {median(ours), median(bare)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) bare_pages::die("usage: ostrel_rows_driver pg|mariadb HOST PORT USER PASSWORD SCHEMA TABLE ROUNDS");
    const std::string engine = argv[1];
    const bare_pages::Target target{argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]};
    const int rounds = std::max(1, std::atoi(argv[8]));
    const Medians direct = side_by_side(target, engine, rounds);
    const ostrel_test::BurstProxy slow_link(target.host, static_cast<std::uint16_t>(std::atoi(target.port.c_str())),
                                            std::chrono::milliseconds(20));
    bare_pages::Target delayed = target;
    delayed.host = "127.0.0.1";
    delayed.port = std::to_string(slow_link.port());
    const Medians slow = side_by_side(delayed, engine, std::max(1, rounds / 5));
    std::printf("{\"driver\": %.4f, \"bare\": %.4f, \"driver_delayed\": %.4f, \"bare_delayed\": %.4f}\n", direct.driver,
                direct.bare, slow.driver, slow.bare);
    std::fflush(stdout);
    // Leaves at once: the driver's pool would say goodbye to the server first.
    std::_Exit(0);
}
