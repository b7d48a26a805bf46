#pragma once
// The page's font stacks without the families that add nothing here. The web
// view searches the system's fonts for every family it tries, at every size
// and weight the first frame draws (some 3 ms each), so a family the system
// lacks, or one that gives the very face the next family gives, only holds
// that frame up.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_lib::shell::window {

// `families` (the last one generic) without each family whose face, regular
// and bold, is the face of the family kept after it: what is drawn stays the
// same, as the page would have fallen to that face anyway.
std::vector<std::string_view> families_worth_asking(std::span<const std::string_view> families);

// The families as a CSS font-family value: generic names bare, others quoted.
std::string css_family_list(std::span<const std::string_view> families);

// A style sheet giving the page each of its stacks (config::kPageFontStacks)
// that is shorter here, as the custom property the page reads it from; empty
// when none is.
std::string font_stack_style();

// Starts working font_stack_style() out on a worker: fontconfig's first load,
// most of its cost, then overlaps the display's and the web view's set-up
// instead of holding up the page's load. Main thread only, once.
void prepare_font_stack_style();

// The prepared style sheet, waited for; worked out here when nothing was
// prepared.
std::string prepared_font_stack_style();

}  // namespace ostrel_lib::shell::window
