#include "kestrival/testkit/file_text.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrival::testkit {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A failed read (a folder, a /proc file of a process that ended) ends the text instead of
  // throwing.
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace kestrival::testkit
