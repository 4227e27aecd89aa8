/*
 * Stores numbered parameters in a map keyed by n, and compares GUIDs field by field.
 */
#include "viewer/fundra/w5_types.h"

#include <cstring>

bool w5_PARAM::Set(int n, int type, const void* value) {
  if (n < 1 || !value) return false;
  switch (type) {
    case W5_INT32: return Set(n, w5_var::Int32(*static_cast<const int32_t*>(value)));
    case W5_INT64: return Set(n, w5_var::Int64(*static_cast<const int64_t*>(value)));
    case W5_DOUBLE: return Set(n, w5_var::Double(*static_cast<const double*>(value)));
    // A bool arrives as an int, and any nonzero value counts as true.
    case W5_BOOL: return Set(n, w5_var::Bool(*static_cast<const int*>(value) != 0));
    case W5_WIDE_TEXT: return Set(n, w5_var::Text(static_cast<const wchar_t*>(value)));
  }
  return false;
}

bool w5_PARAM::Set(int n, w5_var value) {
  if (n < 1) return false;
  // Setting n again replaces the earlier value.
  values_[n] = std::move(value);
  return true;
}

const w5_var* w5_PARAM::Get(int n) const {
  auto found = values_.find(n);
  return found == values_.end() ? nullptr : &found->second;
}

bool w5_GUID::operator==(const w5_GUID& o) const {
  // Data4 is compared bytewise over all eight bytes.
  return Data1 == o.Data1 && Data2 == o.Data2 && Data3 == o.Data3 && std::memcmp(Data4, o.Data4, 8) == 0;
}
