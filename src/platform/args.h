// The program's arguments as UTF-8, whatever the system's narrow code page.
#pragma once

#include <string>
#include <vector>

namespace dw {

// The arguments after the program name.
std::vector<std::string> programArgs(int argc, char** argv);

}  // namespace dw
