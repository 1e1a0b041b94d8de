// The test binary doubles as a child program that exists on every platform. Start it as
//   {dwTestSelf, "--dw-child", <mode>, args...}
// Modes (each writes exactly what is listed, flushed, and exits 0 unless said otherwise):
//   echo-stdin        copies standard input to standard output until its end
//   print <n>         n bytes of "abcdefghijklmnopqrstuvwxyz" repeated, to standard output
//   stderr <text>     text to standard error
//   interleave        "out 0\n" to standard output, "err 0\n" to standard error, ... up to 9, alternating
//   exit <code>       exits with code
//   sleep <ms>        sleeps ms milliseconds
//   args              each argument after "args" on a line of its own, as the program received it (UTF-8)
//   grandchild <ms>   starts a copy of itself in "sleep <ms>" mode that shares its standard output, writes
//                     "started\n" and exits at once, leaving the copy to hold the output open
//   tree <file> <ms>  starts a copy of itself in "sleep 20000" mode that holds none of its handles, writes the
//                     copy's pid to file, then sleeps ms milliseconds
//   orphan-tree <file>  starts "tree <file> 20000" as the gateway starts a child, prints that child's pid once file
//                     is there, and ends at once without ending the child
//   console <file>    writes "own" to file when it has a console (Windows) or a session (POSIX) of its own, else
//                     "shared"
//   pwd               the current folder (UTF-8) and a line feed
#pragma once

#include <string>

// The full path of the running test binary (UTF-8), set by main before any test runs.
extern std::string dwTestSelf;
