#pragma once
// The base library's small value types that the browser plug-in hands to the
// viewer core: a text with its length, a variant, a numbered parameter set
// (the argument of an extension's invocation) and a 128-bit identity.
#include <cstdint>
#include <map>
#include <string>

// A wide text as the base library passes it out.
class w5_STRING {
 public:
  w5_STRING() = default;
  explicit w5_STRING(std::wstring text) : text_(std::move(text)) {}
  const wchar_t* GetBuffer() const { return text_.c_str(); }
  int Length() const { return static_cast<int>(text_.size()); }
  void Set(std::wstring text) { text_ = std::move(text); }
  const std::wstring& text() const { return text_; }

 private:
  std::wstring text_;
};

// Value types of w5_var and w5_PARAM; the numbers are fixed by the plug-in ABI.
enum w5_VALUE_TYPE : int {
  W5_EMPTY = 0,
  W5_INT32 = 3,
  W5_DOUBLE = 5,
  W5_BOOL = 11,
  W5_WIDE_TEXT = 13,
  W5_INT64 = 20,
};

// A variant of one of the value types above. The inline accessors are part
// of the plug-in library's exports, so they stay in the header.
class w5_var {
 public:
  w5_var() = default;
  static w5_var Int32(int32_t v) { w5_var r; r.type_ = W5_INT32; r.i_ = v; return r; }
  static w5_var Int64(int64_t v) { w5_var r; r.type_ = W5_INT64; r.i_ = v; return r; }
  static w5_var Double(double v) { w5_var r; r.type_ = W5_DOUBLE; r.d_ = v; return r; }
  static w5_var Bool(bool v) { w5_var r; r.type_ = W5_BOOL; r.i_ = v ? 1 : 0; return r; }
  static w5_var Text(std::wstring v) { w5_var r; r.type_ = W5_WIDE_TEXT; r.text_ = std::move(v); return r; }

  int type() const { return type_; }
  bool empty() const { return type_ == W5_EMPTY; }
  int64_t AsInt64() const { return type_ == W5_DOUBLE ? static_cast<int64_t>(d_) : i_; }
  double AsDouble() const { return type_ == W5_DOUBLE ? d_ : static_cast<double>(i_); }
  bool AsBool() const { return AsInt64() != 0; }
  // Empty for every type but wide text.
  const std::wstring& AsText() const { return text_; }

 private:
  int type_ = W5_EMPTY;
  int64_t i_ = 0;
  double d_ = 0;
  std::wstring text_;
};

// A set of numbered parameters, made by Create and freed by Release (the
// plug-in holds it by pointer across the library boundary).
class w5_PARAM {
 public:
  static w5_PARAM* Create() { return new w5_PARAM(); }
  void Release() { delete this; }

  // Sets parameter n (from 1) to a value of the type: `value` points to an
  // int32_t, int64_t, double, int (bool) or a NUL-terminated wchar_t text.
  // False for an unknown type, n below 1 or a null value.
  bool Set(int n, int type, const void* value);
  bool Set(int n, w5_var value);
  // Null when parameter n was never set.
  const w5_var* Get(int n) const;
  size_t Count() const { return values_.size(); }

 private:
  w5_PARAM() = default;
  ~w5_PARAM() = default;
  std::map<int, w5_var> values_;
};

// A 128-bit identity in the layout of the Windows GUID.
struct w5_GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0, Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const w5_GUID& o) const;
  bool operator!=(const w5_GUID& o) const { return !(*this == o); }
};
