#include "platform/console.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include "platform/win32_text.h"

namespace dw {
namespace {

TEST(consoleWin32Test, outputCodePageIsUTF8_onAWindowsConsole) {
  if (GetConsoleWindow() == nullptr && GetConsoleOutputCP() == 0) GTEST_SKIP() << "no console";
  UINT before = GetConsoleOutputCP();
  useUTF8Console();
  EXPECT_EQ(GetConsoleOutputCP(), UINT(CP_UTF8));
  SetConsoleOutputCP(before);
}

// Boost's system messages come in the ANSI code page unless it is told otherwise; the gateway's own come from the
// wide API as UTF-8. Only a Windows in a language other than English tells the two apart.
TEST(consoleWin32Test, boostMessagesAreUTF8_onANonEnglishWindows) {
  for (DWORD code : {DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_FILE_NOT_FOUND), DWORD(WSAECONNREFUSED)}) {
    std::string boost = boost::system::error_code(int(code), boost::system::system_category()).message();
    // Boost drops the final period that the system's own text ends with.
    ASSERT_FALSE(boost.empty()) << code;
    EXPECT_EQ(systemMessage(code).find(boost), 0u) << boost << " / " << systemMessage(code);
  }
}

}  // namespace
}  // namespace dw
