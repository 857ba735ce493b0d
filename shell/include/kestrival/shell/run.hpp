// The program's life: logging, the host, the two windows with the embedded pages, the main loop.
#pragma once

namespace kestrival::shell {

// Command line:
//   (none)                 the desktop host (GTK and WebKitGTK on X11)
//   --loopback-host [PORT] the loopback host for browser tests on 127.0.0.1:PORT (0 or none: a
//                          free port); prints the pages' addresses with the token
// Returns the exit code: 0 after a quit, 101 when the host cannot start, 2 for a bad command line.
int run(int argc, char** argv);

}  // namespace kestrival::shell
