// The gateway's JSON rules. Writing: map keys in ascending byte order (json), record fields in declared order
// (ojson), "<" ">" "&" U+2028 U+2029 escaped, one \ufffd per byte that is not valid UTF-8. Reading records: a
// member matches a field exactly or else without regard to ASCII case, members apply in document order (the last
// one given wins), null leaves the field as it is, and a value of the wrong type is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace dw {

using json = nlohmann::json;           // objects keep their keys sorted
using ojson = nlohmann::ordered_json;  // objects keep insertion order: records

// Compact when indent is false; else two spaces per level, no final newline.
std::string writeJSON(const json& v, bool indent = false);
std::string writeJSON(const ojson& v, bool indent = false);
// A JSON string literal of s with the gateway's escaping, quotes included.
std::string quoteJSON(std::string_view s);

// The deepest nesting of arrays and objects that the gateway builds values from. The parser itself copes with
// any depth, but copying, comparing and writing a value recurse once per level, so deeper input is refused where
// it is read rather than crashing the process later.
inline constexpr int kMaxJSONDepth = 256;
// Fails with "JSON nested deeper than 256 levels" when text, read as JSON, opens more than kMaxJSONDepth arrays
// and objects inside one another. Looks only at brackets outside strings; it does not check validity.
result<void> checkNesting(std::string_view text);

// True when text is one JSON value, with white space around it allowed, that the parser accepts; one pass, no
// values built, safe at any depth. It may refuse what the parser takes (a byte order mark first), never the
// reverse, so a caller that must not refuse in error asks the parser when this says no.
bool validJSON(std::string_view text);
// True when text is one JSON value as the grammar has it, numbers of any size included: validJSON's rule, except
// that a number need not fit a double or a 64-bit integer (the parser refuses 1e400). Text the gateway keeps as
// written, such as a request's id, is read by this rule.
bool validRawJSON(std::string_view text);

// Parses one JSON text; the error is the parser's message, or checkNesting's. Trailing data fails.
result<json> parseJSON(std::string_view text);

// The members of the object that text holds, in document order, each with its key decoded and its value as the
// exact bytes it was written with. Fails unless text is one valid JSON object (white space around it allowed), by
// validRawJSON's rule: a value kept as bytes may hold a number of any size.
struct rawMember {
  std::string key;
  std::string_view raw;
};
result<std::vector<rawMember>> rawObject(std::string_view text);
// The elements of the array that text holds, each as its exact bytes.
result<std::vector<std::string_view>> rawArray(std::string_view text);
// A valid JSON text with white space outside strings removed and the gateway's escaping applied inside strings;
// every other byte stays as written (1.0 stays 1.0, "\u0041" keeps its escape).
std::string compactRaw(std::string_view raw);

// Record decoding. Each field names its key and where the value goes. A raw field keeps the value's bytes.
struct rawText {
  bool present = false;
  std::string text;
};
struct field {
  std::string_view key;
  std::variant<std::string*, int64_t*, bool*, rawText*, json*> target;
};
// Applies text's members to fields as described above. Members of the wrong type leave their field untouched and
// the first such failure is returned after every other member was applied; text that is not one JSON object
// fails at once with the parser's message, or "cannot decode <type> into a record". Raw fields take values of any
// depth; a member decoded into a value that nests too deep fails at once with checkNesting's error. A number too
// large for a double may stand in a raw field or a member no field takes; in a field that builds a value, the
// text fails at once with the parser's message, no member applied.
result<void> decodeRecord(std::string_view text, std::span<const field> fields);

// The JSON type's name as error texts use it: "string", "number", "object", ...
const char* typeName(const json& v);

}  // namespace dw
