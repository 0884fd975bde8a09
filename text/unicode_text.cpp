#include "text/unicode_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "text/encoding.h"

namespace quelmarv::unicode {

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

std::string converter_name(int code_page) {
  switch (code_page) {
    case kCodePageUtf8:
      return "UTF-8";
    case kCodePageAnsi:
    case kCodePageGbk:
      return "windows-936-2000";
    case kCodePageBig5:
      return "windows-950-2000";
    default:
      return "windows-" + std::to_string(code_page);
  }
}

// Writes the code page's default character for every character it lacks. ICU's own
// substitution drops the "default ignorable" ones (a byte-order mark, a zero-width space, a soft
// hyphen) without a trace; they are characters the code page lacks like any other.
void substitute_every_unmappable(const void* /*context*/, UConverterFromUnicodeArgs* args,
                                 const UChar* /*units*/, int32_t /*length*/, UChar32 /*code_point*/,
                                 UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  ucnv_cbFromUWriteSub(args, 0, status);
}

ConverterPtr open_converter(int code_page, bool stop_at_unmappable) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(converter_name(code_page).c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setSubstChars(converter.get(), "?", 1, &status);
  ucnv_setFromUCallBack(
      converter.get(), stop_at_unmappable ? UCNV_FROM_U_CALLBACK_STOP : substitute_every_unmappable,
      nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// Opening a converter costs far more than a short conversion (the matcher converts each group
// it hands out), so every thread keeps the converters it has used. Null for a code page ICU
// does not know.
UConverter* converter_for(int code_page, bool stop_at_unmappable = false) {
  thread_local std::unordered_map<int, ConverterPtr> converters;
  if (code_page == kCodePageAnsi) code_page = kCodePageGbk;
  const int key = code_page * 2 + (stop_at_unmappable ? 1 : 0);
  auto found = converters.find(key);
  if (found == converters.end()) {
    found = converters.emplace(key, open_converter(code_page, stop_at_unmappable)).first;
  }
  UConverter* converter = found->second.get();
  if (converter != nullptr) ucnv_reset(converter);
  return converter;
}

bool read_simple_gbk(std::string_view bytes, std::u16string& units);

}  // namespace

std::u16string decode(std::string_view bytes, int code_page, std::vector<int32_t>* offsets) {
  std::u16string text;
  if (offsets != nullptr) offsets->clear();
  if (bytes.empty()) return text;
  if (offsets == nullptr && (code_page == kCodePageGbk || code_page == kCodePageAnsi) &&
      read_simple_gbk(bytes, text)) {
    return text;
  }
  UConverter* converter = converter_for(code_page);
  if (converter == nullptr) return text;

  // None of the code pages used here makes more units than bytes; the loop still grows the
  // buffer for one that does.
  text.resize(bytes.size() + 1);
  if (offsets != nullptr) offsets->resize(text.size());
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  size_t written = 0;
  while (true) {
    UChar* target = text.data() + written;
    const ptrdiff_t source_base = source - bytes.data();
    int32_t* offset_target = offsets != nullptr ? offsets->data() + written : nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, text.data() + text.size(), &source, source_end,
                   offset_target, true, &status);
    const size_t now_written = static_cast<size_t>(target - text.data());
    if (offsets != nullptr && source_base != 0) {
      for (size_t i = written; i < now_written; ++i) {
        if ((*offsets)[i] >= 0) (*offsets)[i] += static_cast<int32_t>(source_base);
      }
    }
    written = now_written;
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    text.resize(text.size() * 2);
    if (offsets != nullptr) offsets->resize(text.size());
  }
  text.resize(written);
  if (offsets != nullptr) {
    offsets->resize(written);
    // A unit without a known source (written by an error callback) belongs to the character
    // before it.
    int32_t previous = 0;
    for (int32_t& offset : *offsets) {
      if (offset < 0) offset = previous;
      previous = offset;
    }
  }
  return text;
}

namespace {

// The converter's own reading of every double-byte GBK pair, 0 for a pair it does not read as
// one character on its own. Built once, by the converter, so the quick path of
// read_simple_gbk cannot disagree with the converter.
const std::array<char16_t, 0x10000>& gbk_pairs() {
  static const std::unique_ptr<std::array<char16_t, 0x10000>> table = [] {
    auto pairs = std::make_unique<std::array<char16_t, 0x10000>>();
    pairs->fill(0);
    // Each pair is followed by a line feed, which is never a second byte, so a pair that the
    // converter rejects cannot pull the next one out of step.
    std::string all;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        all += {static_cast<char>(lead), static_cast<char>(trail), '\n'};
      }
    }
    std::vector<int32_t> offsets;
    const std::u16string units = decode(all, kCodePageGbk, &offsets);
    for (size_t i = 0; i + 1 < units.size(); ++i) {
      const int32_t at = offsets[i];
      // One unit from the pair's first byte, and the next unit is the line feed after it.
      if (at % 3 == 0 && offsets[i + 1] == at + 2 && (i == 0 || offsets[i - 1] != at)) {
        const auto lead = static_cast<unsigned char>(all[static_cast<size_t>(at)]);
        const auto trail = static_cast<unsigned char>(all[static_cast<size_t>(at) + 1]);
        (*pairs)[static_cast<size_t>(lead << 8 | trail)] = units[i];
      }
    }
    return pairs;
  }();
  return *table;
}

