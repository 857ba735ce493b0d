/*
 * Passes the arguments to the shell, whose result becomes the exit code.
 */
#include "kestrival/shell/run.hpp"

int main(int argc, char** argv) {
  return kestrival::shell::run(argc, argv);
}
