// The health report of "/healthz".
#pragma once

#include "gateway/server.h"
#include "http/message.h"

namespace dw {

// The handler of "/healthz": any method, no token, no event. Answers 200 with {"log_lines_lost":<event-log lines
// dropped since the start>,"ok":true,"sessions":<the pool's count>,"uptime_s":<whole seconds since the start>,
// "version":<the gateway's version>}.
void health(server& s, httpRequest& req, httpResponse& resp);

}  // namespace dw
