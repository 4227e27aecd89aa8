// glTF 2.0 (.gltf and .glb) into a Scene. The third-party parser only turns
// the JSON and the buffers into its model; everything it leaves unchecked
// (ranges, types, graph shape, numbers) is checked here before use.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "viewer/scene_io/loader_internal.h"
#include "viewer/scene_io/tinygltf_config.h"
#include "viewer/scene_io/utf8.h"

namespace {
// Nesting deeper than any real file has; the parser's handling of extras and
// extensions recurses, so depth is refused before it sees the text.
constexpr int kMaxJsonDepth = 64;
// What one JSON value may cost in the parsed document, at most (a small
// object is a tree map plus its node); text is bounded by its own size.
constexpr uint64_t kJsonValueCost = 96;
// Deeper than the node trees of real scenes (skeletons and assemblies reach
// some tens of levels).
constexpr int kMaxNodeDepth = 256;

std::wstring Num(uint64_t n) { return std::to_wstring(n); }

// One pass over the text: nesting depth and the number of values, so that the
// document's memory is known before it is parsed.
bool ScanJson(const char* text, size_t size, LoadBudget& budget, std::wstring& error) {
  // Counts what the parser will build: each string (at its opening quote), each array or object,
  // and each comma or colon, which stands for the value after it. Bare numbers and literals are
  // not counted by themselves. For {"a":[1,2]} the count runs {, "a", :, [ and the comma, giving
  // 5, and the deepest nesting is 2.
  int depth = 0;
  uint64_t values = 0;
  bool inString = false;
  for (size_t i = 0; i < size; ++i) {
    char c = text[i];
    if (inString) {
      // A backslash skips the character after it, so an escaped quote does not end the string. A
      // backslash as the last byte simply ends the loop.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; ++values; break;
      case '[': case '{':
        // The limit is enforced as soon as it is passed, before the parser ever sees the text. A
        // file of thousands of opening brackets therefore fails here rather than deep in the
        // parser's recursion.
        if (++depth > kMaxJsonDepth) {
          error = L"The scene description is nested too deeply.";
          return false;
        }
        ++values;
        break;
      case ']': case '}': --depth; break;
      case ',': case ':': ++values; break;
      default: break;
    }
  }
  // Charges the text's own bytes, then every counted value at kJsonValueCost. A document made of
  // many tiny values is thus refused by what it will cost once parsed, not by its size on disk.
  if (!budget.Take(size) || !budget.Take(values, kJsonValueCost)) {
    error = budget.TooMuch(L"its scene description is too large");
    return false;
  }
  return true;
}

// Little-endian 32-bit read. The top byte is widened to uint32_t before the shift, so a byte of
// 0x80 or more is not shifted into the sign bit of an int.
uint32_t ReadLe32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The container's header and chunk table, checked before the parser reads it.
bool CheckGlb(const std::vector<uint8_t>& b, const uint8_t*& json, size_t& jsonSize, std::wstring& error) {
  // The header is 12 bytes (magic, version, length) and the first chunk header 8 more (length,
  // type). So 20 bytes must be present before any field can be read.
  if (b.size() < 20 || memcmp(b.data(), "glTF", 4) != 0) {
    error = L"The file is not a binary glTF file (its header is missing or cut short).";
    return false;
  }
  if (ReadLe32(&b[4]) != 2) {
    error = L"The binary glTF file is of version " + Num(ReadLe32(&b[4])) + L"; only version 2 can be opened.";
    return false;
  }
  // The declared length must lie between the 20 header bytes and the number of bytes actually
  // present.
  uint64_t length = ReadLe32(&b[8]);
  if (length < 20) {
    error = L"The binary glTF file's header gives a length too small for any content.";
    return false;
  }
  if (length > b.size()) {
    error = L"The binary glTF file is cut short: it claims " + Num(length) + L" bytes but has " + Num(b.size()) + L".";
    return false;
  }
  uint64_t chunk = ReadLe32(&b[12]);
  // The first chunk must carry the scene description's type value, must not be empty, and must fit
  // in what the length leaves after the 20 header bytes. length - 20 cannot wrap because length >=
  // 20 was checked above. Only this chunk's start and size are handed back, for the scans; the
  // parser still receives the whole container.
  if (ReadLe32(&b[16]) != 0x4E4F534A || chunk == 0 || chunk > length - 20) {
    error = L"The binary glTF file's scene description chunk is missing or cut short.";
    return false;
  }
  json = &b[20];
  jsonSize = static_cast<size_t>(chunk);
  return true;
}

// The pictures of a scene, each decoded once however many images name the
// same bytes (by URI, buffer view or data URI alike).
struct DecodedPictures {
  // Each distinct encoded picture is stored once under its ContentHash. The encoded bytes are kept
  // so that two pictures sharing a hash can be compared in full. slot is shared by every image
  // with the same bytes, including bytes that failed to decode.
  struct Entry {
    std::vector<uint8_t> encoded;  // to tell pictures of the same hash apart
    int slot;                      // into textures; -1: could not be decoded
  };
  // A multimap, because equal hashes need not mean equal bytes; each entry under one hash is
  // compared byte for byte.
  std::multimap<uint64_t, Entry> byContent;
  // Filled by LoadImageData; Converter later moves each texture that a material uses out into the
  // scene.
  std::vector<Texture> textures;
  std::vector<int> slotOfImage;  // by image index; -1: none
};

// FNV-1a over the bytes, with the length folded in at the end. It only finds candidates, so a
// collision costs a memcmp, not a wrong picture.
uint64_t ContentHash(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h ^ n;
}

// What the callbacks of the parser need: where resources come from, the
// limits, and the model being filled (for the range checks of images).
struct Context {
  // All pointers borrow from LoadGltf's frame, which outlives the parser that calls back with this
  // Context as its user pointer.
  const ResourceReader* resources;
  const LoadLimits* limits;
  LoadBudget* budget;
  tinygltf::Model* model;
  const CancelFlag* cancel;
  DecodedPictures* pictures;
  // Why a callback failed, by the name it was given: a missing picture is no
  // failure of the scene, a missing buffer is.
  std::map<std::string, std::wstring> failed;
  // Set when the whole load must stop (cancel or the budget's refusal). LoadGltf reports it ahead
  // of any file failure.
  std::wstring memoryError;
  // The last file read: a picture's file lives only while it is decoded.
  const unsigned char* lastRead = nullptr;
  // The budget charged for that file; LoadImageData gives it back once the picture has been
  // handled.
  uint64_t lastReadBytes = 0;
  // Each file's name by the text the parser hands over; empty when two
  // different names reach it as the same text.
  std::map<std::string, std::string> names;
};

// The value of one hex digit in either case, or -1 for anything else.
int DecodeHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Standard URI unescaping: a "%" followed by two hex digits becomes that byte, while any other "%"
// and every "+" are kept as written. For example, "a%20b" gives "a b" and "50%" stays "50%".
std::string PercentDecoded(const std::string& uri) {
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    int hi, lo;
    if (uri[i] == '%' && i + 2 < uri.size() + 0 && (hi = DecodeHex(uri[i + 1])) >= 0 && (lo = DecodeHex(uri[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(uri[i]);
    }
  }
  return out;
}

// The parser hands the callbacks a URI it decoded itself, "+" as a blank
// (as in a form, not a URI). Its decoding, to find the text the file wrote.
std::string ParserDecoded(const std::string& uri) {
  // Unlike PercentDecoded, a "%" with at least two characters after it is always consumed, a bad
  // digit counting as 0, and "+" becomes a blank. For example, "a+b%2" gives "a b%2", and "%zz1"
  // gives a zero byte followed by "1".
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '+') {
      out.push_back(' ');
    } else if (uri[i] == '%' && uri.size() > i + 2) {
      int hi = DecodeHex(uri[i + 1]), lo = DecodeHex(uri[i + 2]);
      out.push_back(static_cast<char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)));
      i += 2;
    } else {
      out.push_back(uri[i]);
    }
  }
  return out;
}

