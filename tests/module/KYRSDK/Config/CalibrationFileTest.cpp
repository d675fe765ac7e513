/*
 * Tests the calibration JSON reader and writer. A table of JSON texts is each loaded into a camera
 * preset to kBefore, and the test checks both the result and the camera afterwards, so a refused
 * file must leave every field untouched. Further tests check that the schema keeps its values when
 * a load is refused, that the writer's text matches the recorder layout exactly, that values
 * survive a write and read bit for bit, and that a write which cannot finish returns false and
 * leaves no file.
 */
#include "KYRSDK/Config/CalibrationFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "support/TestSupport.h"

using KYRSDK::loadCameraCalibration;
using KYRSDK::writeCalibrationFile;
using KYRVision::Camera;
using KYRVision::RadTanModel;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Every value is compared exactly, including derived ones: inverse focal length, intrinsic matrix
// and inverse radial coefficients. A load must therefore rebuild them just as the constructor
// does.
void ExpectSameCamera(const Camera& a, const Camera& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  EXPECT_EQ(a.focalLength(), b.focalLength());
  EXPECT_EQ(a.inverseFocalLength(), b.inverseFocalLength());
  EXPECT_EQ(a.principalPoint(), b.principalPoint());
  EXPECT_EQ(a.intrinsicMatrix(), b.intrinsicMatrix());
  const RadTanModel &da = a.distortion(), &db = b.distortion();
  EXPECT_EQ(da.mK1, db.mK1);
  EXPECT_EQ(da.mK2, db.mK2);
  EXPECT_EQ(da.mP1, db.mP1);
  EXPECT_EQ(da.mP2, db.mP2);
  EXPECT_EQ(da.mK3, db.mK3);
  EXPECT_EQ(a.inverseRadialCoefficients(), b.inverseRadialCoefficients());
}

// Every value is nonzero and distinct, so a refused load that changed any single field would show.
const Camera kBefore(320, 240, 300, 301, 160, 120, RadTanModel(0.1, 0.2, 0.3, 0.4, 0.5));

}  // namespace

TEST(CalibrationFile, ReadsFilesByKeyTextAndRefusesBadOnes) {
  const char* kIntrinsic = R"({"Intrinsic": {"Resolution": [640, 480], "FocalLength": [600, 610],
                               "PrincipalPoint": [320, 240], "Distortion": [0.1, -0.2, 0.001, 0.002, 0.03]}})";
  const Camera expected(640, 480, 600, 610, 320, 240, RadTanModel(0.1, -0.2, 0.001, 0.002, 0.03));
  // For each case, loads is the expected return value, and camera is the expected state
  // afterwards: kBefore for every refusal.
  const struct {
    const char* what;
    std::string json;
    bool loads;
    Camera camera;  // the camera after the call
  } cases[] = {
      {"nested under Intrinsic", kIntrinsic, true, expected},
      {"at top level",
       R"({"Resolution": [640, 480], "FocalLength": [600, 610], "PrincipalPoint": [320, 240],
           "Distortion": [0.1, -0.2, 0.001, 0.002, 0.03]})",
       true, expected},
      {"without distortion", R"({"Resolution": [640, 480], "FocalLength": [600, 610], "PrincipalPoint": [320, 240]})",
       true, Camera(640, 480, 600, 610, 320, 240)},
      {"fractional size truncated",
       R"({"Resolution": [640.9, 480.9], "FocalLength": [600, 610], "PrincipalPoint": [320, 240]})", true,
       Camera(640, 480, 600, 610, 320, 240)},
      {"longer arrays use their leading numbers",
       R"({"Resolution": [640, 480, 3], "FocalLength": [600, 610, 1], "PrincipalPoint": [320, 240]})", true,
       Camera(640, 480, 600, 610, 320, 240)},
      {"empty object gives zeros", "{}", true, Camera(0, 0, 0, 0, 0, 0)},
      {"second Resolution elsewhere", std::string(R"({"a": {"Resolution": [1, 1]}, "b": )") + kIntrinsic + "}", false,
       kBefore},
      {"short Resolution", R"({"Resolution": [640], "FocalLength": [600, 610], "PrincipalPoint": [320, 240]})", false,
       kBefore},
      {"short FocalLength", R"({"Resolution": [640, 480], "FocalLength": [600]})", false, kBefore},
      {"empty PrincipalPoint", R"({"PrincipalPoint": []})", false, kBefore},
      {"four coefficients", R"({"Distortion": [0, 0, 0, 0]})", false, kBefore},
      {"string for an array", R"({"Resolution": "640 480"})", false, kBefore},
      {"string in an array", R"({"FocalLength": [600, "610"]})", false, kBefore},
      {"size beyond int32", R"({"Resolution": [6e9, 480]})", false, kBefore},
      {"syntax error", R"({"Resolution": [640, 480})", false, kBefore},
      {"empty file", "", false, kBefore},
  };
  KYRTest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("calibration.json");
    // Each case overwrites the same file, so no text from a longer earlier case is left behind.
    std::ofstream(path, std::ios::trunc) << c.json;
    Camera camera = kBefore;
    EXPECT_EQ(loadCameraCalibration(path, camera), c.loads);
    ExpectSameCamera(camera, c.camera);
  }
  Camera camera = kBefore;
  // A missing file and a path that names a folder are both refused, and the camera stays kBefore.
  EXPECT_FALSE(loadCameraCalibration(dir.file("missing.json"), camera));
  EXPECT_FALSE(loadCameraCalibration(dir.path(), camera));
  ExpectSameCamera(camera, kBefore);
}

