"""Writes a C++ source holding the plug-in host: its zlib stream, its size and its MD5 digest."""
import hashlib
import sys
import zlib

exe, out = sys.argv[1], sys.argv[2]
data = open(exe, "rb").read()
packed = zlib.compress(data, 9)
lines = []
for i in range(0, len(packed), 24):
    lines.append("    " + ",".join(str(b) for b in packed[i:i + 24]) + ",")
src = f"""// Generated from the plug-in host built with this module; do not edit.
#include <cstddef>

namespace talvex {{
namespace bridge {{

extern const unsigned char host_zlib[] = {{
{chr(10).join(lines)}
}};
extern const size_t host_zlib_size = {len(packed)};
extern const size_t host_size = {len(data)};
extern const char host_md5[] = "{hashlib.md5(data).hexdigest()}";

}}  // namespace bridge
}}  // namespace talvex
"""
open(out, "w").write(src)