// The files' names: each URI the file wrote decoded as URIs are (only
// escapes; a "+" is itself), found by the text the parser makes of it.
std::map<std::string, std::string> NamesOfUris(const std::vector<std::string>& uris) {
  // Keyed by the parser's text; the value is the name to ask the resource reader for. For example,
  // "a+b.png" and "a%20b.png" both reach the parser as "a b.png" but name "a+b.png" and "a b.png".
  // That entry is cleared, and ReadWholeFile refuses it rather than pick one. The same URI written
  // twice keeps its name.
  std::map<std::string, std::string> names;
  for (const std::string& uri : uris) {
    std::string name = PercentDecoded(uri);
    auto [at, added] = names.emplace(ParserDecoded(uri), name);
    if (!added && at->second != name) at->second.clear();
  }
  return names;
}

// The existence test always passes; a missing file is reported by ReadWholeFile, which also
// records why.
bool FileExists(const std::string&, void*) { return true; }  // the read says
// Returns the path as given; where it leads is left to the resource reader.
std::string ExpandFilePath(const std::string& path, void*) { return path; }
// Loading never writes, so any write the parser attempts fails.
bool WriteWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err = "writing is not supported";
  return false;
}

bool ReadWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& uri, void* user) {
  // Called by the parser for each external buffer and picture, with its own decoded URI. Failures
  // are recorded in failed under that same text, which LoadGltf later looks for in the parser's
  // error message.
  Context& ctx = *static_cast<Context*>(user);
  auto named = ctx.names.find(uri);
  std::string name = named == ctx.names.end() ? std::string() : named->second;
  // An empty name means either the URI was not among those CheckGltfTypes collected, or two names
  // collided on it. In both cases nothing is read.
  if (name.empty()) {
    ctx.failed[uri] = L"The file \"" + WideFromUtf8(uri) + L"\" that the scene needs is missing or not allowed.";
    if (err) *err = "missing";
    return false;
  }
  // A cancel goes into memoryError, not failed, so it is reported as a cancel rather than as a
  // missing file.
  if (ctx.cancel->set()) {
    ctx.memoryError = kLoadCancelled;
    return false;
  }
  // An empty ResourceReader has nowhere to read from, so every external file counts as missing.
  if (!*ctx.resources || !(*ctx.resources)(name, *out)) {
    ctx.failed[uri] = L"The file \"" + WideFromUtf8(name) + L"\" that the scene needs is missing or not allowed.";
    if (err) *err = "missing";
    return false;
  }
  // A file over maxFileBytes is refused before the budget is touched; otherwise its bytes plus one
  // heap block are charged. On refusal the bytes are released at once with clear and
  // shrink_to_fit, because clear alone keeps the capacity.
  if (out->size() > ctx.limits->maxFileBytes || !ctx.budget->Take(out->size() + kHeapBlock)) {
    ctx.failed[uri] = out->size() > ctx.limits->maxFileBytes
                          ? L"The file \"" + WideFromUtf8(name) + L"\" that the scene needs is too large."
                          : ctx.budget->TooMuch(L"the file \"" + WideFromUtf8(name) + L"\" that it needs is too large");
    out->clear();
    out->shrink_to_fit();
    if (err) *err = "too large";
    return false;
  }
  // Remembered so that LoadImageData can tell its bytes are this very file and return the charge.
  ctx.lastRead = out->data();
  ctx.lastReadBytes = out->size() + kHeapBlock;
  return true;
}

