// The yardstick for the page benchmark: what a page needs (the page itself
// in its key's order), run by the bare client library on one connection,
// every cell read as text.
//
//   raw_client pg|mariadb HOST PORT USER PASSWORD SCHEMA TABLE
//
// Connects and warms up once, then reads a count per standard-input line and
// answers each with one line: the times of that many pages, in ms, as a JSON
// array. So the caller can interleave its own pages with these.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bare_pages.hpp"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc != 8) bare_pages::die("usage: raw_client pg|mariadb HOST PORT USER PASSWORD SCHEMA TABLE");
    const std::string engine = argv[1];
    const bare_pages::Target target{argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]};
    auto one_page = engine == "pg" ? bare_pages::pg_page(target) : bare_pages::mariadb_page(target);
    for (int i = 0; i < 10; ++i) one_page();  // warm-up
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        const int iterations = std::atoi(line);
        std::string samples = "[";
        for (int i = 0; i < iterations; ++i) {
            const auto started = Clock::now();
            one_page();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            if (i != 0) samples += ',';
            samples += std::to_string(ms);
        }
        samples += "]\n";
        std::fputs(samples.c_str(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
