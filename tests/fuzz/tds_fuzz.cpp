// Any bytes a server could send, through the pre-login reader and the token
// stream: they must end in a result or a TdsError, never in a crash, a hang
// or memory the sanitizers object to.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "db/sqlserver/tds/client.hpp"
#include "db/sqlserver/tds/tokens.hpp"

namespace tds = ostrel_lib::db::sqlserver::tds;

namespace {
struct Keep : tds::ResponseHandler {
    std::size_t cells = 0;
    void row(const std::vector<tds::ColumnMeta>&, std::vector<tds::Cell>& row) override { cells += row.size(); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        tds::parse_prelogin(input);
    } catch (const tds::TdsError&) {
    }
    for (bool until_attention : {false, true}) {
        tds::BufferSource source(input);
        tds::ResponseState state;
        Keep keep;
        try {
            tds::read_response(source, keep, state, until_attention);
        } catch (const tds::TdsError&) {
        }
    }
    return 0;
}
