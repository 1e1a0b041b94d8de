// What the fuzz targets share: a check that stops the run with the input saved when a property fails.
#pragma once

#include <cstdio>
#include <cstdlib>

// Unlike assert, kept in every build; libFuzzer reports the abort and saves the input.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)
