#include <gtest/gtest.h>

#include <thread>

#include "KYRVision/Image/Image.h"
#include "KYRVision/Image/ImageRecycler.h"

namespace {

using KYRVision::ImageGray;
using KYRVision::PixelGray;

// A reader on another thread copies the image out through its own handle, as
// a viewer of the last frame does, and lets go of it with no other
// synchronisation. The owner waits until the buffer may be rewritten in place,
// then writes every pixel: under ThreadSanitizer, a rewrite that is not
// ordered after the reader's copy is reported as a race. (The copy reads the
// buffer whole; reads pixel by pixel would be pushed out of the sanitizer's
// history by the owner's own writes before a conflict is seen.)
TEST(ImageRecycler, BufferIsRewrittenOnlyAfterAReaderOnAnotherThreadLetsGo) {
  const Eigen::Vector2i size(64, 48);
  ImageGray image(size, PixelGray{{1}});
  ImageGray copied;  // the reader's until it is joined
  std::thread reader([held = image, &copied]() mutable {
    copied = held.clone();
    held = ImageGray();
  });
  while (!KYRVision::IsRewritableAs(image, size)) std::this_thread::yield();
  image.fill(PixelGray{{2}});
  reader.join();

  ASSERT_EQ(copied.size(), size);
  int ones = 0, twos = 0;
  for (int y = 0; y < size.y(); ++y)
    for (int x = 0; x < size.x(); ++x) {
      ones += copied.at(x, y)[0] == 1;
      twos += image.at(x, y)[0] == 2;
    }
  EXPECT_EQ(ones, size.prod());
  EXPECT_EQ(twos, size.prod());
}

}  // namespace