// Images are decoded by us: capped by size, RGBA. One that cannot be decoded
// leaves its material untextured rather than failing the scene.
bool LoadImageData(tinygltf::Image* image, const int imageIndex, std::string*, std::string*, int, int,
                   const unsigned char* bytes, int size, void* user) {
  // Called by the parser once per image, with bytes from a file, a data URI or a buffer view.
  // Returning true without a slot leaves the image untextured. Returning false fails the whole
  // load; that happens only on cancel or the budget's refusal, with the reason in memoryError.
  Context& ctx = *static_cast<Context*>(user);
  DecodedPictures& pictures = *ctx.pictures;
  struct GiveBack {  // the picture's file, which the parser drops after this call
    LoadBudget& budget;
    uint64_t bytes;
    ~GiveBack() { budget.Give(bytes); }
  } give{*ctx.budget, bytes && bytes == ctx.lastRead ? ctx.lastReadBytes : 0};
  // Cleared so that a later image whose bytes happen to sit at the same address is not taken for
  // this file.
  ctx.lastRead = nullptr;
  if (imageIndex < 0) return true;
  // slotOfImage grows on demand with new entries at -1, so images the parser never hands over stay
  // untextured.
  if (size_t(imageIndex) >= pictures.slotOfImage.size()) pictures.slotOfImage.resize(size_t(imageIndex) + 1, -1);
  if (image->bufferView >= 0) {
    // The parser hands out the view's bytes without checking the view lies
    // inside its buffer; nothing is read until it is known to.
    const auto& views = ctx.model->bufferViews;
    if (size_t(image->bufferView) >= views.size()) return true;
    const auto& view = views[size_t(image->bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= ctx.model->buffers.size()) return true;
    const auto& data = ctx.model->buffers[size_t(view.buffer)].data;
    // Written as byteLength > size - byteOffset after checking byteOffset <= size, so a huge
    // offset or length cannot wrap the sum. The size handed over must also equal the view's length
    // exactly.
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset || size < 0 ||
        size_t(size) != view.byteLength)
      return true;
  }
  // An empty picture leaves the image without a slot.
  if (size <= 0) return true;
  if (ctx.cancel->set()) {
    ctx.memoryError = kLoadCancelled;
    return false;
  }
  // The same picture again: its decoded pixels are shared.
  uint64_t hash = ContentHash(bytes, size_t(size));
  // Candidates under the same hash are compared by length and bytes. A match reuses the slot, even
  // -1, so a picture that failed to decode is not tried again.
  for (auto [at, end] = pictures.byContent.equal_range(hash); at != end; ++at)
    if (at->second.encoded.size() == size_t(size) && memcmp(at->second.encoded.data(), bytes, size_t(size)) == 0) {
      pictures.slotOfImage[size_t(imageIndex)] = at->second.slot;
      return true;
    }
  // Charges the copy of the encoded bytes kept in byContent, plus its heap block, its map entry
  // and a few bytes more. DecodeImage receives the budget as well and reports through overBudget
  // when that budget refused.
  if (!ctx.budget->Take(uint64_t(size) + kHeapBlock + kMapEntry + 16)) {
    ctx.memoryError = ctx.budget->TooMuch(L"its pictures are too large");
    return false;
  }
  Texture t;
  std::wstring why;
  bool overBudget = false;
  int slot = -1;
  // A decode failure that is not the budget's leaves slot at -1: the material loses its texture,
  // but the scene still loads. maxTexturePixels caps the size of the decoded picture.
  if (DecodeImage(bytes, size_t(size), ctx.limits->maxTexturePixels, t, why, ctx.budget, &overBudget)) {
    pictures.textures.push_back(std::move(t));
    slot = int(pictures.textures.size() - 1);
  } else if (overBudget) {
    ctx.memoryError = why;
    return false;
  }
  pictures.byContent.insert({hash, {std::vector<uint8_t>(bytes, bytes + size), slot}});
  pictures.slotOfImage[size_t(imageIndex)] = slot;
  // width and height are written back into the parser's image, 0 for a picture that could not be
  // decoded.
  image->width = slot < 0 ? 0 : pictures.textures[size_t(slot)].width;
  image->height = slot < 0 ? 0 : pictures.textures[size_t(slot)].height;
  return true;
}

// Turns the parser's model into the Scene after a successful parse. Run is the only entry point
// and fixes the order of the steps. Every failure sets error and returns false, and nothing is
// rolled back; LoadGltf then drops the half-built scene.
class Converter {
 public:
  // Takes the decoded pictures over rather than copying them.
  Converter(tinygltf::Model& m, DecodedPictures& pictures, LoadBudget& budget, const CancelFlag& cancel)
      : m_(m), pictures_(pictures), budget_(budget), cancel_(cancel) {}
  bool Run(Scene& scene);
  // Text for the user, set by Fail; it stays empty while all goes well.
  std::wstring error;

 private:
  bool Fail(std::wstring text) {
    error = std::move(text);
    return false;
  }
  bool CheckViews();
  bool ReadAccessor(int index, int wantComponents, bool asFloat, std::vector<double>& out, const wchar_t* what);
  bool ReadElements(int viewIndex, size_t offset, int componentType, int components, bool normalized, size_t count,
                    double* out, const std::wstring& what);
  bool ConvertMesh(size_t index, Mesh& out);
  bool ConvertPrimitive(const tinygltf::Primitive& in, Primitive& out, const std::wstring& what);
  int TextureFor(int gltfTexture, Scene& scene);
  bool ConvertMaterials(Scene& scene);
  bool NodeTransform(const tinygltf::Node& n, Matrix4& out, size_t index);
  bool BuildNodes(Scene& scene);

  // Marks error as the budget's own message, so ConvertPrimitive's wrapper does not prefix it a
  // second time.
  bool TooMuch(const std::wstring& what) {
    overBudget_ = true;
    return Fail(budget_.TooMuch(what));
  }
  bool CheckRange(int viewIndex, size_t offset, int componentType, int components, size_t count, const std::wstring& what);

  tinygltf::Model& m_;
  DecodedPictures& pictures_;
  LoadBudget& budget_;
  const CancelFlag& cancel_;
  std::vector<int> textureOfSlot_;  // scene texture of each decoded picture; -2: not yet there
  std::wstring part_;               // the part being read, for the budget's refusal
  bool overBudget_ = false;         // error is the budget's refusal, complete in itself
};

// Bytes per component. 0 marks a type that is not accepted, which CheckRange and ReadAccessor turn
// into an error.
size_t ComponentSize(int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT: case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;  // INT and DOUBLE are not legal in glTF 2.0 accessors
  }
}

// Components per element, for scalar and vector types only. Matrix types give 0, which matches no
// wantComponents and so is refused.
int TypeComponents(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    default: return 0;
  }
}

// Turns one component into a double, reading through memcpy so that unaligned data is never read
// through a cast pointer. Normalized signed values are clamped at -1: a byte of -128 gives
// max(-1.0079, -1) = -1. Unsigned int ignores normalized. The default case is reached only by
// FLOAT, because CheckRange refuses every type of size 0 first.
double ReadComponent(const uint8_t* p, int type, bool normalized) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      int8_t v; memcpy(&v, p, 1);
      return normalized ? std::max(v / 127.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      int16_t v; memcpy(&v, p, 2);
      return normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      uint16_t v; memcpy(&v, p, 2);
      return normalized ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      uint32_t v; memcpy(&v, p, 4);
      return v;
    }
    default: {
      float v; memcpy(&v, p, 4);
      return v;
    }
  }
}

