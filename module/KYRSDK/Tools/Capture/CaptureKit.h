#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace KYRSDK {

// The operations the USB camera device needs of a capture back end. One
// object is one kit context: creating it creates the context, destroying it
// closes every stream it opened and releases the context.
class CaptureKit {
 public:
  enum Property : std::uint32_t { Exposure = 1, Focus = 2, Gain = 5 };

  struct FormatInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
  };

  struct PropertyLimits {
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t defaultValue = 0;
  };

  virtual ~CaptureKit() = default;

  virtual int deviceCount() = 0;
  virtual int formatCount(int device) = 0;
  virtual bool formatInfo(int device, int format, FormatInfo& info) = 0;
  // A stream id, or -1. From then on the kit captures frames on its own.
  virtual std::int32_t openStream(int device, int format) = 0;
  virtual void closeStream(std::int32_t stream) = 0;
  virtual bool setAutoProperty(std::int32_t stream, Property property, bool automatic) = 0;
  virtual bool propertyLimits(std::int32_t stream, Property property, PropertyLimits& limits) = 0;
  virtual bool setProperty(std::int32_t stream, Property property, std::int32_t value) = 0;
  // Copies the newest frame as packed 8-bit RGB rows of width * 3 bytes.
  // Fails for an unknown stream or when the buffer is not exactly one frame.
  virtual bool captureFrame(std::int32_t stream, std::uint8_t* buffer, std::size_t bytes) = 0;
  virtual std::uint32_t streamFrameCount(std::int32_t stream) = 0;
};

// The kit over the Linux video devices (/dev/video*), uncompressed formats only.
std::unique_ptr<CaptureKit> CreateSystemCaptureKit();

}  // namespace KYRSDK
