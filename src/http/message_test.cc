/*
 * Checks acceptsMediaType for one type, text/event-stream, over a table of header lists, each run
 * on a fresh request that holds only its row's headers.
 */
#include "http/message.h"

#include <gtest/gtest.h>

#include <vector>

namespace dw {
namespace {

TEST(acceptsMediaTypeTest, readsTheListOfEveryAcceptField) {
  // Rows that want false include near misses: a longer type name, wildcards, a quoted parameter
  // holding the type and a different header name. The q=0.01 row, set against q=0.000, shows that
  // a leading zero alone does not refuse.
  struct tc {
    std::vector<httpHeader> headers;
    bool want;
  } cases[] = {
      {{{"Accept", "application/json, text/event-stream"}}, true},
      {{{"accept", "TEXT/Event-Stream"}}, true},
      {{{"Accept", "application/json;q=0.9,text/event-stream;charset=utf-8;q=0.5"}}, true},
      {{{"Accept", " text/event-stream ; q=1.0 "}}, true},
      {{{"Accept", "application/json"}, {"Accept", "text/event-stream"}}, true},
      {{{"Accept", "text/event-stream;q=0"}}, false},
      {{{"Accept", "text/event-stream; Q=0.000, application/json"}}, false},
      {{{"Accept", "text/event-stream;q=0.01"}}, true},
      {{{"Accept", "application/json"}}, false},
      {{{"Accept", "*/*"}}, false},
      {{{"Accept", "text/*"}}, false},
      {{{"Accept", "text/event-streams"}}, false},
      {{{"Accept", "application/json; profile=\"text/event-stream\""}}, false},
      {{{"X-Accept", "text/event-stream"}}, false},
      {{}, false},
  };
  for (const tc& c : cases) {
    httpRequest req;
    req.headers = c.headers;
    // Names the failing row, since all rows share one EXPECT_EQ line.
    std::string shown;
    for (const auto& h : c.headers) shown += h.name + ": " + h.value + "; ";
    EXPECT_EQ(acceptsMediaType(req, "text/event-stream"), c.want) << shown;
  }
}

}  // namespace
}  // namespace dw
