/*
 * Drives USBCameraDevice through FakeCaptureKit, a scripted capture kit whose devices are lists of
 * formats. The kit writes what the device asks of it into a FakeKitLog owned by the test: opened
 * streams, automatic flags, manual values and closes. The test can therefore read the log after
 * the kit has been moved into the device. The tests cover choosing the format that matches the
 * calibration camera's size, refusing bad indices, automatic versus manual settings, independent
 * frame copies and failure when no first frame arrives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "KYRSDK/Tools/Capture/USBCameraDevice.h"

using namespace KYRSDK;

namespace {

// A capture kit with scripted devices; it records what the device asks of it.
struct FakeKitLog {
  std::vector<std::pair<int, int>> openedStreams;  // device, format
  std::map<CaptureKit::Property, bool> automatic;
  std::map<CaptureKit::Property, std::int32_t> values;
  int closedStreams = 0;
};

class FakeCaptureKit : public CaptureKit {
 public:
  // The log is held by reference, so it must outlive the kit, which the device owns.
  FakeCaptureKit(std::vector<std::vector<FormatInfo>> devices, FakeKitLog& log) : mDevices(std::move(devices)), mLog(log) {}

  // Properties whose limits can be read. A test removes Focus to model a camera without that
  // control.
  std::set<Property> mControls{Exposure, Focus, Gain};
  bool mDeliversFrames = true;

  int deviceCount() override { return int(mDevices.size()); }
  // at() throws for an index outside the list, so a device that queried an out-of-range index
  // would make a test fail instead of returning false.
  int formatCount(int device) override { return int(mDevices.at(device).size()); }
  bool formatInfo(int device, int format, FormatInfo& info) override {
    info = mDevices.at(device).at(format);
    return true;
  }
  // Every stream gets handle 7. The opened format is kept so that captureFrame can check the
  // buffer size.
  std::int32_t openStream(int device, int format) override {
    mLog.openedStreams.emplace_back(device, format);
    mFormat = mDevices.at(device).at(format);
    return 7;
  }
  void closeStream(std::int32_t) override { ++mLog.closedStreams; }
  bool setAutoProperty(std::int32_t, Property property, bool on) override {
    mLog.automatic[property] = on;
    return true;
  }
  bool propertyLimits(std::int32_t, Property property, PropertyLimits& limits) override {
    limits = {-100, 100, 0};
    // Answering false for properties outside mControls is how the device learns that a control is
    // missing.
    return mControls.count(property) > 0;
  }
  bool setProperty(std::int32_t, Property property, std::int32_t value) override {
    mLog.values[property] = value;
    return true;
  }
  bool captureFrame(std::int32_t stream, std::uint8_t* buffer, std::size_t bytes) override {
    // Only stream 7 with a buffer of exactly width * height * 3 bytes at the opened format
    // succeeds. Frame n is filled with the value n, starting at 1.
    if (stream != 7 || bytes != std::size_t(mFormat.width) * mFormat.height * 3 || !mDeliversFrames) return false;
    std::fill(buffer, buffer + bytes, std::uint8_t(++mFrames));
    return true;
  }
  // Runs one ahead of the frames delivered, so a frame is reported as waiting before the first
  // capture.
  std::uint32_t streamFrameCount(std::int32_t) override { return mDeliversFrames ? mFrames + 1 : 0; }

 private:
  std::vector<std::vector<FormatInfo>> mDevices;
  FakeKitLog& mLog;
  FormatInfo mFormat;
  std::uint32_t mFrames = 0;
};

std::shared_ptr<KYRVision::Camera> Vga() { return std::make_shared<KYRVision::Camera>(640, 480, 500, 500, 320, 240); }

using Devices = std::vector<std::vector<CaptureKit::FormatInfo>>;
// The HD format comes first, so opening the VGA one shows the choice goes by size and not by
// position.
const std::vector<CaptureKit::FormatInfo> kHdThenVga = {{1280, 720}, {640, 480}};

}  // namespace

TEST(USBCameraDevice, OpensTheFormatOfTheCalibrationSize) {
  FakeKitLog log;
  USBCameraDevice device(std::make_unique<FakeCaptureKit>(Devices{kHdThenVga}, log), 0, Vga());
  ASSERT_TRUE(device.open({}));
  ASSERT_EQ(log.openedStreams.size(), 1u);
  // Device 0, format 1: the 640x480 entry.
  EXPECT_EQ(log.openedStreams[0], std::make_pair(0, 1));
  EXPECT_EQ(device.width(), 640);
  EXPECT_EQ(device.height(), 480);
}

TEST(USBCameraDevice, RefusesWhenNoFormatHasTheCalibrationSize) {
  FakeKitLog log;
  USBCameraDevice device(std::make_unique<FakeCaptureKit>(Devices{{{1280, 720}}}, log), 0,
                         Vga());
  EXPECT_FALSE(device.open({}));
  EXPECT_TRUE(log.openedStreams.empty());
}

TEST(USBCameraDevice, RefusesDeviceIndicesOutsideTheList) {
  for (int index : {-1, 1}) {
    FakeKitLog log;
    USBCameraDevice device(std::make_unique<FakeCaptureKit>(Devices{kHdThenVga}, log), index, Vga());
    EXPECT_FALSE(device.open({})) << index;
  }
}

TEST(USBCameraDevice, AutomaticSettingsSetNoManualValue) {
  FakeKitLog log;
  USBCameraDevice device(std::make_unique<FakeCaptureKit>(Devices{kHdThenVga}, log), 0, Vga());
  ASSERT_TRUE(device.open({true, 30, -7, 0}));
  EXPECT_TRUE(log.values.empty());
  // Each control must have been switched to automatic explicitly, because operator[] would give
  // false for an entry never set.
  for (auto property : {CaptureKit::Exposure, CaptureKit::Focus, CaptureKit::Gain}) EXPECT_TRUE(log.automatic[property]);
}

TEST(USBCameraDevice, ManualSettingsLeaveMissingControlsAlone) {
  FakeKitLog log;
  auto kit = std::make_unique<FakeCaptureKit>(Devices{kHdThenVga}, log);
  kit->mControls = {CaptureKit::Exposure, CaptureKit::Gain};
  USBCameraDevice device(std::move(kit), 0, Vga());
  // In manual mode exposure receives -7 and gain 4, as the assertions below read.
  ASSERT_TRUE(device.open({false, 30, -7, 4}));
  EXPECT_EQ(log.values.at(CaptureKit::Exposure), -7);
  EXPECT_EQ(log.values.at(CaptureKit::Gain), 4);
  EXPECT_EQ(log.values.count(CaptureKit::Focus), 0u);
  // operator[] yields false for an entry never set, so this only shows that no control was
  // switched to automatic.
  for (auto property : {CaptureKit::Exposure, CaptureKit::Focus, CaptureKit::Gain}) EXPECT_FALSE(log.automatic[property]);
}

TEST(USBCameraDevice, SuccessiveGrabsAreIndependentCopies) {
  FakeKitLog log;
  USBCameraDevice device(std::make_unique<FakeCaptureKit>(Devices{kHdThenVga}, log), 0, Vga());
  ASSERT_TRUE(device.open({}));
  const CapturedFrame first = device.grabFrame();
  const CapturedFrame second = device.grabFrame();
  ASSERT_FALSE(first.mImage.empty());
  // Distinct buffers holding the fake's fill values 1 and 2 show that each grab copies its own
  // frame.
  EXPECT_NE(first.mImage.mData, second.mImage.mData);
  EXPECT_EQ(first.mImage.at(10, 10)[0], 1);
  EXPECT_EQ(second.mImage.at(10, 10)[0], 2);
  EXPECT_EQ(first.mImage.width(), 640);
}

TEST(USBCameraDevice, FailsWhenNoFirstFrameArrives) {
  FakeKitLog log;
  auto kit = std::make_unique<FakeCaptureKit>(Devices{kHdThenVga}, log);
  kit->mDeliversFrames = false;
  USBCameraDevice device(std::move(kit), 0, Vga());
  // A short timeout keeps the wait for the first frame brief.
  device.setFirstFrameTimeout(std::chrono::milliseconds(20));
  EXPECT_FALSE(device.open({}));
  // The stream opened for the wait is closed once the first frame fails to come, and the device
  // then yields only empty frames.
  EXPECT_EQ(log.closedStreams, 1);
  EXPECT_TRUE(device.grabFrame().mImage.empty());
}

TEST(USBCameraDevice, WithoutCameraAMissingCalibrationFileFails) {
  FakeKitLog log;
  // With no camera given, the calibration file is needed. A missing file fails open before any
  // stream is opened.
  USBCameraDevice device(std::make_unique<FakeCaptureKit>(Devices{kHdThenVga}, log), 0, nullptr,
                         "/nonexistent/calibration.json");
  EXPECT_FALSE(device.open({}));
  EXPECT_TRUE(log.openedStreams.empty());
}
