// The About page's link on light and dark themes.
#include <gtest/gtest.h>

#include "desktop/pref_pages.h"

namespace {

// Checks how a link colour is chosen and made legible. Known colour pairs first pin the contrast
// ratio, which the later tests use as their measure. A theme's own link colour is then either kept
// or replaced by LINK_RGB, and the last test sends such colours through readable_link against
// light and dark pages. Each of its cases says which way the colour may move, and the result is
// judged by contrast with the page and by brightness against black.
enum class moved { no, lighter, darker };

// Contrast with black grows with brightness, so comparing two of these values tells which of two
// colours is lighter.
double ratio_to_black(core::colour c) { return desk::contrast_ratio(c, 0x000000); }

}  // namespace

TEST(link_colour, contrast_ratio_of_known_pairs) {
  // Black on white is the widest pair there is, 21 to 1. Swapping the two arguments must not
  // change the ratio.
  EXPECT_NEAR(desk::contrast_ratio(0x000000, 0xFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(desk::contrast_ratio(0xFFFFFF, 0x000000), 21.0, 1e-9);
  EXPECT_NEAR(desk::contrast_ratio(0x0000FF, 0xFFFFFF), 8.59, 0.01);
  EXPECT_NEAR(desk::contrast_ratio(0x777777, 0xFFFFFF), 4.48, 0.01);
  EXPECT_NEAR(desk::contrast_ratio(0x123456, 0x123456), 1.0, 1e-9);
}

// A grey theme colour falls back to LINK_RGB. Near greys count too: the channels of 0x707872
// differ by at most 8. A set top byte is dropped, so 0xFF0066CC comes back as 0x0066CC.
TEST(link_colour, a_theme_link_is_a_colour_not_a_grey) {
  static const struct {
    core::colour theme, link;
  } cases[] = {
      {0x0066CC, 0x0066CC},
      {0x2A82DA, 0x2A82DA},
      {0x8AB4F8, 0x8AB4F8},
      {0xE0E0E0, desk::LINK_RGB},
      {0x000000, desk::LINK_RGB},
      {0x707872, desk::LINK_RGB},
      {0xFF000000 | 0x0066CC, 0x0066CC},
  };
  for (const auto& c : cases) EXPECT_EQ(desk::theme_link(c.theme), c.link) << std::hex << c.theme;
}

TEST(link_colour, readable_on_light_and_dark_backgrounds) {
  static const struct {
    const char* what;
    core::colour link, background;
    moved way;
  } cases[] = {
      {"blue on white", desk::LINK_RGB, 0xFFFFFF, moved::no},
      {"blue on the Windows button face", desk::LINK_RGB, 0xF0F0F0, moved::no},
      {"Windows' hot-track blue on its button face", 0x0066CC, 0xF0F0F0, moved::no},
      {"Qt's light link on its window", 0x0000FF, 0xEFEFEF, moved::no},
      {"a theme's light blue on a dark page", 0x8AB4F8, 0x202124, moved::no},
      {"blue on a dark grey", desk::LINK_RGB, 0x202020, moved::lighter},
      {"blue on black", desk::LINK_RGB, 0x000000, moved::lighter},
      {"a dark palette's link on its window", 0x2A82DA, 0x353535, moved::lighter},
      {"Windows' hot-track blue on a dark face", 0x0066CC, 0x2B2B2B, moved::lighter},
      {"yellow on white", 0xFFFF00, 0xFFFFFF, moved::darker},
      {"blue on a middle grey", desk::LINK_RGB, 0x777777, moved::darker},
      {"the same as the page", 0x404040, 0x404040, moved::lighter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const core::colour got = desk::readable_link(c.link, c.background);
    EXPECT_GE(desk::contrast_ratio(got, c.background), desk::READABLE_CONTRAST);
    switch (c.way) {
      case moved::no: EXPECT_EQ(got, c.link); break;
      case moved::lighter: EXPECT_GT(ratio_to_black(got), ratio_to_black(c.link)); break;
      case moved::darker: EXPECT_LT(ratio_to_black(got), ratio_to_black(c.link)); break;
    }
    // A moved colour may exceed the required contrast by less than 0.3, so the search has to stop
    // near the first shade that passes.
    if (c.way != moved::no) {
      // Just far enough: still the theme's colour, not plain black or white.
      EXPECT_LT(desk::contrast_ratio(got, c.background), desk::READABLE_CONTRAST + 0.3);
      EXPECT_NE(got, 0x000000u);
      EXPECT_NE(got, 0xFFFFFFu);
    }
  }
}
