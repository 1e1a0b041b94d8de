/*
 * Checks path cleaning by itself, then runs targets through decodeTargetPath and serveRoute in the
 * order a request needs them. The handlers only record a name and never touch the response, so the
 * expected 200 is the response's initial status, and an empty hit shows that no handler ran.
 */
#include "http/routes.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

TEST(routesTest, cleansPaths) {
  struct tc {
    const char* in;
    const char* want;
  } cases[] = {
      {"/mcp", "/mcp"}, {"//mcp", "/mcp"},     {"/a/../mcp", "/mcp"}, {"/./healthz", "/healthz"},
      {"/dl/", "/dl/"}, {"/dl//x/", "/dl/x/"}, {"/..", "/"},          {"/a/.", "/a/"},
      {"", "/"},
  };
  for (const tc& c : cases) EXPECT_EQ(cleanURLPath(c.in), c.want) << c.in;
}

TEST(routesTest, matchesExactThenPrefixAndRedirects) {
  std::string hit;
  routeTable routes = {
      {"/mcp", [&](httpRequest&, httpResponse&) { hit = "mcp"; }},
      {"/dl/", [&](httpRequest&, httpResponse&) { hit = "dl"; }},
  };
  // "/mcp/" gets 404 because "/mcp" has no trailing slash and so matches exactly or not at all,
  // while "/dl" is redirected to the prefix route "/dl/".
  struct tc {
    const char* target;
    int status;
    const char* hit;
    const char* location;
  } cases[] = {
      {"/mcp", 200, "mcp", nullptr},      {"/dl/abc", 200, "dl", nullptr}, {"/dl/", 200, "dl", nullptr},
      {"/dl", 301, "", "/dl/"},           {"/mcp/", 404, "", nullptr},     {"/other", 404, "", nullptr},
      {"//mcp?x=1", 301, "", "/mcp?x=1"}, {"/x/../mcp", 301, "", "/mcp"},
  };
  for (const tc& c : cases) {
    // Cleared for each case, or a name left by the previous one would hide a handler that did not
    // run.
    hit.clear();
    httpRequest req;
    req.target = c.target;
    std::string query;
    ASSERT_TRUE(decodeTargetPath(req.target, req.path, query));
    httpResponse resp;
    serveRoute(routes, req, resp);
    EXPECT_EQ(resp.status, c.status) << c.target;
    EXPECT_EQ(hit, c.hit) << c.target;
    if (c.location) {
      ASSERT_NE(resp.header("Location"), nullptr);
      EXPECT_EQ(*resp.header("Location"), c.location);
    }
    if (c.status == 404) {
      EXPECT_EQ(resp.body, "404 page not found\n");
      EXPECT_EQ(*resp.header("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(*resp.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  std::string path, query;
  EXPECT_TRUE(decodeTargetPath("/dl/%61b?q", path, query));
  EXPECT_EQ(path, "/dl/ab");
  // The two rejections differ: "%6" ends before its second digit, "%zz" has two characters that
  // are not hex.
  EXPECT_FALSE(decodeTargetPath("/dl/%6", path, query));
  EXPECT_FALSE(decodeTargetPath("/dl/%zz", path, query));
}

}  // namespace
}  // namespace dw
