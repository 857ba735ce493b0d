// A Unix-domain stream socket that listens and accepts nothing by itself, for tests that play a
// server which takes connections and never answers (a hung or stopped peer).
#pragma once

#include <filesystem>

namespace kestrival::testkit {

// The socket's descriptor, bound at `path` and listening; -1 on failure. The caller closes it.
int listen_unix(const std::filesystem::path& path);

}  // namespace kestrival::testkit
