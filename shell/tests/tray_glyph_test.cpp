#include "kestrival/shell/tray_glyph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>

#include "kestrival/shell/icons.hpp"

namespace kestrival::shell {
namespace {

// WCAG's relative luminance of an sRGB level.
double luminance(double level) {
  const double c = level / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double contrast(double a, double b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How much of the icon a person sees on a grey panel: the share of its coverage (alpha-weighted)
// whose colour, laid over the panel, stands at WCAG's 3:1 for graphics or more against it. The
// grey icon's red channel stands for its level.
double readable_share(std::span<const std::uint8_t> rgba, double panel) {
  double covered = 0;
  double readable = 0;
  for (std::size_t at = 0; at + 3 < rgba.size(); at += 4) {
    const double alpha = rgba[at + 3] / 255.0;
    if (alpha == 0) continue;
    const double seen = rgba[at] * alpha + panel * (1 - alpha);
    covered += alpha;
    if (contrast(seen, panel) >= 3.0) readable += alpha;
  }
  return covered > 0 ? readable / covered : 0;
}

// The shipped template image, black in its alpha channel, reads on a light panel only; with its
// outline at least 40 % of it stands out on every panel, dark, mid or light.
TEST(TrayGlyph, TheOutlinedIconReadsOnDarkAndLightPanels) {
  const auto glyph = icons::tray_rgba();
  const auto outlined = outlined_template(glyph, icons::tray_size, icons::tray_size);
  ASSERT_EQ(outlined.size(), glyph.size());
  EXPECT_LT(readable_share(glyph, 0x20), 0.4) << "black on a dark panel";
  const struct {
    const char* panel;
    double level;
  } panels[] = {{"#202020", 0x20}, {"#808080", 0x80}, {"#f0f0f0", 0xf0}, {"#ffffff", 0xff}};
  for (const auto& p : panels) {
    SCOPED_TRACE(p.panel);
    EXPECT_GE(readable_share(outlined, p.level), 0.4);
  }
}

// The shape itself is unchanged, black where it was opaque; the outline lies around it, inside
// the image.
TEST(TrayGlyph, TheShapeStaysBlackAndTheOutlineAroundItIsWhite) {
  const auto glyph = icons::tray_rgba();
  const auto outlined = outlined_template(glyph, icons::tray_size, icons::tray_size);
  std::size_t outline_pixels = 0;
  for (std::size_t at = 0; at < glyph.size(); at += 4) {
    SCOPED_TRACE(at / 4);
    if (glyph[at + 3] == 255) {
      EXPECT_EQ(outlined[at], 0);
      EXPECT_EQ(outlined[at + 3], 255);
    } else if (glyph[at + 3] == 0 && outlined[at + 3] > 0) {
      EXPECT_EQ(outlined[at], 255);
      ++outline_pixels;
    }
    EXPECT_GE(outlined[at + 3], glyph[at + 3]);
  }
  EXPECT_GT(outline_pixels, 100U);
  const int last = icons::tray_size - 1;
  for (int i = 0; i <= last; ++i)
    for (const auto& [x, y] : {std::pair{i, 0}, {i, last}, {0, i}, {last, i}})
      EXPECT_EQ(outlined[(static_cast<std::size_t>(y) * icons::tray_size + x) * 4 + 3], 0)
          << "outline cut at the edge, " << x << "," << y;
}

}  // namespace
}  // namespace kestrival::shell
