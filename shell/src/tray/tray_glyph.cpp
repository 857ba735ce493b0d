#include "kestrival/shell/tray_glyph.hpp"

#include <algorithm>
#include <cmath>

namespace kestrival::shell {

namespace {

// How much of a pixel the outline covers: the most of the shape within the outline's reach,
// each neighbour weighted by how far inside that reach it lies.
double outline_alpha(std::span<const std::uint8_t> rgba, int width, int height, int x, int y) {
  const int reach = static_cast<int>(std::ceil(tray_outline_px));
  double best = 0;
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      const int nx = x + dx;
      const int ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
      const double weight =
          std::clamp(tray_outline_px + 0.5 - std::hypot(double(dx), double(dy)), 0.0, 1.0);
      const auto at = (static_cast<std::size_t>(ny) * width + nx) * 4 + 3;
      best = std::max(best, rgba[at] / 255.0 * weight);
    }
  }
  return best;
}

}  // namespace

std::vector<std::uint8_t> outlined_template(std::span<const std::uint8_t> rgba, int width,
                                            int height) {
  std::vector<std::uint8_t> out(rgba.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto at = (static_cast<std::size_t>(y) * width + x) * 4;
      // The black shape over its white outline.
      const double shape = rgba[at + 3] / 255.0;
      const double outline = outline_alpha(rgba, width, height, x, y);
      const double alpha = shape + outline * (1 - shape);
      const double grey = alpha > 0 ? outline * (1 - shape) / alpha : 0;
      const auto level = static_cast<std::uint8_t>(std::lround(grey * 255));
      out[at] = out[at + 1] = out[at + 2] = level;
      out[at + 3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return out;
}

}  // namespace kestrival::shell
