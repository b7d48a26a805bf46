// CRC-32 eight bytes a step (slicing by eight): an answer of hundreds of
// MiB is checked at several GB/s, well below what reading it costs.
#include "db/checksum/crc32.hpp"

#include <array>
#include <cstddef>

namespace ostrel_lib::db::checksum {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;
constexpr std::size_t kSlices = 8;

using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

// tables[0] is the bytewise table; tables[k][n] is n's CRC followed by k zero bytes.
constexpr Tables make_tables() {
    Tables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ kPolynomial : value >> 1;
        tables[0][n] = value;
    }
    for (std::size_t k = 1; k < kSlices; ++k)
        for (std::size_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xffu];
    return tables;
}

constexpr Tables kTables = make_tables();

std::uint32_t byte_at(const unsigned char* at, std::size_t index) { return at[index]; }

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    std::uint32_t crc = 0xffffffffu;
    for (; left >= kSlices; at += kSlices, left -= kSlices) {
        const std::uint32_t low = crc ^
                                  (byte_at(at, 0) | byte_at(at, 1) << 8 | byte_at(at, 2) << 16 | byte_at(at, 3) << 24);
        crc = kTables[7][low & 0xffu] ^ kTables[6][(low >> 8) & 0xffu] ^ kTables[5][(low >> 16) & 0xffu] ^
              kTables[4][low >> 24] ^ kTables[3][byte_at(at, 4)] ^ kTables[2][byte_at(at, 5)] ^
              kTables[1][byte_at(at, 6)] ^ kTables[0][byte_at(at, 7)];
    }
    for (; left > 0; ++at, --left) crc = kTables[0][(crc ^ *at) & 0xffu] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

}  // namespace ostrel_lib::db::checksum
