// Code pages of the collations, and the conversion of their bytes with
// glibc's iconv.
#include "db/sqlserver/tds/collation.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "db/text/text.hpp"

namespace ostrel_lib::db::sqlserver::tds {

namespace {

constexpr unsigned kUtf8 = 65001;

struct LocaleCodePage {
    std::uint16_t locale;
    std::uint16_t code_page;
};

// The ANSI code page of each locale a collation can name, by its language id.
constexpr LocaleCodePage kLocales[] = {
    {0x0402, 1251}, {0x0403, 1252}, {0x0404, 950},  {0x0405, 1250}, {0x0406, 1252}, {0x0407, 1252}, {0x0408, 1253},
    {0x0409, 1252}, {0x040A, 1252}, {0x040B, 1252}, {0x040C, 1252}, {0x040D, 1255}, {0x040E, 1250}, {0x040F, 1252},
    {0x0410, 1252}, {0x0411, 932},  {0x0412, 949},  {0x0413, 1252}, {0x0414, 1252}, {0x0415, 1250}, {0x0416, 1252},
    {0x0417, 1252}, {0x0418, 1250}, {0x0419, 1251}, {0x041A, 1250}, {0x041B, 1250}, {0x041C, 1250}, {0x041D, 1252},
    {0x041E, 874},  {0x041F, 1254}, {0x0420, 1256}, {0x0421, 1252}, {0x0422, 1251}, {0x0423, 1251}, {0x0424, 1250},
    {0x0425, 1257}, {0x0426, 1257}, {0x0427, 1257}, {0x0429, 1256}, {0x042A, 1258}, {0x042C, 1254}, {0x042D, 1252},
    {0x042E, 1252}, {0x042F, 1251}, {0x0436, 1252}, {0x0438, 1252}, {0x043B, 1252}, {0x043E, 1252}, {0x043F, 1251},
    {0x0440, 1251}, {0x0441, 1252}, {0x0442, 1250}, {0x0443, 1254}, {0x0444, 1251}, {0x0450, 1251}, {0x0452, 1252},
    {0x0456, 1252}, {0x0462, 1252}, {0x046D, 1251}, {0x046F, 1252}, {0x047A, 1252}, {0x047C, 1252}, {0x047E, 1252},
    {0x0480, 1256}, {0x0483, 1252}, {0x0485, 1251}, {0x048C, 1256}, {0x0804, 936},  {0x081A, 1250}, {0x082C, 1251},
    {0x083B, 1252}, {0x0843, 1251}, {0x085F, 1252}, {0x0C04, 950},  {0x0C0A, 1252}, {0x0C1A, 1251}, {0x1004, 936},
    {0x1404, 950},  {0x141A, 1250}, {0x201A, 1251},
};

struct SortRange {
    std::uint8_t first, last;
    std::uint16_t code_page;
};

// The sort orders of the SQL collations, which name their code page
// whatever the locale beside them says.
constexpr SortRange kSortOrders[] = {
    {30, 34, 437},    {40, 44, 850},    {49, 49, 850},    {51, 54, 1252},   {55, 61, 850},
    {80, 96, 1250},   {104, 108, 1251}, {112, 124, 1253}, {128, 130, 1254}, {136, 138, 1255},
    {144, 146, 1256}, {152, 160, 1257}, {183, 186, 1252},
};

std::optional<unsigned> locale_code_page(std::uint32_t locale) {
    const auto language = static_cast<std::uint16_t>(locale & 0xFFFF);
    if ((language & 0x3FF) == 0x01) return 1256;  // every Arabic locale
    for (const LocaleCodePage& entry : kLocales)
        if (entry.locale == language) return entry.code_page;
    return std::nullopt;
}

std::optional<unsigned> sort_code_page(std::uint8_t sort_id) {
    for (const SortRange& range : kSortOrders)
        if (sort_id >= range.first && sort_id <= range.last) return range.code_page;
    return std::nullopt;
}

// One converter a code page and thread: opening one costs more than most
// values take to convert, and a converter is not shared between threads.
class Converters {
public:
    Converters() = default;
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;
    ~Converters() {
        for (auto& [code_page, converter] : open_)
            if (converter) iconv_close(*converter);
    }
    // None when iconv has no converter from the code page.
    std::optional<iconv_t> get(unsigned code_page) {
        auto [at, added] = open_.try_emplace(code_page);
        if (added) {
            const iconv_t opened = iconv_open("UTF-8", ("CP" + std::to_string(code_page)).c_str());
            // iconv_open says it failed with (iconv_t) -1.
            if (reinterpret_cast<std::intptr_t>(opened) != -1) at->second = opened;
        }
        return at->second;
    }

private:
    std::map<unsigned, std::optional<iconv_t>> open_;
};

void append_replacement(std::string& out) { text::append_utf8(out, 0xFFFD); }

// Writes out the character a converter holds back to combine it with a mark
// that may follow (code page 1258 holds every base letter so), and answers
// the bytes of `out` in use after it.
std::size_t write_held_back(iconv_t converter, std::string& out, std::size_t used) {
    constexpr std::size_t kLongestCharacter = 8;
    if (out.size() - used < kLongestCharacter) out.resize(used + kLongestCharacter);
    char* at = out.data() + used;
    std::size_t room = out.size() - used;
    iconv(converter, nullptr, nullptr, &at, &room);
    return out.size() - room;
}

std::string convert(iconv_t converter, std::string_view bytes) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string out(bytes.size() * 3 + 8, '\0');
    std::size_t used = 0;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    bool flushing = false;
    for (;;) {
        char* at = out.data() + used;
        std::size_t room = out.size() - used;
        const std::size_t done = flushing ? iconv(converter, nullptr, nullptr, &at, &room)
                                          : iconv(converter, &in, &in_left, &at, &room);
        const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
        used = out.size() - room;
        if (error == E2BIG) {
            out.resize(out.size() * 2);
        } else if (error != 0 && !flushing && in_left > 0) {
            // A byte, or a lead byte without its trail, the code page has no character for;
            // what came before it is written first.
            used = write_held_back(converter, out, used);
            out.resize(used);
            append_replacement(out);
            used = out.size();
            out.resize(used + in_left * 3 + 8);
            ++in;
            --in_left;
        } else if (error == 0 && !flushing) {
            flushing = true;  // a converter may hold a character back to combine it with the next
        } else {
            break;
        }
    }
    out.resize(used);
    return out;
}

bool is_ascii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string unknown_code_page_text(const Collation& collation) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "(text in an unknown code page: collation locale 0x%04X, sort order %u; read it as nvarchar)",
                  static_cast<unsigned>(collation.locale), static_cast<unsigned>(collation.sort_id));
    return text;
}