// Checks every buffer view against its buffer once, before any accessor is read, so ReadElements
// can index a buffer through a view without checking again. A stride must be either 0 (tightly
// packed) or a multiple of 4 from 4 to 252.
bool Converter::CheckViews() {
  for (size_t i = 0; i < m_.bufferViews.size(); ++i) {
    const auto& v = m_.bufferViews[i];
    if (v.buffer < 0 || size_t(v.buffer) >= m_.buffers.size())
      return Fail(L"Buffer view " + Num(i) + L" names buffer " + std::to_wstring(v.buffer) + L", which does not exist.");
    size_t size = m_.buffers[size_t(v.buffer)].data.size();
    // Compared as length > size - offset after checking offset <= size, so the sum cannot wrap.
    if (v.byteOffset > size || v.byteLength > size - v.byteOffset)
      return Fail(L"Buffer view " + Num(i) + L" reaches past the end of its buffer (" + Num(v.byteOffset) + L" + " +
                  Num(v.byteLength) + L" > " + Num(size) + L" bytes).");
    if (v.byteStride != 0 && (v.byteStride < 4 || v.byteStride > 252 || v.byteStride % 4 != 0))
      return Fail(L"Buffer view " + Num(i) + L" has an invalid byte stride (" + Num(v.byteStride) + L").");
  }
  return true;
}

// Whether count elements from offset lie inside the view: checked before
// anything is allocated for them.
bool Converter::CheckRange(int viewIndex, size_t offset, int componentType, int components, size_t count,
                           const std::wstring& what) {
  // Example: a 100-byte view, offset 4, 12-byte elements and stride 16 allow (100 - 4 - 12) / 16 =
  // 5 elements after the first, so up to 6. The sixth starts at 4 + 5·16 = 84 and ends at 96.
  // Comparing count - 1 with a quotient, instead of multiplying count by stride, keeps a huge
  // count from wrapping.
  if (viewIndex < 0 || size_t(viewIndex) >= m_.bufferViews.size())
    return Fail(what + L" names buffer view " + std::to_wstring(viewIndex) + L", which does not exist.");
  const auto& view = m_.bufferViews[size_t(viewIndex)];
  size_t cs = ComponentSize(componentType);
  if (cs == 0) return Fail(what + L" has an invalid component type (" + std::to_wstring(componentType) + L").");
  size_t elem = cs * size_t(components);
  // A stride of 0 means the elements are packed end to end.
  size_t stride = view.byteStride ? view.byteStride : elem;
  if (offset % cs != 0) return Fail(what + L" is not aligned to its component size.");
  if (stride < elem) return Fail(what + L" has elements larger than its buffer view's stride.");
  // Zero elements need no room, and count - 1 below would otherwise wrap.
  if (count == 0) return true;
  if (offset > view.byteLength || elem > view.byteLength - offset ||
      (count - 1) > (view.byteLength - offset - elem) / stride)
    return Fail(what + L" reaches past the end of its buffer view (" + Num(count) + L" elements).");
  return true;
}

// Reads count elements of components doubles each into out, which the caller has already sized.
// CheckViews has checked the view itself, so the base pointer lies inside the buffer.
bool Converter::ReadElements(int viewIndex, size_t offset, int componentType, int components, bool normalized,
                             size_t count, double* out, const std::wstring& what) {
  if (!CheckRange(viewIndex, offset, componentType, components, count, what)) return false;
  if (count == 0) return true;
  const auto& view = m_.bufferViews[size_t(viewIndex)];
  size_t cs = ComponentSize(componentType);
  size_t stride = view.byteStride ? view.byteStride : cs * size_t(components);
  const uint8_t* base = m_.buffers[size_t(view.buffer)].data.data() + view.byteOffset + offset;
  for (size_t i = 0; i < count; ++i)
    for (int c = 0; c < components; ++c)
      out[i * size_t(components) + size_t(c)] = ReadComponent(base + i * stride + size_t(c) * cs, componentType, normalized);
  return true;
}

