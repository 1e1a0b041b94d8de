// A small JSON value, reader and writer for the stand-in. Numbers keep the
// text they were read from, so integers of any size round-trip exactly; every
// value remembers the byte span it was parsed from, so a tool can hand back the
// raw text it received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

class jvalue {
 public:
  enum class kind { kNull, kBool, kNumber, kString, kArray, kObject };

  jvalue() = default;
  static jvalue boolean(bool b);
  static jvalue number(double d);             // written in its shortest exact form; null if not finite
  static jvalue numberText(std::string raw);  // raw must be a valid JSON number
  static jvalue string(std::string s);
  static jvalue array();
  static jvalue object();

  kind type() const { return kind_; }
  bool isNull() const { return kind_ == kind::kNull; }
  bool isBool() const { return kind_ == kind::kBool; }
  bool isNumber() const { return kind_ == kind::kNumber; }
  bool isString() const { return kind_ == kind::kString; }
  bool isArray() const { return kind_ == kind::kArray; }
  bool isObject() const { return kind_ == kind::kObject; }

  bool asBool() const { return bool_; }
  // The decoded string, or a number's raw text.
  const std::string& text() const { return text_; }
  std::optional<double> asDouble() const;
  // Only for a number written as a plain integer that fits 64 bits.
  std::optional<int64_t> asInt64() const;

  const std::vector<jvalue>& items() const { return items_; }
  const std::vector<std::pair<std::string, jvalue>>& members() const { return members_; }
  // The last member of that name (a name given twice takes its last value).
  const jvalue* find(std::string_view key) const;
  // A string member, or nullptr when absent or of another type.
  const std::string* findString(std::string_view key) const;

  jvalue& set(std::string key, jvalue v);  // replaces a member of that name or appends one
  void append(std::string key, jvalue v);  // appends even when the name is taken, as read text may
  jvalue& push(jvalue v);

  // Compact when indent is 0, otherwise that many spaces per level (an array
  // of numbers stays on one line).
  std::string write(int indent = 0) const;

  // Where this value lay in the text given to parseJSON (byte offsets, end exclusive).
  size_t rawBegin = 0;
  size_t rawEnd = 0;

 private:
  void writeTo(std::string& out, int indent, int level) const;

  kind kind_ = kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<jvalue> items_;
  std::vector<std::pair<std::string, jvalue>> members_;
};

// Parses one JSON value that fills the whole text (white space around it is
// allowed). The error names the byte offset of the fault.
std::expected<jvalue, std::string> parseJSON(std::string_view text);

// A JSON string literal; bytes that are not valid UTF-8 become U+FFFD.
std::string quoteJSON(std::string_view s);

// The shortest decimal text that reads back as the same double ("100", "0.1").
std::string formatNumber(double d);

// Raw JSON text with the white space between tokens removed; strings untouched.
std::string compactJSON(std::string_view raw);

}  // namespace standin