TEST(CalibrationFile, SchemaLoadChangesNothingWhenRefused) {
  KYRTest::TempDir dir;
  std::ofstream(dir.file("short.json")) << R"({"FocalLength": [500, 500], "Distortion": [1]})";
  KYRSDK::CalibrationFileSchema schema;
  schema.mFocalLength.mValue = {1, 2};
  // The one-element Distortion refuses the whole load, so the valid FocalLength in the same file
  // is not applied either: it stays {1, 2}, and Distortion keeps its five zeros.
  EXPECT_FALSE(schema.load(dir.file("short.json")));
  EXPECT_EQ(schema.mFocalLength.mValue, (std::vector<double>{1, 2}));
  EXPECT_EQ(schema.mDistortion.mValue, std::vector<double>(5, 0.0));
}

TEST(CalibrationFile, WritesTheRecorderLayout) {
  KYRTest::TempDir dir;
  ASSERT_TRUE(writeCalibrationFile(Camera(640, 480, 600, 600, 320, 240), dir.path(), "calibration.json"));
  // The expected text has two-space indents, a space on both sides of each colon and no trailing
  // newline.
  EXPECT_EQ(ReadAll(dir.file("calibration.json")),
            "{\n"
            "  \"Intrinsic\": {\n"
            "    \"Resolution\" : [ 640, 480 ],\n"
            "    \"FocalLength\" : [ 600, 600 ],\n"
            "    \"PrincipalPoint\" : [ 320, 240 ],\n"
            "    \"Distortion\" : [ 0, 0, 0, 0, 0 ]\n"
            "  }\n"
            "}");
}

// Values that six decimals would change must come back bit for bit.
TEST(CalibrationFile, WriteThenReadIsExact) {
  KYRTest::TempDir dir;
  const Camera cameras[] = {
      Camera(640, 480, 600, 600, 320, 240),
      Camera(1280, 720, 1000.0 / 3.0, 987.654321098765, 639.5000000001, 359.25,
             RadTanModel(-0.28340811, 0.07395907, 0.00019359, 1.76187114e-05, -1e-12)),
      Camera(7, 5, 1e-7, 123456789.123, -3.5, 2.0 / 7.0, RadTanModel(1.0 / 3.0, -5e-300, 0.1, 0.2, 0.3)),
  };
  for (const Camera& original : cameras) {
    // A folder given with a trailing slash must give the same result as one without.
    ASSERT_TRUE(writeCalibrationFile(original, dir.path() + "/", "c.json"));
    Camera back;
    ASSERT_TRUE(loadCameraCalibration(dir.file("c.json"), back));
    ExpectSameCamera(back, original);
  }
}

TEST(CalibrationFile, WriterReportsFailures) {
  KYRTest::TempDir dir;
  const Camera camera(640, 480, 600, 600, 320, 240);
  // A missing folder makes the write fail, and the writer does not create it.
  EXPECT_FALSE(writeCalibrationFile(camera, dir.file("missing"), "calibration.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  Camera bad = camera;
  bad.setDistortion(RadTanModel(std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0));
  // A NaN coefficient is refused before any file appears.
  EXPECT_FALSE(writeCalibrationFile(bad, dir.path(), "nan.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nan.json")));
  // A rooted file name replaces the folder.
  EXPECT_TRUE(writeCalibrationFile(camera, dir.file("missing"), dir.file("rooted.json")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("rooted.json")));
  if (std::filesystem::exists("/dev/full")) {
    // /dev/full accepts the open but fails every write, so this exercises the error path after the
    // file is open. The check is skipped where that device does not exist.
    EXPECT_FALSE(writeCalibrationFile(camera, "/dev", "full"));  // the open works, the write fails
  }
}
