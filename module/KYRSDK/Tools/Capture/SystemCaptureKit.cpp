/*
 * Implements CaptureKit over Video4Linux2. The constructor probes the video nodes once and keeps
 * each capture node with the YUYV and RGB24 sizes it offers, so device and format indices refer to
 * that filtered list. openStream sets the chosen format, maps driver buffers and starts a Stream
 * thread. That thread dequeues frames, converts them to packed RGB and swaps the result into the
 * newest-frame buffer under a mutex. captureFrame copies that buffer out under the same mutex, and
 * the frame counter tells callers when a first frame exists. The property calls map Exposure,
 * Focus and Gain onto an automatic control and a value control of the stream's descriptor.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KYRSDK/Tools/Capture/CaptureKit.h"
#include "KYRSDK/Tools/Capture/PixelFormat.h"

namespace KYRSDK {
namespace {

// Repeats the ioctl while a signal interrupts it (EINTR), so callers see only a real outcome: 0,
// or -1 with errno from the last attempt.
int Ioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ioctl(fd, request, arg);
  } while (result == -1 && errno == EINTR);
  return result;
}

// Owns a descriptor for one scope, so every early continue in EnumerateDevices closes the probed
// node through this destructor; copying is deleted so no descriptor is closed twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : mFd(fd) {}
  ~FileDescriptor() {
    if (mFd >= 0) close(mFd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return mFd; }

 private:
  int mFd;
};

struct VideoFormat {
  std::int32_t width;
  std::int32_t height;
  std::uint32_t pixelFormat;
};

struct VideoDevice {
  std::string path;
  std::vector<VideoFormat> formats;
};

// Only these two layouts have a row converter in Stream::convert; compressed and other formats are
// never listed.
bool IsSupportedPixelFormat(std::uint32_t format) { return format == V4L2_PIX_FMT_YUYV || format == V4L2_PIX_FMT_RGB24; }

// Lists each (width, height, pixel format) the node offers in a supported format, in driver order.
// Discrete sizes are taken as they are. For a range, each common size inside the bounds is taken:
// for example, 320..1280 by 240..720 yields 640x360, 640x480 and 1280x720.
std::vector<VideoFormat> ListFormats(int fd) {
  // Sizes offered as ranges are narrowed to the common camera sizes they contain.
  static const VideoFormat kCommonSizes[] = {{640, 360, 0}, {640, 480, 0}, {1280, 720, 0}, {1280, 960, 0}, {1920, 1080, 0}};
  std::vector<VideoFormat> formats;
  v4l2_fmtdesc description{};
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The enumeration ends at the first index the driver refuses.
  for (description.index = 0; Ioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
    if (!IsSupportedPixelFormat(description.pixelformat)) continue;
    v4l2_frmsizeenum size{};
    size.pixel_format = description.pixelformat;
    for (size.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        formats.push_back({std::int32_t(size.discrete.width), std::int32_t(size.discrete.height), description.pixelformat});
        continue;
      }
      for (const auto& common : kCommonSizes)
        if (std::uint32_t(common.width) >= size.stepwise.min_width && std::uint32_t(common.width) <= size.stepwise.max_width &&
            std::uint32_t(common.height) >= size.stepwise.min_height && std::uint32_t(common.height) <= size.stepwise.max_height)
          formats.push_back({common.width, common.height, description.pixelformat});
      // A stepwise or continuous size is reported once at index 0 and covers the whole range, so
      // enumeration of this format stops here.
      break;
    }
  }
  return formats;
}

// Probes node numbers 0 to 63. A number with no node is skipped, and so is a node failing the
// capability query, one lacking capture or streaming support, or one with no supported format.
// Device indices therefore count only the kept nodes and need not match the node number.
std::vector<VideoDevice> EnumerateDevices() {
  std::vector<VideoDevice> devices;
  for (int i = 0; i < 64; ++i) {
    const std::string path = "/dev/video" + std::to_string(i);
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    v4l2_capability capability{};
    if (Ioctl(fd.get(), VIDIOC_QUERYCAP, &capability) != 0) continue;
    // When the driver sets V4L2_CAP_DEVICE_CAPS, device_caps describes this node alone, while
    // capabilities covers the whole physical device, which may include nodes that cannot capture.
    const std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    VideoDevice device{path, ListFormats(fd.get())};
    if (!device.formats.empty()) devices.push_back(std::move(device));
  }
  return devices;
}

// One open stream: memory-mapped buffers and a thread that keeps the newest frame as RGB.
class Stream {
 public:
  ~Stream() { stop(); }

  // Opens a descriptor of its own, since the probe's was closed, then asks for the format, maps
  // buffers, starts streaming and only then the thread. A false return leaves partial state that
  // stop(), run by the destructor, undoes.
  bool start(const std::string& path, const VideoFormat& format) {
    mFd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (mFd < 0) return false;
    v4l2_format request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.fmt.pix.width = std::uint32_t(format.width);
    request.fmt.pix.height = std::uint32_t(format.height);
    request.fmt.pix.pixelformat = format.pixelFormat;
    request.fmt.pix.field = V4L2_FIELD_NONE;
    if (Ioctl(mFd, VIDIOC_S_FMT, &request) != 0) return false;
    // The driver may adjust the request; anything but the asked format is refused.
    if (request.fmt.pix.width != std::uint32_t(format.width) || request.fmt.pix.height != std::uint32_t(format.height) ||
        request.fmt.pix.pixelformat != format.pixelFormat)
      return false;
    mFormat = format;
    const std::uint32_t bytesPerPixel = format.pixelFormat == V4L2_PIX_FMT_YUYV ? 2 : 3;
    // Rows may be padded by the driver, so the stride is the larger of bytesperline and the packed
    // row; for example, 640 YUYV pixels need at least 1280 bytes per row.
    mBytesPerLine = std::max(request.fmt.pix.bytesperline, std::uint32_t(format.width) * bytesPerPixel);
    if (!mapBuffers()) return false;
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(mFd, VIDIOC_STREAMON, &type) != 0) return false;
    mStreaming = true;
    // Sized for RGB output, width * height * 3 (921600 bytes at 640x480); copyLatest accepts only
    // a buffer of exactly this size.
    mLatest.assign(std::size_t(format.width) * format.height * 3, 0);
    mRunning = true;
    // mRunning is set before the thread starts, so the loop does not see false and exit at once.
    mThread = std::thread([this] { captureLoop(); });
    return true;
  }

  // The thread is joined before streaming stops and buffers are unmapped, so the loop never
  // dequeues into unmapped memory or a closed descriptor. Each later step checks its own state, so
  // this also undoes a start that failed part way, and a second call does nothing.
  void stop() {
    mRunning = false;
    if (mThread.joinable()) mThread.join();
    if (mStreaming) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Ioctl(mFd, VIDIOC_STREAMOFF, &type);
      mStreaming = false;
    }
    for (auto& buffer : mBuffers) munmap(buffer.start, buffer.length);
    mBuffers.clear();
    if (mFd >= 0) close(mFd);
    mFd = -1;
  }

  // Fails before the first frame, after the capture loop ended on an error, and when the caller's
  // size differs from width * height * 3.
  bool copyLatest(std::uint8_t* out, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFailed.load() || bytes != mLatest.size() || mFrameCount.load() == 0) return false;
    std::memcpy(out, mLatest.data(), bytes);
    return true;
  }

  std::uint32_t frameCount() const { return mFrameCount.load(); }
  int fd() const { return mFd; }

 private:
  struct MappedBuffer {
    void* start;
    std::size_t length;
  };

  // Asks for four buffers; the driver may grant another count, and zero counts as failure. Each
  // buffer is mapped into this process and queued, so the driver can fill it once streaming
  // starts.
  bool mapBuffers() {
    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(mFd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) return false;
    for (std::uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (Ioctl(mFd, VIDIOC_QUERYBUF, &buffer) != 0) return false;
      void* start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, buffer.m.offset);
      if (start == MAP_FAILED) return false;
      mBuffers.push_back({start, buffer.length});
      if (Ioctl(mFd, VIDIOC_QBUF, &buffer) != 0) return false;
    }
    return true;
  }

  void captureLoop() {
    // Converts into this local buffer outside the lock and swaps it with mLatest under the lock,
    // so a reader waits only for the swap. After a swap it holds the previous frame's storage,
    // which the next conversion overwrites.
    std::vector<std::uint8_t> rgb(std::size_t(mFormat.width) * mFormat.height * 3);
    while (mRunning) {
      // poll, not select: select cannot watch descriptors numbered FD_SETSIZE or more.
      pollfd descriptor{mFd, POLLIN, 0};
      // The 100 ms timeout bounds how long stop() waits for the join after clearing mRunning.
      const int ready = poll(&descriptor, 1, 100);
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      // An unplugged camera reports an error at once on every call; the
      // stream has ended, and looping on it would only burn a core.
      if (ready < 0 || (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      // The descriptor is non-blocking, so EAGAIN means the poll woke with no filled buffer ready.
      if (Ioctl(mFd, VIDIOC_DQBUF, &buffer) != 0) {
        if (errno == EAGAIN || errno == EIO) continue;  // no frame yet, or a passing signal loss
        break;
      }
      // A frame with an out-of-range index or too few bytes is not published, but its buffer is
      // queued again below either way, so the driver keeps every buffer in use.
      if (buffer.index < mBuffers.size() && convert(mBuffers[buffer.index], buffer.bytesused, rgb)) {
        std::lock_guard<std::mutex> lock(mMutex);
        mLatest.swap(rgb);
        mFrameCount.fetch_add(1);
      }
      Ioctl(mFd, VIDIOC_QBUF, &buffer);
    }
    // Ended by an error rather than by stop(): captures fail from now on
    // instead of handing out the last frame for ever.
    if (mRunning) mFailed = true;
  }

  // Reads rows at the stride and writes them packed, dropping driver padding: YUYV rows go through
  // the BT.601 converter and RGB24 rows are copied as is. needed is stride * height, for example
  // 1280 * 480 = 614400 bytes for 640x480 YUYV.
  bool convert(const MappedBuffer& buffer, std::size_t bytesUsed, std::vector<std::uint8_t>& rgb) const {
    const std::size_t needed = std::size_t(mBytesPerLine) * mFormat.height;
    if (bytesUsed < needed || buffer.length < needed) return false;  // a short frame is dropped
    const auto* source = static_cast<const std::uint8_t*>(buffer.start);
    const std::size_t rgbRow = std::size_t(mFormat.width) * 3;
    for (int y = 0; y < mFormat.height; ++y) {
      const std::uint8_t* row = source + std::size_t(y) * mBytesPerLine;
      if (mFormat.pixelFormat == V4L2_PIX_FMT_YUYV)
        ConvertYuyvRowToRgb(row, rgb.data() + y * rgbRow, mFormat.width);
      else
        std::memcpy(rgb.data() + y * rgbRow, row, rgbRow);
    }
    return true;
  }

  int mFd = -1;
  VideoFormat mFormat{};
  std::uint32_t mBytesPerLine = 0;
  std::vector<MappedBuffer> mBuffers;
  bool mStreaming = false;
  std::atomic<bool> mRunning{false};
  std::thread mThread;
  std::mutex mMutex;
  std::vector<std::uint8_t> mLatest;
  std::atomic<std::uint32_t> mFrameCount{0};
  std::atomic<bool> mFailed{false};
};

// The pair of V4L2 controls behind one kit property: the switch between automatic and manual, and
// the manual value.
struct ControlIds {
  std::uint32_t automatic;
  std::uint32_t value;
};

// False for any number that is none of the three enumerators.
bool ControlsFor(CaptureKit::Property property, ControlIds& ids) {
  switch (property) {
    case CaptureKit::Exposure: ids = {V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE}; return true;
    case CaptureKit::Focus: ids = {V4L2_CID_FOCUS_AUTO, V4L2_CID_FOCUS_ABSOLUTE}; return true;
    case CaptureKit::Gain: ids = {V4L2_CID_AUTOGAIN, V4L2_CID_GAIN}; return true;
  }
  return false;
}

bool SetControl(int fd, std::uint32_t id, std::int32_t value) {
  v4l2_control control{id, value};
  return Ioctl(fd, VIDIOC_S_CTRL, &control) == 0;
}

class SystemCaptureKit : public CaptureKit {
 public:
  // Devices and formats are listed once here; a camera plugged in later is not seen by this kit.
  SystemCaptureKit() : mDevices(EnumerateDevices()) {}
  // Destroying each Stream stops its thread and streaming, unmaps its buffers and closes its
  // descriptor.
  ~SystemCaptureKit() override { mStreams.clear(); }

  int deviceCount() override { return int(mDevices.size()); }

  int formatCount(int device) override { return validDevice(device) ? int(mDevices[device].formats.size()) : 0; }

  bool formatInfo(int device, int format, FormatInfo& info) override {
    if (!validFormat(device, format)) return false;
    const VideoFormat& f = mDevices[device].formats[format];
    info = {f.width, f.height};
    return true;
  }

  // Ids count up from 0 and are not reused, so an id kept after closeStream finds no stream and
  // every later call on it fails.
  std::int32_t openStream(int device, int format) override {
    if (!validFormat(device, format)) return -1;
    auto stream = std::make_unique<Stream>();
    if (!stream->start(mDevices[device].path, mDevices[device].formats[format])) return -1;
    const std::int32_t id = mNextStreamId++;
    mStreams[id] = std::move(stream);
    return id;
  }

  void closeStream(std::int32_t stream) override { mStreams.erase(stream); }

  bool setAutoProperty(std::int32_t stream, Property property, bool automatic) override {
    Stream* s = find(stream);
    ControlIds ids{};
    if (!s || !ControlsFor(property, ids)) return false;
    // Automatic exposure is a menu control, not a boolean: manual is V4L2_EXPOSURE_MANUAL, because
    // 0 would select full automatic. Switching automatic on falls back to full automatic only when
    // the device refuses aperture priority.
    if (property == Exposure) {
      if (!automatic) return SetControl(s->fd(), ids.automatic, V4L2_EXPOSURE_MANUAL);
      // Most USB cameras offer aperture priority rather than full automatic exposure.
      return SetControl(s->fd(), ids.automatic, V4L2_EXPOSURE_APERTURE_PRIORITY) ||
             SetControl(s->fd(), ids.automatic, V4L2_EXPOSURE_AUTO);
    }
    // Focus and gain use boolean controls: 1 for automatic, 0 for manual.
    return SetControl(s->fd(), ids.automatic, automatic ? 1 : 0);
  }

  bool propertyLimits(std::int32_t stream, Property property, PropertyLimits& limits) override {
    Stream* s = find(stream);
    ControlIds ids{};
    if (!s || !ControlsFor(property, ids)) return false;
    v4l2_queryctrl query{};
    query.id = ids.value;
    // A disabled control counts as absent.
    if (Ioctl(s->fd(), VIDIOC_QUERYCTRL, &query) != 0 || (query.flags & V4L2_CTRL_FLAG_DISABLED)) return false;
    limits = {query.minimum, query.maximum, query.default_value};
    return true;
  }

  bool setProperty(std::int32_t stream, Property property, std::int32_t value) override {
    Stream* s = find(stream);
    ControlIds ids{};
    PropertyLimits limits;
    // The limits are read on every call, so the value is clamped to what the device reports now,
    // and a property whose limits cannot be read is never set.
    if (!s || !ControlsFor(property, ids) || !propertyLimits(stream, property, limits)) return false;
    // Exposure values of zero and below are powers of two in seconds; the
    // device counts in units of 100 microseconds.
    if (property == Exposure && value <= 0) value = std::int32_t(std::lround(std::ldexp(10000.0, value)));
    // For example, exposure -3 becomes 10000 * 2^-3 = 1250 units, that is 0.125 s, and 0 becomes
    // 10000, that is 1 s. A positive value is taken as device units; either way the result is
    // clamped to the control's range.
    return SetControl(s->fd(), ids.value, std::clamp(value, limits.min, limits.max));
  }

  bool captureFrame(std::int32_t stream, std::uint8_t* buffer, std::size_t bytes) override {
    Stream* s = find(stream);
    // A null buffer fails before any copy.
    return s && buffer && s->copyLatest(buffer, bytes);
  }

  std::uint32_t streamFrameCount(std::int32_t stream) override {
    Stream* s = find(stream);
    return s ? s->frameCount() : 0;
  }

 private:
  bool validDevice(int device) const { return device >= 0 && device < int(mDevices.size()); }
  bool validFormat(int device, int format) const {
    return validDevice(device) && format >= 0 && format < int(mDevices[device].formats.size());
  }
  // Null for an id never issued or already closed.
  Stream* find(std::int32_t stream) {
    auto it = mStreams.find(stream);
    return it == mStreams.end() ? nullptr : it->second.get();
  }

  std::vector<VideoDevice> mDevices;
  std::map<std::int32_t, std::unique_ptr<Stream>> mStreams;
  std::int32_t mNextStreamId = 0;
};

}  // namespace

// Device probing runs inside this constructor.
std::unique_ptr<CaptureKit> CreateSystemCaptureKit() { return std::make_unique<SystemCaptureKit>(); }

}  // namespace KYRSDK
