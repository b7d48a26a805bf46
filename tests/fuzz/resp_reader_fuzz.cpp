// Any bytes given to the reply reader end in a reply or a ProtocolError,
// never in a crash, a hang or an allocation beyond the limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/redis/resp/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel_lib::db::redis::resp::Limits limits;
    limits.max_bulk_bytes = 1 << 20;
    limits.max_elements = 1 << 16;
    try {
        const auto value =
            ostrel_lib::db::redis::resp::read_from(std::string_view(reinterpret_cast<const char*>(data), size), limits);
        (void)ostrel_lib::db::redis::resp::diagnostic_text(value);
    } catch (const ostrel_lib::db::redis::resp::ProtocolError&) {
    }
    return 0;
}