// Reads one accessor into out as doubles, count × wantComponents of them. asFloat allows float and
// normalized integer types but not unsigned int. Without asFloat, only unsigned byte, short or int
// are allowed, as indices need. The earlier contents of out are given back to the budget and
// replaced, so one vector can be reused across accessors.
bool Converter::ReadAccessor(int index, int wantComponents, bool asFloat, std::vector<double>& out, const wchar_t* what) {
  std::wstring name = std::wstring(what) + L" (accessor " + std::to_wstring(index) + L")";
  if (index < 0 || size_t(index) >= m_.accessors.size())
    return Fail(std::wstring(what) + L" names accessor " + std::to_wstring(index) + L", which does not exist.");
  const auto& a = m_.accessors[size_t(index)];
  int components = TypeComponents(a.type);
  if (components != wantComponents) return Fail(name + L" has the wrong element type.");
  if (ComponentSize(a.componentType) == 0) return Fail(name + L" has an invalid component type.");
  if (asFloat && a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
    return Fail(name + L" has a component type not allowed for it.");
  if (!asFloat && (a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT || a.componentType == TINYGLTF_COMPONENT_TYPE_BYTE ||
                   a.componentType == TINYGLTF_COMPONENT_TYPE_SHORT))
    return Fail(name + L" must hold unsigned integers.");
  // The accessor's values are kept briefly as doubles; bound them first.
  budget_.Give(out.size() * sizeof(double));
  out = std::vector<double>();
  // An accessor with no elements is an error here, not an empty result.
  if (a.count == 0) return Fail(name + L" has no elements.");
  // Without a buffer view the accessor starts as zeros, which its sparse part may then overwrite.
  if (a.bufferView >= 0 && !CheckRange(a.bufferView, a.byteOffset, a.componentType, components, a.count, name)) return false;
  // Charged before out is allocated, so a huge count is refused without trying to allocate it.
  if (!budget_.Take(a.count, sizeof(double) * size_t(components)))
    return TooMuch(part_ + L" is too large (" + Num(a.count) + L" elements in " + std::wstring(what) + L")");
  out.assign(a.count * size_t(components), 0.0);
  if (a.bufferView >= 0 &&
      !ReadElements(a.bufferView, a.byteOffset, a.componentType, components, a.normalized, a.count, out.data(), name))
    return false;
  if (a.sparse.isSparse) {
    // A negative sparse count becomes 0 and is refused, along with counts above the accessor's
    // own.
    size_t n = a.sparse.count > 0 ? size_t(a.sparse.count) : 0;
    if (n == 0 || n > a.count) return Fail(name + L" has an invalid sparse count.");
    if (a.sparse.indices.byteOffset < 0 || a.sparse.values.byteOffset < 0)
      return Fail(name + L" has an invalid sparse offset.");
    int ic = a.sparse.indices.componentType;
    if (ic != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && ic != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        ic != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
      return Fail(name + L" has invalid sparse indices.");
    // The sparse indices and values are held at the same time: one double per index plus
    // components doubles per value. This charge is given back once they are merged.
    if (!budget_.Take(n, sizeof(double) * size_t(components + 1)))
      return TooMuch(part_ + L" is too large (" + Num(n) + L" sparse elements in " + std::wstring(what) + L")");
    std::vector<double> idx(n), values(n * size_t(components));
    if (!ReadElements(a.sparse.indices.bufferView, size_t(a.sparse.indices.byteOffset), ic, 1, false, n, idx.data(), name) ||
        !ReadElements(a.sparse.values.bufferView, size_t(a.sparse.values.byteOffset), a.componentType, components,
                      a.normalized, n, values.data(), name))
      return false;
    for (size_t i = 0; i < n; ++i) {
      // Each index is compared as a double before the cast, so any value at or past count is
      // refused and the cast stays in range.
      if (idx[i] >= double(a.count)) return Fail(name + L" has a sparse index out of range.");
      size_t at = size_t(idx[i]);
      for (int c = 0; c < components; ++c) out[at * size_t(components) + size_t(c)] = values[i * size_t(components) + size_t(c)];
    }
    budget_.Give(n * sizeof(double) * size_t(components + 1));
  }
  // Values are later narrowed to float, so anything beyond float's range is refused as well as NaN
  // and infinity. For example, 1e39 fails here instead of becoming infinity.
  for (double v : out)
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
      return Fail(name + L" holds a number that is not finite (NaN or infinity).");
  return true;
}

// Converts one primitive in stages: positions, then optional normals, then the texture coordinates
// the material's base colour texture uses. Finally the index order is read and turned into a plain
// triangle list.
bool Converter::ConvertPrimitive(const tinygltf::Primitive& in, Primitive& out, const std::wstring& what) {
  auto pos = in.attributes.find("POSITION");
  if (pos == in.attributes.end()) return Fail(what + L" has no positions.");
  std::vector<double> values;
  // Whatever fails, the accessors' values go with this frame; so does their count.
  struct GiveBack {
    LoadBudget& budget;
    const std::vector<double>& values;
    ~GiveBack() { budget.Give(values.size() * sizeof(double)); }
  } give{budget_, values};
  // Errors from ReadAccessor get the primitive's name in front, except the budget's own text,
  // which is complete as it stands.
  auto failed = [&] { return overBudget_ ? false : Fail(what + L": " + error); };
  if (!ReadAccessor(pos->second, 3, true, values, L"positions")) return failed();
  size_t count = values.size() / 3;
  // Vertex numbers must fit the 32-bit indices built below.
  if (count > std::numeric_limits<uint32_t>::max()) return Fail(what + L" has too many vertices.");
  // Eight floats per vertex (three of position, three of normal, two of texture coordinate),
  // charged at once whether or not normals and coordinates are present.
  if (!budget_.Take(count, sizeof(float) * 8)) return TooMuch(what + L" is too large");
  out.positions.resize(count);
  for (size_t i = 0; i < count; ++i)
    out.positions[i] = {float(values[i * 3]), float(values[i * 3 + 1]), float(values[i * 3 + 2])};

  auto nrm = in.attributes.find("NORMAL");
  if (nrm != in.attributes.end()) {
    if (!ReadAccessor(nrm->second, 3, true, values, L"normals")) return failed();
    if (values.size() / 3 != count) return Fail(what + L": the normals do not match the positions in number.");
    out.normals.resize(count);
    for (size_t i = 0; i < count; ++i)
      out.normals[i] = {float(values[i * 3]), float(values[i * 3 + 1]), float(values[i * 3 + 2])};
  }
  // Only the coordinate set that the base colour texture reads is loaded; that is TEXCOORD_0 when
  // the primitive has no valid material.
  int texCoord = 0;
  if (in.material >= 0 && size_t(in.material) < m_.materials.size())
    texCoord = m_.materials[size_t(in.material)].pbrMetallicRoughness.baseColorTexture.texCoord;
  auto uv = in.attributes.find("TEXCOORD_" + std::to_string(texCoord));
  if (uv != in.attributes.end()) {
    if (!ReadAccessor(uv->second, 2, true, values, L"texture coordinates")) return failed();
    if (values.size() / 2 != count) return Fail(what + L": the texture coordinates do not match the positions in number.");
    out.uvs.resize(count);
    for (size_t i = 0; i < count; ++i) out.uvs[i] = {float(values[i * 2]), float(values[i * 2 + 1])};
  }

  std::vector<uint32_t> order;  // the vertices in the primitive's own order
  if (in.indices >= 0) {
    if (!ReadAccessor(in.indices, 1, false, values, L"indices")) return failed();
    // Two 32-bit words per index: one for the order here and one for the triangle list it becomes.
    if (!budget_.Take(values.size(), sizeof(uint32_t) * 2)) return TooMuch(what + L" is too large");
    order.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      // An index at or above count is refused before the narrowing to uint32_t.
      if (values[i] >= double(count))
        return Fail(what + L" has index " + Num(uint64_t(values[i])) + L" but only " + Num(count) + L" vertices.");
      order[i] = uint32_t(values[i]);
    }
  } else {
    if (!budget_.Take(count, sizeof(uint32_t) * 2)) return TooMuch(what + L" is too large");
    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = uint32_t(i);
  }
  // The last accessor's doubles are given back here, before the triangle lists grow. Emptying
  // values keeps GiveBack from giving them back a second time.
  budget_.Give(values.size() * sizeof(double));
  values = std::vector<double>();

  // Strips and fans produce up to three indices per entry of order, charged with kGrowth for the
  // growth of insert. Triangle lists reuse order and need nothing more.
  if ((in.mode == TINYGLTF_MODE_TRIANGLE_STRIP || in.mode == TINYGLTF_MODE_TRIANGLE_FAN) &&
      !budget_.Take(order.size(), 3 * sizeof(uint32_t) * kGrowth))
    return TooMuch(what + L" is too large");
  switch (in.mode) {
    case TINYGLTF_MODE_TRIANGLES:
      // A trailing incomplete triangle is dropped: 7 indices keep 6.
      order.resize(order.size() / 3 * 3);
      out.indices = std::move(order);
      break;
    case TINYGLTF_MODE_TRIANGLE_STRIP:
      // Every other triangle is flipped back so all keep the strip's winding.
      for (size_t i = 2; i < order.size(); ++i) {
        // For the order a b c d, i = 2 gives (a, b, c) and i = 3 gives (c, b, d), the second with
        // its first two swapped.
        if (i % 2 == 0) out.indices.insert(out.indices.end(), {order[i - 2], order[i - 1], order[i]});
        else out.indices.insert(out.indices.end(), {order[i - 1], order[i - 2], order[i]});
      }
      break;
    case TINYGLTF_MODE_TRIANGLE_FAN:
      // Each triangle fans from the first vertex: a b c d gives (a, b, c) and (a, c, d).
      for (size_t i = 2; i < order.size(); ++i) out.indices.insert(out.indices.end(), {order[0], order[i - 1], order[i]});
      break;
    default:
      out.indices.clear();  // points and lines: nothing a surface viewer draws
      break;
  }
  // The material index is checked only here, after the geometry; without one, out.material is left
  // as it was.
  if (in.material >= 0) {
    if (size_t(in.material) >= m_.materials.size())
      return Fail(what + L" names material " + std::to_wstring(in.material) + L", which does not exist.");
    out.material = in.material;
  }
  // Normals are computed from the faces only when the file gave none and there are triangles. A
  // false result is reported as the primitive being too large.
  if (out.normals.empty() && !out.indices.empty() && !ComputeFlatNormals(out, budget_))
    return TooMuch(what + L" is too large");
  return true;
}

// Charges each primitive and the mesh name up front, then converts the parts in order. A part left
// with no triangles (points, lines, fewer than three indices) is dropped, so mesh indices stay the
// same while the part count may shrink.
bool Converter::ConvertMesh(size_t index, Mesh& out) {
  const auto& mesh = m_.meshes[index];
  out.name = WideFromUtf8(mesh.name);
  if (!budget_.Take(mesh.primitives.size(), sizeof(Primitive) + 4 * kHeapBlock) ||
      !budget_.Take(out.name.size() + 1, sizeof(wchar_t)))
    return TooMuch(L"mesh " + Num(index) + L" has too many parts");
  for (size_t i = 0; i < mesh.primitives.size(); ++i) {
    Primitive p;
    // part_ names the current part for the budget messages in ReadAccessor.
    part_ = L"mesh " + Num(index) + L", part " + Num(i);
    if (!ConvertPrimitive(mesh.primitives[i], p, L"Mesh " + Num(index) + L", part " + Num(i))) return false;
    if (!p.indices.empty()) out.primitives.push_back(std::move(p));
  }
  return true;
}

// Maps a glTF texture index to a scene texture through its image and decoded slot. It returns -1
// when any link is missing or the picture did not decode. A picture enters scene.textures, moved
// out of pictures_, the first time a material uses it: a shared picture is added once, and one no
// material uses is never added.
int Converter::TextureFor(int gltfTexture, Scene& scene) {
  if (gltfTexture < 0 || size_t(gltfTexture) >= m_.textures.size()) return -1;
  int source = m_.textures[size_t(gltfTexture)].source;
  if (source < 0 || size_t(source) >= pictures_.slotOfImage.size()) return -1;
  int slot = pictures_.slotOfImage[size_t(source)];
  if (slot < 0 || size_t(slot) >= pictures_.textures.size()) return -1;
  if (textureOfSlot_[size_t(slot)] == -2) {
    scene.textures.push_back(std::move(pictures_.textures[size_t(slot)]));
    textureOfSlot_[size_t(slot)] = int(scene.textures.size() - 1);
  }
  return textureOfSlot_[size_t(slot)];
}

bool Converter::ConvertMaterials(Scene& scene) {
  // -2 marks each decoded picture as not yet moved into the scene; TextureFor relies on this being
  // set before any material is read.
  textureOfSlot_.assign(pictures_.textures.size(), -2);
  if (!budget_.Take(m_.materials.size(), sizeof(Material) * kGrowth) ||
      !budget_.Take(pictures_.textures.size(), sizeof(Texture) * kGrowth))
    return TooMuch(L"it has too many materials");
  for (size_t i = 0; i < m_.materials.size(); ++i) {
    const auto& in = m_.materials[i];
    Material out;
    const auto& f = in.pbrMetallicRoughness.baseColorFactor;
    if (f.size() == 4) {
      for (int k = 0; k < 4; ++k) {
        if (!std::isfinite(f[size_t(k)])) return Fail(L"Material " + Num(i) + L" has a colour that is not a number.");
        // Each channel is clamped to [0, 1]: a factor of 1.5 becomes 1 and -0.2 becomes 0.
        out.baseColor[size_t(k)] = float(std::min(1.0, std::max(0.0, f[size_t(k)])));
      }
    } else if (!f.empty()) {
      return Fail(L"Material " + Num(i) + L" has a colour of " + Num(f.size()) + L" numbers instead of 4.");
    } else {
      out.baseColor = {1, 1, 1, 1};  // glTF's default
    }
    // A texture index past the list fails the scene. One whose picture is missing or could not be
    // decoded only leaves the material untextured.
    if (in.pbrMetallicRoughness.baseColorTexture.index >= 0) {
      if (size_t(in.pbrMetallicRoughness.baseColorTexture.index) >= m_.textures.size())
        return Fail(L"Material " + Num(i) + L" names a texture that does not exist.");
      out.texture = TextureFor(in.pbrMetallicRoughness.baseColorTexture.index, scene);
    }
    out.doubleSided = in.doubleSided;
    scene.materials.push_back(out);
  }
  return true;
}

// A node's matrix, when present, is used as given and its translation, rotation and scale are not
// applied. Otherwise they default to no translation, identity rotation and unit scale. The result
// is column-major, the order glTF stores matrices in.
bool Converter::NodeTransform(const tinygltf::Node& n, Matrix4& out, size_t index) {
  std::wstring what = L"Node " + Num(index);
  auto finite = [](const std::vector<double>& v) {
    for (double d : v)
      if (!std::isfinite(d)) return false;
    return true;
  };
  if (!finite(n.matrix) || !finite(n.translation) || !finite(n.rotation) || !finite(n.scale))
    return Fail(what + L" has a transform with a number that is not finite.");
  if (!n.matrix.empty()) {
    if (n.matrix.size() != 16) return Fail(what + L" has a matrix of " + Num(n.matrix.size()) + L" numbers instead of 16.");
    for (int k = 0; k < 16; ++k) out[size_t(k)] = n.matrix[size_t(k)];
    return true;
  }
  if ((!n.translation.empty() && n.translation.size() != 3) || (!n.rotation.empty() && n.rotation.size() != 4) ||
      (!n.scale.empty() && n.scale.size() != 3))
    return Fail(what + L" has a translation, rotation or scale with the wrong number of values.");
  double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
  for (size_t k = 0; k < n.translation.size(); ++k) t[k] = n.translation[k];
  for (size_t k = 0; k < n.rotation.size(); ++k) q[k] = n.rotation[k];
  for (size_t k = 0; k < n.scale.size(); ++k) s[k] = n.scale[k];
  // The rotation quaternion is normalised, so (0, 0, 0, 2) acts as identity. A length of about
  // zero has no direction and is refused.
  double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(len > 1e-12)) return Fail(what + L" has a rotation of length zero.");
  double x = q[0] / len, y = q[1] / len, z = q[2] / len, w = q[3] / len;
  // The rotation matrix of the unit quaternion, stored by column: r[0..2] is the first column.
  double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                 2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                 2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
  // Each column of the rotation is scaled by its axis's scale, and the translation fills the last
  // column. For example, scale (2, 1, 1) with no rotation gives out[0] = 2, out[5] = 1 and out[10]
  // = 1.
  out = {r[0] * s[0], r[1] * s[0], r[2] * s[0], 0, r[3] * s[1], r[4] * s[1], r[5] * s[1], 0,
         r[6] * s[2], r[7] * s[2], r[8] * s[2], 0, t[0],        t[1],        t[2],        1};
  return true;
}

