// Requests from outside the process to stop or to read the configuration again, as the system delivers them:
// SIGTERM, SIGINT (Ctrl+C) and SIGHUP on POSIX; on Windows the console's Ctrl+C, Ctrl+Break, close, logoff and
// shutdown events, and WM_CLOSE, WM_QUERYENDSESSION or WM_ENDSESSION sent to the process's hidden window (class
// kStopWindowClass), which is what ending a program by its windows sends. An end by force (SIGKILL,
// TerminateProcess) cannot be caught.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace dw {

inline constexpr const char* kStopWindowClass = "deskward_stop";

enum class outsideAsk { kNone, kStop, kReload };

struct outsideRequest {
  outsideAsk ask = outsideAsk::kNone;
  std::string reason;    // what came: "SIGTERM", "SIGINT", "SIGHUP", "ctrl_c", "ctrl_break", "console_close",
                         // "logoff", "shutdown", "WM_CLOSE", "WM_ENDSESSION"; empty for kNone
  bool hurried = false;  // the system ends the process about five seconds after it asked (see nextOutsideRequest)
};

// Starts catching the requests for the rest of the process; from then on they no longer end it. Call it once, from
// the main thread before any other thread is made (on POSIX the signals are blocked in every thread and taken by
// one waiting thread, so no call anywhere is interrupted by them; children start with nothing blocked). Fails
// when the catching cannot be set up; the requests then keep their default effect.
result<void> catchOutsideRequests();

// The next request, waiting for it until t; kNone when t passed first. One thread (startup's) calls it. On
// Windows, the console's close, logoff and shutdown events end the process once their handler returns, so the
// handler waits for the process to end by itself: whoever takes such a request must end the process within
// about five seconds, before the system does.
outsideRequest nextOutsideRequest(steadyClock::time_point t);

// Queues r for nextOutsideRequest; called by the catching threads of each half. Any thread.
void postOutsideRequest(outsideRequest r);

}  // namespace dw
