#pragma once
// CRC-32 (the reflected polynomial 0xEDB88320 with all-ones start and end,
// as zlib and Ethernet compute it): the checksum a service sends beside an
// answer's body, so a body changed on the way is told from the one it sent.
#include <cstdint>
#include <string_view>

namespace ostrel_lib::db::checksum {

std::uint32_t crc32(std::string_view bytes);

}  // namespace ostrel_lib::db::checksum
