#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "KYRVision/Image/IO/ImageFile.h"

namespace KYRVision {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Bytes from the current position to the end, or -1 when the file cannot seek.
long RemainingBytes(std::FILE* file) {
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  if (end < 0 || std::fseek(file, here, SEEK_SET) != 0) return -1;
  return end - here;
}

}  // namespace

ImageGray ReadPGM(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return ImageGray();
  char line[255];
  const auto readLine = [&] { return std::fgets(line, sizeof(line), file.get()) != nullptr; };

  if (!readLine() || line[0] != 'P' || line[1] != '5') return ImageGray();
  do {
    if (!readLine()) return ImageGray();
  } while (line[0] == '#');

  char* widthEnd = nullptr;
  char* heightEnd = nullptr;
  errno = 0;
  const long width = std::strtol(line, &widthEnd, 0);
  const long height = std::strtol(widthEnd, &heightEnd, 10);
  if (errno != 0 || widthEnd == line || heightEnd == widthEnd) return ImageGray();
  if (width <= 0 || height <= 0 || width > kMaxImageDimension || height > kMaxImageDimension) return ImageGray();
  // Samples are read as bytes, so a maximum above 255 (two bytes per sample)
  // is refused; a line that is no number is not looked at.
  if (!readLine() || std::strtol(line, nullptr, 10) > 255) return ImageGray();

  // Check the pixel bytes are there before allocating for them.
  const long pixelCount = width * height;
  if (RemainingBytes(file.get()) < pixelCount) return ImageGray();
  ImageGray image(static_cast<int>(width), static_cast<int>(height));
  if (std::fread(image.mData, 1, std::size_t(pixelCount), file.get()) != std::size_t(pixelCount)) return ImageGray();
  return image;
}

bool SavePGM(const ImageGray& image, const std::string& path) {
  if (image.empty()) return false;
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  bool ok = std::fprintf(file.get(), "P5\n%d %d\n255\n", image.width(), image.height()) > 0;
  for (int y = 0; ok && y < image.height(); ++y)  // row by row: a view's rows are not adjacent
    ok = std::fwrite(image.row(y), 1, std::size_t(image.width()), file.get()) == std::size_t(image.width());
  return std::fclose(file.release()) == 0 && ok;
}

}  // namespace KYRVision