// The node graph must be a forest: each node has at most one parent and no
// node is its own ancestor. Checked with counts and an explicit stack.
bool Converter::BuildNodes(Scene& scene) {
  // First every child link is checked and the parent of each node recorded. Bad indices,
  // self-links and second parents are refused.
  size_t n = m_.nodes.size();
  std::vector<int> parentOf(n, -1);
  for (size_t i = 0; i < n; ++i)
    for (int c : m_.nodes[i].children) {
      if (c < 0 || size_t(c) >= n) return Fail(L"Node " + Num(i) + L" names child " + std::to_wstring(c) + L", which does not exist.");
      if (size_t(c) == i) return Fail(L"Node " + Num(i) + L" is its own child.");
      if (parentOf[size_t(c)] != -1) return Fail(L"Node " + std::to_wstring(c) + L" is the child of more than one node.");
      parentOf[size_t(c)] = int(i);
    }
  // A cycle anywhere, even one no scene reaches, makes the file invalid:
  // follow each node's parents until a root or a node known to reach one.
  {
    // Each node is walked up its parents and marked kOnPath until a root or an already settled
    // node is met. Meeting a kOnPath node that has a parent means the walk came round to itself.
    // Example: with parents 0→1 and 1→0, the walk from 0 marks 0, then 1, then finds 0 on its path
    // with a parent and fails. A root ends its walk without a parent, so it passes. Settled nodes
    // stop later walks, so the check stays linear.
    enum : uint8_t { kUnknown, kOnPath, kReachesRoot };
    std::vector<uint8_t> state(n, kUnknown);
    std::vector<size_t> path;
    for (size_t i = 0; i < n; ++i) {
      path.clear();
      size_t at = i;
      while (state[at] == kUnknown) {
        state[at] = kOnPath;
        path.push_back(at);
        if (parentOf[at] < 0) break;
        at = size_t(parentOf[at]);
      }
      if (state[at] == kOnPath && parentOf[at] >= 0) return Fail(L"Node " + Num(at) + L" is its own ancestor (a cycle).");
      for (size_t p : path) state[p] = kReachesRoot;
    }
  }
  std::vector<int> roots;
  // The roots are those of the default scene, or of scene 0 when no default is set. A file without
  // scenes shows every node that has no parent.
  if (!m_.scenes.empty()) {
    int which = m_.defaultScene >= 0 ? m_.defaultScene : 0;
    if (size_t(which) >= m_.scenes.size()) return Fail(L"The default scene does not exist.");
    for (int r : m_.scenes[size_t(which)].nodes) {
      if (r < 0 || size_t(r) >= n) return Fail(L"The scene names node " + std::to_wstring(r) + L", which does not exist.");
      if (parentOf[size_t(r)] != -1) return Fail(L"The scene names node " + std::to_wstring(r) + L" as a root, but it has a parent.");
      roots.push_back(r);
    }
  } else {
    for (size_t i = 0; i < n; ++i)
      if (parentOf[i] == -1) roots.push_back(int(i));
  }
  std::vector<bool> seen(n, false);
  struct Pending {
    int index;
    w5_NODE* parent;
    int depth;
  };
  std::vector<Pending> stack;
  // Pushed in reverse so that roots and children come off the stack in file order, keeping the
  // scene's node order that of the file.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, scene.root(), 1});
  while (!stack.empty()) {
    auto [index, parent, depth] = stack.back();
    stack.pop_back();
    // Each node's place is worked out through all its ancestors when drawn
    // and picked: a chain of thousands would make that quadratic.
    if (depth > kMaxNodeDepth)
      return Fail(L"The scene's node tree is deeper than " + std::to_wstring(kMaxNodeDepth) + L" levels (at node " +
                  std::to_wstring(index) + L").");
    // A node reached twice, for example one listed twice among the scene's roots, is refused.
    if (seen[size_t(index)]) return Fail(L"Node " + std::to_wstring(index) + L" appears more than once in the scene (a cycle).");
    seen[size_t(index)] = true;
    const auto& in = m_.nodes[size_t(index)];
    // Each node is charged before AddNode creates it.
    if (!budget_.Take(SceneNodeCost(in.name.size()))) return TooMuch(L"it has too many nodes (node " + std::to_wstring(index) + L")");
    w5_NODE* node = scene.AddNode(parent, WideFromUtf8(in.name));
    if (!NodeTransform(in, node->local, size_t(index))) return false;
    if (in.mesh >= 0) {
      // Run has already sized scene.meshes, so the index is checked against the final mesh count.
      if (size_t(in.mesh) >= scene.meshes.size())
        return Fail(L"Node " + std::to_wstring(index) + L" names mesh " + std::to_wstring(in.mesh) + L", which does not exist.");
      node->mesh = in.mesh;
    }
    for (auto c = in.children.rbegin(); c != in.children.rend(); ++c) stack.push_back({*c, node, depth + 1});
  }
  return true;
}