// Sixteen ASCII bytes to sixteen UTF-16 units. Through local copies, so the compiler knows
// the two sides do not overlap and can widen them in vector registers.
void widen_ascii(const unsigned char* in, char16_t* out) {
  std::array<unsigned char, 16> bytes;
  std::memcpy(bytes.data(), in, bytes.size());
  std::array<char16_t, 16> units;
  for (size_t j = 0; j < units.size(); ++j) units[j] = bytes[j];
  std::memcpy(out, units.data(), sizeof units);
}

}  // namespace

namespace {

// The quick reader's loop: writes at most bytes.size() units to `out` and returns their number,
// or -1 when the text needs the converter.
ptrdiff_t read_simple_gbk(std::string_view bytes, char16_t* const out_begin) {
  const std::array<char16_t, 0x10000>& pairs = gbk_pairs();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t length = bytes.size();
  char16_t* out = out_begin;
  size_t i = 0;
  while (i < length) {
    // Runs of ASCII, which most of a page is, sixteen bytes at a time.
    while (i + 16 <= length) {
      uint64_t halves[2];
      std::memcpy(halves, in + i, sizeof halves);
      if (((halves[0] | halves[1]) & 0x8080808080808080ULL) != 0) break;
      widen_ascii(in + i, out);
      out += 16;
      i += 16;
    }
    if (i == length) break;
    const unsigned char byte = in[i];
    if (byte < 0x80) {
      *out++ = byte;
      ++i;
      continue;
    }
    if (byte == 0x80 || byte == 0xFF || i + 1 == length) return -1;
    const char16_t unit = pairs[static_cast<size_t>(byte << 8 | in[i + 1])];
    if (unit == 0) return -1;
    *out++ = unit;
    i += 2;
  }
  return out - out_begin;
}

bool read_simple_gbk(std::string_view bytes, std::u16string& units) {
  units.resize(bytes.size());
  const ptrdiff_t size = read_simple_gbk(bytes, units.data());
  if (size < 0) return false;
  units.resize(static_cast<size_t>(size));
  return true;
}

}  // namespace

std::string encode(std::u16string_view text, int code_page, bool stop_at_unmappable) {
  std::string bytes;
  if (text.empty()) return bytes;
  UConverter* converter = converter_for(code_page, stop_at_unmappable);
  if (converter == nullptr) return bytes;

  bytes.resize(text.size() * static_cast<size_t>(ucnv_getMaxCharSize(converter)) + 1);
  const UChar* source = text.data();
  const UChar* const source_end = text.data() + text.size();
  size_t written = 0;
  while (true) {
    char* target = bytes.data() + written;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, bytes.data() + bytes.size(), &source, source_end, nullptr,
                     true, &status);
    written = static_cast<size_t>(target - bytes.data());
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    bytes.resize(bytes.size() * 2);
  }
  bytes.resize(written);
  return bytes;
}

}  // namespace quelmarv::unicode
