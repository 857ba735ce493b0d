// Known bytes written as hex literals in tests: "01 01 80 3E" (blanks between bytes optional).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace kestrival::testkit {

// Throws std::invalid_argument on a character that is not a hex digit or blank, or an odd digit.
[[nodiscard]] std::vector<std::uint8_t> hex(std::string_view text);

// The parts one after the other.
[[nodiscard]] std::vector<std::uint8_t> concat(
    std::initializer_list<std::vector<std::uint8_t>> parts);

}  // namespace kestrival::testkit
