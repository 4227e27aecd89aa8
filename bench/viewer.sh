#!/usr/bin/env bash
# Runs the viewer benchmark under Wine (Mesa's software renderer on Xvfb) on
# the largest glTF 2.0 model of Debian's assimp-testmodels, or on the file given;
# then loads hostile files made here (many groups, many nodes, one large
# picture named many times, ten million triangles), each in its own process,
# with the load's seconds and the process's peak memory.
# --hostile: only the hostile files.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
start_wine_env "$build/bench-prefix"
trap stop_wine_env EXIT
if [ "${1:-}" != --hostile ]; then
  model="${1:-$(find /usr/share/assimp/models/glTF2 -name '*.gl[tb]*' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)}"
  "$TESSARY_WINE" "$build/bench/bin/bench_viewer.exe" "$(win "$model")"
fi

hostile="$build/bench-hostile"
mkdir -p "$hostile"
python3 - "$hostile" <<'PY'
import base64, json, os, struct, sys, zlib
out = sys.argv[1]
def write(name, data):
    path = os.path.join(out, name)
    if not os.path.exists(path) or os.path.getsize(path) != len(data):
        with open(path, 'wb') as f:
            f.write(data)
# Groups of one triangle each: "g a" and a face, about 12 bytes a group.
for count, name in ((300000, 'groups-300k.obj'), (1000000, 'groups-1m.obj')):
    write(name, b'v 0 0 0\nv 1 0 0\nv 0 1 0\n' + b'g a\nf 1 2 3\n' * count)
triangle = base64.b64encode(struct.pack('<9f', 0, 0, 0, 1, 0, 0, 0, 1, 0)).decode()
def gltf(extra):
    doc = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64," + triangle}],
           "bufferViews": [{"buffer": 0, "byteLength": 36}],
           "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"}],
           "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}]}
    doc.update(extra)
    return json.dumps(doc, separators=(',', ':')).encode()
# 200 000 nodes, each showing the one triangle.
n = 200000
write('nodes-200k.gltf', gltf({"nodes": [{"mesh": 0}] * n, "scenes": [{"nodes": list(range(n))}]}))
# One 4000 x 4000 picture (64 MB decoded, a small PNG) named by fifty images.
w = h = 4000
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress((b'\x00' + b'\x80' * (w * 4)) * h, 9)) +
       chunk(b'IEND', b''))
write('big.png', png)
k = 50
write('picture-50.gltf', gltf({"images": [{"uri": "big.png"}] * k, "textures": [{"source": i} for i in range(k)],
                               "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": i}}} for i in range(k)],
                               "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": 0}]}],
                               "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}]}))
# Ten million triangles of three vertices: 120 MB of indices in a .glb.
t = 10000000
binary = struct.pack('<9f', 0, 0, 0, 1, 0, 0, 0, 1, 0) + struct.pack('<3I', 0, 1, 2) * t
doc = json.dumps({"asset": {"version": "2.0"}, "buffers": [{"byteLength": len(binary)}],
                  "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 12 * t}],
                  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                                {"bufferView": 1, "componentType": 5125, "count": 3 * t, "type": "SCALAR"}],
                  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
                  "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}]}, separators=(',', ':')).encode()
doc += b' ' * (-len(doc) % 4)
glb = b'glTF' + struct.pack('<II', 2, 12 + 8 + len(doc) + 8 + len(binary)) + struct.pack('<I', len(doc)) + b'JSON' + doc
glb += struct.pack('<I', len(binary)) + b'BIN\x00' + binary
write('triangles-10m.glb', glb)
PY
echo "hostile files: load alone, one process each"
for f in groups-300k.obj groups-1m.obj nodes-200k.gltf picture-50.gltf triangles-10m.glb; do
  "$TESSARY_WINE" "$build/bench/bin/bench_viewer.exe" --load "$(win "$hostile/$f")"
done
