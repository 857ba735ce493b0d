// The layout of the shortest round-trip digits: plain decimals with ".0" on whole numbers,
// exponent form far from 1 ("1e-7", "1e16"), the forms the configuration file and the
// sidecars hold. The digits come from std::to_chars, the shortest, closest digit string.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "kestrival/base/json/write.hpp"

namespace kestrival::json {
namespace {

// Where the layout leaves plain decimal notation: exponent form when the decimal exponent kk
// (10^(kk-1) <= |v| < 10^kk) is at most `min_kk` or above `max_kk`.
struct Thresholds {
  int min_kk;
  int max_kk;
};
constexpr Thresholds f64_thresholds{-5, 16};
constexpr Thresholds f32_thresholds{-6, 13};

// The shortest round-trip digits of a finite, positive `f` and its decimal exponent kk.
struct Shortest {
  std::string digits;
  int kk;
};

template <class F>
Shortest shortest_digits(F f) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = sci.find('e');
  Shortest shortest{std::string(1, sci[0]), 0};
  if (e > 1) shortest.digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  const char* exponent_text = sci.data() + e + 1;
  if (*exponent_text == '+') ++exponent_text;
  std::from_chars(exponent_text, sci.data() + sci.size(), exponent);
  shortest.kk = exponent + 1;
  return shortest;
}

void lay_out(std::string& out, const Shortest& shortest, Thresholds limits) {
  const std::string& digits = shortest.digits;
  const int kk = shortest.kk;
  const int length = static_cast<int>(digits.size());
  const int k = kk - length;
  if (k >= 0 && kk <= limits.max_kk) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= limits.max_kk) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > limits.min_kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

template <class F>
void write_float(std::string& out, F f, Thresholds limits) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  if (std::signbit(f)) out.push_back('-');
  if (f == 0) {
    out += "0.0";
    return;
  }
  lay_out(out, shortest_digits(std::fabs(f)), limits);
}

}  // namespace

void write_f64(std::string& out, double f) {
  write_float(out, f, f64_thresholds);
}
void write_f32(std::string& out, float f) {
  write_float(out, f, f32_thresholds);
}

std::string format_f64(double f) {
  std::string out;
  write_f64(out, f);
  return out;
}

std::string format_f32(float f) {
  std::string out;
  write_f32(out, f);
  return out;
}

}  // namespace kestrival::json
