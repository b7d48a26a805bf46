// The font stacks trimmed to the families that give a face of their own,
// asked of fontconfig on a worker before the first frame.
#include "shell/window/font_stacks.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <optional>

#include "runtime.hpp"

#include "shell/config.hpp"

namespace ostrel_lib::shell::window {
namespace {

// Touched on the main thread only; the worker holds its own promise.
std::optional<std::future<std::string>> prepared;

// CSS takes these names as keywords only when they stand unquoted; in quotes they would name an
// ordinary family. The lookup is exact, so "Serif" would count as an ordinary family.
constexpr std::array<std::string_view, 6> kGenericFamilies = {"serif",   "sans-serif", "monospace",
                                                              "cursive", "fantasy",    "system-ui"};

bool is_generic(std::string_view family) {
    return std::find(kGenericFamilies.begin(), kGenericFamilies.end(), family) != kGenericFamilies.end();
}

// The file and index of the face fontconfig gives for `family` at `weight`,
// asked the way the web view asks; empty when it gives none.
std::string face_of(std::string_view family, int weight) {
    FcPattern* pattern = FcPatternCreate();
    const std::string name(family);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // The configuration's own rules go in first, then the defaults fill what is still unset;
    // FcFontMatch expects a pattern that has been through both.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Fontconfig answers with the nearest font, not only an exact one, so a family the system
    // lacks usually comes back as its substitute's file. That is how same_face finds the families
    // that add nothing.
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string face;
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // One collection file can hold several faces, so the index is part of the key: "a.ttc:0"
        // and "a.ttc:1" differ. The file text belongs to the match and is copied before the match
        // is destroyed.
        int index = 0;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        face = reinterpret_cast<const char*>(file) + std::string(":") + std::to_string(index);
    }
    if (match) FcPatternDestroy(match);
    return face;
}

bool same_face(std::string_view family, std::string_view next) {
    // Both weights must agree, as a family may share its regular face and still have a bold of its
    // own. No answer counts as a difference, so a doubtful family is kept.
    for (int weight : {FC_WEIGHT_REGULAR, FC_WEIGHT_BOLD}) {
        const std::string face = face_of(family, weight);
        if (face.empty() || face != face_of(next, weight)) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string_view> families_worth_asking(std::span<const std::string_view> families) {
    std::vector<std::string_view> kept;
    // Goes from the back because each family is compared with the one kept after it. With A, B,
    // sans-serif, where only B gives the face of sans-serif: sans-serif is kept, B is dropped, and
    // A is compared with sans-serif, not B, leaving A, sans-serif.
    for (auto family = families.rbegin(); family != families.rend(); ++family) {
        if (kept.empty() || !same_face(*family, kept.front())) kept.insert(kept.begin(), *family);
    }
    return kept;
}

std::string css_family_list(std::span<const std::string_view> families) {
    std::string list;
    for (std::string_view family : families) {
        if (!list.empty()) list += ", ";
        if (is_generic(family)) {
            list += family;
        } else {
            list += '"';
            list += family;
            list += '"';
        }
    }
    return list;
}

std::string font_stack_style() {
    std::string declarations;
    for (const config::PageFontStack& stack : config::kPageFontStacks) {
        const std::vector<std::string_view> kept = families_worth_asking(stack.families);
        // Families are only ever dropped, never swapped, so an equal count means an unchanged
        // stack, which needs no declaration.
        if (kept.size() == stack.families.size()) continue;
        declarations += "  ";
        declarations += stack.property;
        declarations += ": " + css_family_list(kept) + ";\n";
    }
    return declarations.empty() ? std::string() : ":root {\n" + declarations + "}\n";
}

void prepare_font_stack_style() {
    if (prepared) return;
    // Shared so that the closure can be copied and the promise outlives this call.
    auto style = std::make_shared<std::promise<std::string>>();
    prepared = style->get_future();
    runtime::spawn([style] {
        // A failure travels through the future and is thrown again from get() in
        // prepared_font_stack_style, on the thread that waits there.
        try {
            style->set_value(font_stack_style());
        } catch (...) {
            style->set_exception(std::current_exception());
        }
    });
}

std::string prepared_font_stack_style() {
    if (!prepared) return font_stack_style();
    // The slot is emptied before the wait, as a future gives its value once. Should get() throw, a
    // later call still finds nothing prepared and works the sheet out itself.
    std::future<std::string> style = std::move(*prepared);
    prepared.reset();
    return style.get();
}

}  // namespace ostrel_lib::shell::window
