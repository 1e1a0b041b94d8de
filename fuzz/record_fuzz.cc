// The JSON readers and writers every message and answer goes through: one text read as a value, as the raw
// members of an object or elements of an array, as a record, and written back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz_check.h"

namespace {

using namespace dw;

// A raw value as the readers hand it on: valid JSON, numbers of any size allowed, whose compacted form means the
// same and compacts to itself. (Whether a value is built at all may depend on its depth or on a number too large
// for the parser, the same for both forms.)
void checkRaw(std::string_view raw) {
  FUZZ_CHECK(validRawJSON(raw));
  std::string compact = compactRaw(raw);
  FUZZ_CHECK(compactRaw(compact) == compact);
  FUZZ_CHECK(validRawJSON(compact) && validJSON(compact) == validJSON(raw));
  auto a = parseJSON(raw), b = parseJSON(compact);
  FUZZ_CHECK(bool(a) == bool(b));
  if (a) FUZZ_CHECK(*a == *b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The quick walks against the parser: the strict one takes nothing the parser refuses; the raw one differs from
  // it only by numbers too large for the parser, which the strict walk refuses in turn.
  bool strict = validJSON(text), raw = validRawJSON(text), accepted = json::accept(text);
  if (strict) FUZZ_CHECK(raw && accepted);
  if (raw && !strict) FUZZ_CHECK(!accepted);

  auto parsed = parseJSON(text);
  if (parsed) {
    // Writing keeps the value and is stable, compact and indented alike.
    for (bool indent : {false, true}) {
      std::string out = writeJSON(*parsed, indent);
      auto back = parseJSON(out);
      FUZZ_CHECK(back && *back == *parsed);
      FUZZ_CHECK(writeJSON(*back, indent) == out);
    }
    std::string ordered = writeJSON(ojson::parse(text));
    FUZZ_CHECK(parseJSON(ordered) && *parseJSON(ordered) == *parsed);
    checkRaw(text);
  }

  auto members = rawObject(text);
  if (parsed) FUZZ_CHECK(bool(members) == parsed->is_object());
  if (members) {
    FUZZ_CHECK(accepted || raw);
    for (const rawMember& m : *members) {
      checkRaw(m.raw);
      if (parsed) FUZZ_CHECK(parsed->contains(m.key));
    }
  }
  auto elems = rawArray(text);
  if (parsed) FUZZ_CHECK(bool(elems) == parsed->is_array());
  if (raw && !strict) FUZZ_CHECK(bool(elems) == text.substr(text.find_first_not_of(" \t\r\n")).starts_with('['));
  if (elems) {
    FUZZ_CHECK(accepted || raw);
    if (parsed) FUZZ_CHECK(elems->size() == parsed->size());
    for (size_t i = 0; i < elems->size(); i++) {
      checkRaw((*elems)[i]);
      if (parsed) FUZZ_CHECK(*parseJSON((*elems)[i]) == (*parsed)[i]);
    }
  }

  // Every kind of field, under keys that differ in case only, so both matching rules apply.
  std::string s;
  int64_t n = 0;
  bool b = false;
  rawText kept;
  json any;
  const field fields[] = {{"s", &s}, {"n", &n}, {"b", &b}, {"raw", &kept}, {"any", &any}, {"S", &s}, {"id", &kept}};
  auto ok = decodeRecord(text, fields);
  if (ok) FUZZ_CHECK(members.has_value());
  if (!accepted && !raw) FUZZ_CHECK(!ok);
  if (kept.present) checkRaw(kept.text);
  // A built value came through the parser, whatever the raw members held: it writes and reads back the same.
  if (!any.is_null()) {
    auto back = parseJSON(writeJSON(any));
    FUZZ_CHECK(back && *back == any);
  }
  quoteJSON(text);
  FUZZ_CHECK(json::accept(quoteJSON(text)));
  return 0;
}
