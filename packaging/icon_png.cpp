// Writes the program's icon as a PNG file at one size, for the installed program's icon theme
// entries: icon_png SIZE FILE. The picture is the window icon's own drawing.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.hpp"

namespace {

void put_u32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((value >> shift) & 0xFF));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.append(type);
  out.append(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
  put_u32(out, uint32_t(crc));
}

// An 8-bit RGBA PNG: every row with filter type 0, the whole image in one IDAT chunk.
bool png_of(const std::vector<uint8_t>& rgba, uint32_t size, std::string& out) {
  std::string rows;
  for (uint32_t y = 0; y < size; ++y) {
    rows.push_back('\0');
    rows.append(reinterpret_cast<const char*>(&rgba[size_t(y) * size * 4]), size_t(size) * 4);
  }
  uLongf packed_size = compressBound(uLong(rows.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                uLong(rows.size()), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  packed.resize(packed_size);

  std::string header;
  put_u32(header, size);
  put_u32(header, size);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // depth 8, RGBA, deflate, no filter set, not interlaced
  out = "\x89PNG\r\n\x1a\n";
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: icon_png SIZE FILE\n", stderr);
    return 2;
  }
  const long size = std::strtol(argv[1], nullptr, 10);
  if (size < 16 || size > 1024) {
    std::fputs("icon_png: SIZE must be 16 to 1024\n", stderr);
    return 2;
  }
  std::string png;
  if (!png_of(vantrel::context::window_icon_rgba(uint32_t(size)), uint32_t(size), png)) {
    std::fputs("icon_png: could not compress the image\n", stderr);
    return 1;
  }
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr || std::fwrite(png.data(), 1, png.size(), file) != png.size() || std::fclose(file) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