// The order matters. CheckViews comes first because accessor reads rely on it. Meshes come before
// nodes because BuildNodes checks node mesh indices against scene.meshes.
bool Converter::Run(Scene& scene) {
  if (!CheckViews() || !ConvertMaterials(scene)) return false;
  // The checks of the node graph: a parent, a state and a flag per node.
  if (!budget_.Take(m_.nodes.size(), sizeof(int) + 2 + (sizeof(int) + 2 * sizeof(void*)) * kGrowth) ||
      !budget_.Take(m_.meshes.size(), sizeof(Mesh)))
    return TooMuch(L"it has too many nodes or meshes");
  // Meshes are sized up front so each one converts in place; cancel is polled once per mesh.
  scene.meshes.resize(m_.meshes.size());
  for (size_t i = 0; i < m_.meshes.size(); ++i) {
    if (cancel_.set()) return Fail(kLoadCancelled);
    if (!ConvertMesh(i, scene.meshes[i])) return false;
  }
  return BuildNodes(scene);
}

// The parser's texts are for developers; the first line is kept as detail.
std::wstring ParserDetail(const std::string& err) {
  // Keeps the first line of the parser's message, at most 300 bytes. "bad\nmore" gives " (bad)",
  // and an empty message gives an empty string.
  std::string line = err.substr(0, std::min(err.find('\n'), size_t(300)));
  return line.empty() ? L"" : L" (" + WideFromUtf8(line) + L")";
}

