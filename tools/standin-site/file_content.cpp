/*
 * Produces the content of the demo files without storing it: each byte is computed from the file's
 * id and the byte's position, so any range can be produced on its own and repeated reads agree.
 * generate_file_bytes does the computing; file_bytes, file_content, file_name and file_size look
 * the file up with find_file and give an empty result or nullopt for an unknown id.
 */
#include <algorithm>

#include "tools/standin-site/demo_tree.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv::standin {
namespace {

// FNV-1a: a file's seed, so that two files never share their bytes.
std::uint64_t seed_of(std::string_view id) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : id) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// SplitMix64's finaliser: every 8-byte block of a file is a pure function of its index.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

void generate_file_bytes(const DemoFile& file, std::uint64_t offset, char* out,
                         std::size_t length) {
  const std::uint64_t seed = seed_of(file.id);
  // Offset 13 falls in block 1, and the loop recomputes the block only when a byte crosses into
  // the next 8-byte block.
  std::uint64_t block_index = offset / 8;
  std::uint64_t block = mix(seed ^ block_index);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t at = offset + i;
    if (at / 8 != block_index) {
      block_index = at / 8;
      block = mix(seed ^ block_index);
    }
    // Bytes are taken from the low end of the block up: position 13 is byte 5, bits 40 to 47.
    out[i] = static_cast<char>((block >> (8 * (at % 8))) & 0xFF);
  }
}

std::string file_bytes(std::string_view file_id, std::uint64_t offset, std::size_t length) {
  const DemoFile* file = find_file(file_id);
  // An offset at or past the end gives an empty result, as an unknown id does.
  if (file == nullptr || offset >= file->size) return {};
  // Clamps the length to what remains: size 100, offset 90 and length 64 give 10 bytes.
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, file->size - offset));
  std::string bytes(count, '\0');
  generate_file_bytes(*file, offset, bytes.data(), count);
  return bytes;
}

std::string file_content(std::string_view file_id) {
  const DemoFile* file = find_file(file_id);
  return file == nullptr ? std::string() : file_bytes(file_id, 0, file->size);
}

std::string file_name(std::string_view file_id) {
  const DemoFile* file = find_file(file_id);
  return file == nullptr ? std::string() : file->name;
}

std::optional<std::uint64_t> file_size(std::string_view file_id) {
  const DemoFile* file = find_file(file_id);
  if (file == nullptr) return std::nullopt;
  return file->size;
}

}  // namespace quelmarv::standin
