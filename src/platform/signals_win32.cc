#include <windows.h>

#include <thread>

#include "platform/signals.h"
#include "platform/win32_text.h"

namespace dw {
namespace {

void push(outsideAsk ask, const char* reason, bool hurried = false) {
  postOutsideRequest(outsideRequest{ask, reason, hurried});
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      push(outsideAsk::kStop, "ctrl_c");
      return TRUE;
    case CTRL_BREAK_EVENT:
      push(outsideAsk::kStop, "ctrl_break");
      return TRUE;
    case CTRL_CLOSE_EVENT:
      push(outsideAsk::kStop, "console_close", true);
      break;
    case CTRL_LOGOFF_EVENT:
      push(outsideAsk::kStop, "logoff", true);
      break;
    case CTRL_SHUTDOWN_EVENT:
      push(outsideAsk::kStop, "shutdown", true);
      break;
    default:
      return FALSE;
  }
  // The system ends the process as soon as this handler returns: the stop ends it first.
  Sleep(INFINITE);
  return TRUE;
}

LRESULT CALLBACK onWindowMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      push(outsideAsk::kStop, "WM_CLOSE");
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp) {
        push(outsideAsk::kStop, "WM_ENDSESSION", true);
        // Windows ends the session once this returns.
        Sleep(INFINITE);
      }
      return 0;
    default:
      return DefWindowProcW(w, msg, wp, lp);
  }
}

// A hidden top-level window on a thread of its own, for the messages that end a program through its windows. A
// console program has no window of its own (the console's belongs to its host). Without one, only the console
// events remain.
void runStopWindow() {
  std::wstring cls = widen(kStopWindowClass);
  WNDCLASSW wc{};
  wc.lpfnWndProc = onWindowMessage;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls.c_str();
  if (!RegisterClassW(&wc)) return;
  HWND w =
      CreateWindowExW(0, cls.c_str(), L"deskward", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  if (!w) return;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

result<void> catchOutsideRequests() {
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) return fail("console handler: " + systemMessage(GetLastError()));
  try {
    std::thread(runStopWindow).detach();
  } catch (const std::exception& e) {
    return fail(std::string("stop window: ") + e.what());
  }
  return {};
}

}  // namespace dw
