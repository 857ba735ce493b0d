// Apart from the module's opening, which needs the bytes packed into the program.
#include "kestrival/base/user_environment.hpp"
#include "kestrival/shell/desktop_module.hpp"

namespace kestrival::shell {

void prepare_desktop_environment() {
  process::set_own_variable(cpu_painting_variable, "1");
  process::set_own_variable(software_gl_threads_variable, "0");
}

}  // namespace kestrival::shell
