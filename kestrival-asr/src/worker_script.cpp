// The embedded recognition worker, worker_script.py, linked in at build time. Its observable
// behaviour is the worker protocol; keep the two in step with the process side
// (worker_process.cpp) and with the request forms (worker_protocol.hpp).
#include "kestrival/asr/worker_script.hpp"

#include <cstddef>

extern "C" const char kestrival_worker_script_start[];
extern "C" const char kestrival_worker_script_end[];

namespace kestrival::asr {

std::string_view worker_script() {
  return std::string_view(
      kestrival_worker_script_start,
      static_cast<std::size_t>(kestrival_worker_script_end - kestrival_worker_script_start));
}

}  // namespace kestrival::asr
