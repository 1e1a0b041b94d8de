// The program's arguments as UTF-8, whatever the system's narrow code page, and its standard error as written.
#pragma once

#include <string>
#include <vector>

namespace dw {

// The arguments after the program name.
std::vector<std::string> programArgs(int argc, char** argv);

// Makes standard error write bytes as they are given: on Windows it is a text stream that puts "\r" before
// each "\n", and a fatal line or the usage text must end in "\n" alone, as on POSIX. Nothing to do on POSIX.
void rawStandardError();

}  // namespace dw