// What the parser's model holds for the document's objects, before it is made.
uint64_t ModelCost(const GltfCounts& c) {
  // Each kind of object is costed at its parsed size times kGrowth, allowing for vectors that grow
  // while the parser fills them. Each extras or extension value costs a Value plus a map entry and
  // 32 bytes.
  auto each = [](uint64_t n, uint64_t size) { return n * size * kGrowth; };
  return each(c.accessors, sizeof(tinygltf::Accessor)) + each(c.animations, sizeof(tinygltf::Animation)) +
         each(c.buffers, sizeof(tinygltf::Buffer)) + each(c.bufferViews, sizeof(tinygltf::BufferView)) +
         each(c.cameras, sizeof(tinygltf::Camera)) + each(c.images, sizeof(tinygltf::Image)) +
         each(c.materials, sizeof(tinygltf::Material)) + each(c.meshes, sizeof(tinygltf::Mesh)) +
         each(c.primitives, sizeof(tinygltf::Primitive)) + each(c.nodes, sizeof(tinygltf::Node)) +
         each(c.samplers, sizeof(tinygltf::Sampler)) + each(c.scenes, sizeof(tinygltf::Scene)) +
         each(c.skins, sizeof(tinygltf::Skin)) + each(c.textures, sizeof(tinygltf::Texture)) +
         c.extraValues * (sizeof(tinygltf::Value) + kMapEntry + 32);
}
}  // namespace

// Loads .gltf text (binary false) or a .glb container. Steps, in order: the size check, the
// container check, the budget for the file, then ScanJson and CheckGltfTypes on the JSON before
// the parser sees it. Then comes the parse with these file and image callbacks, a version check,
// and finally Converter.
LoadResult LoadGltf(const std::vector<uint8_t>& bytes, bool binary, const ResourceReader& resources,
                    const LoadLimits& limits, LoadBudget& budget, CancelFlag& cancel) {
  LoadResult result;
  const uint8_t* json = bytes.data();
  size_t jsonSize = bytes.size();
  if (bytes.size() > 0xFFFFFFFFu) {  // the container's and the parser's sizes are 32-bit
    result.error = L"The file is too large to open.";
    return result;
  }
  // For .glb only the JSON chunk is scanned; for .gltf, json and jsonSize remain the whole file.
  if (binary && !CheckGlb(bytes, json, jsonSize, result.error)) return result;
  // The parser's copies of the buffers the file holds, and its JSON tree.
  if (!budget.Take(bytes.size() + kHeapBlock)) {
    result.error = budget.TooMuch(L"the file alone is too large");
    return result;
  }
  if (!ScanJson(reinterpret_cast<const char*>(json), jsonSize, budget, result.error)) return result;
  GltfCounts counts;
  // Also yields the count of each kind of object and the URIs the file writes, which feed
  // ModelCost and NamesOfUris.
  if (!CheckGltfTypes(reinterpret_cast<const char*>(json), jsonSize, result.error, counts)) return result;
  if (!budget.Take(ModelCost(counts))) {
    result.error = budget.TooMuch(L"its scene description holds too many objects");
    return result;
  }

  tinygltf::Model model;
  DecodedPictures pictures;
  // The two empty braces leave failed and memoryError empty; names is filled on the next line.
  Context ctx{&resources, &limits, &budget, &model, &cancel, &pictures, {}, {}};
  ctx.names = NamesOfUris(counts.uris);
  tinygltf::TinyGLTF parser;
  // Every file the parser reads goes through ReadWholeFile with ctx, and every picture goes
  // through LoadImageData.
  parser.SetFsCallbacks({FileExists, ExpandFilePath, ReadWholeFile, WriteWholeFile, &ctx});
  parser.SetImageLoader(LoadImageData, &ctx);
  std::string err, warn;
  // The parser receives the whole file, not only the checked JSON chunk. Its size argument is
  // unsigned, which is why files above 0xFFFFFFFF bytes were refused at the start.
  bool ok = binary ? parser.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), unsigned(bytes.size()), "")
                   : parser.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                                unsigned(bytes.size()), "");
  // The reported reason is chosen in this order: a cancel or budget refusal from the callbacks
  // first. Next comes the text of a file whose read failed, matched by its URI in the parser's
  // message. Last is the parser's own first line.
  if (!ok) {
    result.error = ctx.memoryError;
    // The parser names the file whose reading failed.
    for (const auto& [uri, text] : ctx.failed)
      if (result.error.empty() && err.find("File read error : " + uri + " ") != std::string::npos) result.error = text;
    if (result.error.empty()) result.error = L"The file is not a valid glTF scene" + ParserDetail(err) + L".";
    return result;
  }
  // Only 2.x documents are converted: "2.0" and "2.1" pass, "1.0" does not.
  if (model.asset.version.compare(0, 2, "2.") != 0) {
    result.error = GltfVersionError(model.asset.version);
    return result;
  }
  auto scene = std::make_unique<Scene>();
  // Checked once more before the conversion, which otherwise polls cancel only between meshes.
  if (cancel.set()) {
    result.error = kLoadCancelled;
    return result;
  }
  // From here the decoded textures are moved into the scene. On failure the partly built scene is
  // dropped and result carries only the error.
  Converter converter(model, pictures, budget, cancel);
  if (!converter.Run(*scene)) {
    result.error = converter.error;
    return result;
  }
  result.scene = std::move(scene);
  return result;
}
