#include "shell/window/font_stacks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"

namespace ostrel_lib::shell::window {
namespace {

using Families = std::vector<std::string_view>;

TEST(ShellFontStacks, LeavesOutTheFamiliesTheSystemLacksAndKeepsTheLast) {
    struct Case {
        Families asked;
        Families kept;
    };
    const std::vector<Case> cases = {
        {{"sans-serif"}, {"sans-serif"}},
        {{"No Such Family Ostrel", "sans-serif"}, {"sans-serif"}},
        {{"No Such Family Ostrel", "Nor This One Ostrel", "sans-serif"}, {"sans-serif"}},
        // An unknown family gives fontconfig's default face, a sans-serif one:
        // before a monospace family it stands for another face.
        {{"No Such Family Ostrel", "monospace"}, {"No Such Family Ostrel", "monospace"}},
        {{"sans-serif", "sans-serif"}, {"sans-serif"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(families_worth_asking(c.asked), c.kept) << css_family_list(c.asked);
    }
    EXPECT_TRUE(families_worth_asking(Families{}).empty());
}

TEST(ShellFontStacks, QuotesAllButTheGenericNames) {
    EXPECT_EQ(css_family_list(Families{"Inter", "system-ui", "sans-serif"}), R"("Inter", system-ui, sans-serif)");
    EXPECT_EQ(css_family_list(Families{"Liberation Mono", "monospace"}), R"("Liberation Mono", monospace)");
}

// The window's style sheet overrides the page's stack with its own copy: a
// stack changed in the page alone would be lost.
TEST(ShellFontStacks, ThePageAsksForTheSameStacks) {
    std::ifstream file(std::string(OSTREL_UI_SOURCE_DIR) + "/index.css");
    ASSERT_TRUE(file.is_open());
    std::stringstream css;
    css << file.rdbuf();
    for (const config::PageFontStack& stack : config::kPageFontStacks) {
        const std::string fallback =
            "var(" + std::string(stack.property) + ", " + css_family_list(stack.families) + ")";
        EXPECT_NE(css.str().find(fallback), std::string::npos) << fallback;
    }
}

TEST(ShellFontStacks, StyleNamesOnlyTheShortenedStacks) {
    const std::string style = font_stack_style();
    for (const config::PageFontStack& stack : config::kPageFontStacks) {
        const bool shorter = families_worth_asking(stack.families).size() < stack.families.size();
        EXPECT_EQ(style.find(std::string(stack.property) + ": ") != std::string::npos, shorter) << stack.property;
    }
    EXPECT_EQ(style.empty() || style.starts_with(":root {\n"), true) << style;
}

}  // namespace
}  // namespace ostrel_lib::shell::window
