// The process's standard descriptors, made safe to use before anything else opens a file.
#pragma once

namespace kestrival::shell {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. A client started with
// `>&-` or `2>&-` would otherwise hand those numbers to its next files, and its own lines (the
// pages' addresses with their token, the log) would be written into them. Call it first, before
// any file or socket is opened.
void open_closed_standard_streams();

}  // namespace kestrival::shell
