#include "kestrival/testkit/file_text.hpp"

#include <fstream>
#include <sstream>

namespace kestrival::testkit {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A failed read (a folder, a /proc file of a process that ended) ends the text instead of
  // throwing.
  text << in.rdbuf();
  return text.str();
}

}  // namespace kestrival::testkit
