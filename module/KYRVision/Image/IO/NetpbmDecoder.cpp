/*
 * Reads binary Netpbm headers from an in-memory buffer and finds the samples without copying them.
 * ReadHeaderNumber skips white space and comments and then reads one bounded decimal. ParseNetpbm
 * chains three such reads, then checks for the single separating byte and for enough sample bytes.
 */
#include "KYRVision/Image/IO/NetpbmDecoder.h"

#include "KYRVision/Image/IO/ImageFile.h"

namespace KYRVision {
namespace {

bool IsWhiteSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The next header number at or after `at`; refused above `limit`, so a long
// run of digits never overflows.
bool ReadHeaderNumber(const std::vector<std::uint8_t>& bytes, std::size_t& at, long limit, long& value) {
  // A '#' stops just before its line end, which the next pass then consumes as white space.
  while (at < bytes.size() && (IsWhiteSpace(bytes[at]) || bytes[at] == '#')) {
    if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
    } else {
      ++at;
    }
  }
  if (at >= bytes.size() || !IsDigit(bytes[at])) return false;
  value = 0;
  for (; at < bytes.size() && IsDigit(bytes[at]); ++at) {
    value = 10 * value + (bytes[at] - '0');
    // Checked after every digit: with limit 255, "256" fails at its third digit, so the value
    // never exceeds 10 × limit + 9.
    if (value > limit) return false;
  }
  return true;
}

}  // namespace

bool IsNetpbm(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6');
}

bool ParseNetpbm(const std::vector<std::uint8_t>& bytes, NetpbmPixels& pixels) {
  if (!IsNetpbm(bytes)) return false;
  std::size_t at = 2;
  long width = 0, height = 0, maxValue = 0;
  if (!ReadHeaderNumber(bytes, at, kMaxImageDimension, width) ||
      !ReadHeaderNumber(bytes, at, kMaxImageDimension, height) || !ReadHeaderNumber(bytes, at, 255, maxValue))
    return false;
  if (width == 0 || height == 0 || maxValue == 0) return false;
  // Only one separator byte is consumed, so a first sample whose value is a white-space code is
  // kept as data.
  if (at >= bytes.size() || !IsWhiteSpace(bytes[at])) return false;
  ++at;
  const int channels = bytes[1] == '5' ? 1 : 3;
  // At most 16384 × 16384 × 3 = 805306368 bytes, which fits even in a 32-bit size_t.
  const std::size_t sampleBytes = std::size_t(width) * std::size_t(height) * std::size_t(channels);
  // `at` is at most bytes.size() here, so the subtraction cannot wrap.
  if (bytes.size() - at < sampleBytes) return false;
  // mData points into `bytes`, so it is valid only while that vector lives unchanged.
  pixels = {int(width), int(height), channels, bytes.data() + at};
  return true;
}

}  // namespace KYRVision
