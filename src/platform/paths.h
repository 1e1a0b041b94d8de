// Lexical path logic in both flavours, POSIX and Windows, so that either can be exercised on any OS. Nothing here
// touches the disk: paths are UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dw {

enum class pathFlavor { kPosix, kWindows };

// The flavour of the OS the gateway runs on.
pathFlavor nativeFlavor();

// '\\' on Windows, '/' on POSIX.
char pathSeparator(pathFlavor f);
// True for the flavour's separators: "/" everywhere, "\\" too on Windows.
bool isPathSeparator(pathFlavor f, char c);

// The volume at the start of p by the Windows rules, as written: "C:", "\\\\server\\share", "\\\\?\\C:",
// "\\\\?\\UNC\\server\\share". Empty on POSIX and when p has none.
std::string_view volumeName(pathFlavor f, std::string_view p);

// p cleaned lexically: the flavour's separators become its own one, repeated separators collapse, "." elements
// vanish, each ".." removes the element before it (and vanishes right after a root). "." when nothing is left.
std::string cleanPath(pathFlavor f, std::string_view p);
// True for a POSIX path that cleanPath leaves as it is, known without cleaning it: elements that are neither
// empty nor dot elements, rooted or not. False for any Windows path, clean or not.
bool cleanAlready(pathFlavor f, std::string_view p);

// dir and name joined with the flavour's separator and cleaned; an empty part is left out.
std::string joinPath(pathFlavor f, std::string_view dir, std::string_view name);

// target relative to base, both cleaned first; on Windows volumes and element names compare without regard to
// ASCII case. nullopt when it cannot be computed: different volumes, one rooted and the other not, or base
// holding ".." elements that target does not share.
std::optional<std::string> relPath(pathFlavor f, std::string_view base, std::string_view target);

// The elements of a relative path with "/" and "\\" both counting as separators, empty and "." elements
// dropped and each ".." removing the element before it. nullopt when a ".." would climb above the start.
std::optional<std::vector<std::string>> climbFreeElements(std::string_view rel);

// The name under which flavour f's file system looks name up in a folder: on Windows with ASCII letters folded
// to lower case and trailing dots and blanks dropped, which Windows ignores ("Plate", "plate" and "plate." are
// one folder there); on POSIX name itself. Two names with one key name one entry.
std::string nameKey(pathFlavor f, std::string_view name);

// True when element names a Windows device whatever folder it stands in: CON, PRN, AUX, NUL, COM0-COM9,
// LPT0-LPT9 (also with superscript digits), CONIN$, CONOUT$; in any letter case, with or without an extension
// or stream, and with trailing dots or blanks.
bool isReservedDeviceName(std::string_view element);

}  // namespace dw
