#include "viewer/fundra/w5_types.h"

#include <cstring>

bool w5_PARAM::Set(int n, int type, const void* value) {
  if (n < 1 || !value) return false;
  switch (type) {
    case W5_INT32: return Set(n, w5_var::Int32(*static_cast<const int32_t*>(value)));
    case W5_INT64: return Set(n, w5_var::Int64(*static_cast<const int64_t*>(value)));
    case W5_DOUBLE: return Set(n, w5_var::Double(*static_cast<const double*>(value)));
    case W5_BOOL: return Set(n, w5_var::Bool(*static_cast<const int*>(value) != 0));
    case W5_WIDE_TEXT: return Set(n, w5_var::Text(static_cast<const wchar_t*>(value)));
  }
  return false;
}

bool w5_PARAM::Set(int n, w5_var value) {
  if (n < 1) return false;
  values_[n] = std::move(value);
  return true;
}

const w5_var* w5_PARAM::Get(int n) const {
  auto found = values_.find(n);
  return found == values_.end() ? nullptr : &found->second;
}

bool w5_GUID::operator==(const w5_GUID& o) const {
  return Data1 == o.Data1 && Data2 == o.Data2 && Data3 == o.Data3 && std::memcmp(Data4, o.Data4, 8) == 0;
}

bool w5_GUID::FromText(const std::wstring& text, w5_GUID& out) {
  std::wstring t = text;
  if (t.size() == 38 && t.front() == L'{' && t.back() == L'}') t = t.substr(1, 36);
  if (t.size() != 36 || t[8] != L'-' || t[13] != L'-' || t[18] != L'-' || t[23] != L'-') return false;
  uint8_t bytes[16];
  int count = 0;
  for (size_t i = 0; i < t.size() && count < 16;) {
    if (t[i] == L'-') { ++i; continue; }
    int v = 0;
    for (int k = 0; k < 2; ++k, ++i) {
      wchar_t c = t[i];
      int d = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
      if (d < 0 || t[i] == L'-') return false;
      v = v * 16 + d;
    }
    bytes[count++] = static_cast<uint8_t>(v);
  }
  if (count != 16) return false;
  out.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  out.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  out.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  std::memcpy(out.Data4, bytes + 8, 8);
  return true;
}