std::string unconvertible_text(unsigned code_page) {
    return "(text in code page " + std::to_string(code_page) + ", which cannot be converted here; read it as nvarchar)";
}

}  // namespace

Collation read_collation(std::string_view b) {
    std::uint32_t info = 0;
    for (std::size_t i = 4; i-- > 0;) info = (info << 8) | static_cast<unsigned char>(b[i]);
    Collation collation;
    collation.locale = info & 0xFFFFF;
    collation.utf8 = (info >> 26) & 1;
    collation.sort_id = static_cast<std::uint8_t>(b[4]);
    return collation;
}

std::optional<unsigned> code_page_of(const Collation& collation) {
    if (collation.utf8) return kUtf8;
    if (collation.sort_id != 0) return sort_code_page(collation.sort_id);
    return locale_code_page(collation.locale);
}

std::string collated_text(std::string_view bytes, const std::optional<Collation>& collation) {
    std::optional<unsigned> code_page = 1252;
    if (collation) {
        code_page = code_page_of(*collation);
        if (!code_page) return unknown_code_page_text(*collation);
    } else if (text::is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    // Every code page of the table keeps ASCII as it is.
    if (*code_page == kUtf8 || is_ascii(bytes)) return std::string(bytes);
    thread_local Converters converters;
    const std::optional<iconv_t> converter = converters.get(*code_page);
    if (!converter) return unconvertible_text(*code_page);
    return convert(*converter, bytes);
}

}  // namespace ostrel_lib::db::sqlserver::tds
