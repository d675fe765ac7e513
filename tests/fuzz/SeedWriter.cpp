// Writes the seed corpus of every fuzz entry point with the project's own
// writers: <corpus root>/<entry name>/<seed>.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "KYRSDK/Config/CalibrationFile.h"
#include "KYRSDK/ObjectTracker/Target/MapTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRSDK/Tools/Recorder.h"
#include "KYRVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/IO/ImageRecord.h"
#include "KYRVision/Model/EdgeFiles.h"
#include "KYRVision/Model/EdgeSampling.h"
#include "fuzz/FuzzModelReaders.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"
#include "QRCode/QRCodeFixtures.h"
#include "module/KYRSDK/SLAM/Common/MapFixtures.h"
#include "module/KYRVision/Model/MeshFixtures.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using KYRFuzz::Bytes;
using namespace KYRVision;

// Each Corpus is one folder, <root>/<entry>, and the constructor creates it along with any missing
// parents. add writes the given bytes as a seed file named name. addFile copies an existing file's
// bytes under a new name, so writers can use scratch paths while the corpus keeps stable seed
// names.
class Corpus {
 public:
  Corpus(const std::string& root, const std::string& entry) : mFolder(root + "/" + entry) {
    fs::create_directories(mFolder);
  }
  void add(const std::string& name, const Bytes& bytes) { KYRTest::WriteBytes(mFolder + "/" + name, bytes); }
  void addFile(const std::string& name, const std::string& path) { add(name, KYRTest::ReadBytes(path)); }

 private:
  std::string mFolder;
};

// A writer whose output does not read back would seed every run from a broken start.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz seeds: %s\n", what);
  // std::exit does not destroy automatic objects, so on this path main's scratch TempDir is left
  // as it is, and every seed written so far stays in the corpus.
  std::exit(1);
}

// Writes two calibration seeds. One camera has all five distortion coefficients nonzero and one
// uses the default model, so both shapes of the Distortion array reach the property_json entry.
void WritePropertySeeds(const std::string& root, const KYRTest::TempDir& scratch) {
  Corpus corpus(root, "property_json");
  const Camera cameras[] = {Camera(640, 480, 525.5, 524.25, 319.5, 239.75, RadTanModel(0.1, -0.2, 0.001, 0.002, 0.05)),
                            Camera(1280, 720, 1000, 1000, 640, 360, RadTanModel())};
  for (int i = 0; i < 2; ++i) {
    // Each pass overwrites the same scratch calibration.json, so the copy on the next line must
    // happen before the next iteration writes again.
    KYRSDK::writeCalibrationFile(cameras[i], scratch.path(), "calibration.json");
    corpus.addFile("calibration" + std::to_string(i) + ".json", scratch.file("calibration.json"));
  }
}

// The netpbm entry gets one PGM from the project's writer and one hand-made PPM. The image_file
// entry gets PNG, BMP and JPEG of a 13 x 7 grey image and a 9 x 11 colour image.
void WriteImageSeeds(const std::string& root, const KYRTest::TempDir& scratch) {
  Corpus netpbm(root, "netpbm");
  Corpus images(root, "image_file");
  const ImageGray gray = KYRTest::RandomImage<PixelGray>(13, 7, 1);
  const ImageRGB colour = KYRTest::RandomImage<PixelRGB>(9, 11, 2);
  SavePGM(gray, scratch.file("gray.pgm"));
  netpbm.addFile("gray.pgm", scratch.file("gray.pgm"));
  // No writer makes PPM files; this header is the standard one.
  Bytes ppm{'P', '6', '\n', '2', ' ', '2', '\n', '2', '5', '5', '\n'};
  // The header declares 2 x 2 pixels with a maximum of 255, so there are 2 * 2 * 3 = 12 samples.
  // Their values are 0, 20, …, 220, all within that maximum.
  for (int i = 0; i < 12; ++i) ppm.push_back(std::uint8_t(20 * i));
  netpbm.add("colour.ppm", ppm);
  for (const char* name : {"gray.png", "gray.bmp", "gray.jpg", "colour.png", "colour.bmp", "colour.jpg"}) {
    const std::string path = scratch.file(name);
    // The first letter of the name picks the source image: "gray.*" saves the grey image, and
    // every other name saves the colour one.
    if (name[0] == 'g')
      SaveImage(gray, path);
    else
      SaveImage(colour, path);
    images.addFile(name, path);
  }
}

// Serialises a grey image and a grey view with cereal's portable binary archive, one record seed
// each.
void WriteImageRecordSeeds(const std::string& root) {
  Corpus corpus(root, "image_record");
  const ImageGray images[] = {KYRTest::RandomImage<PixelGray>(4, 3, 3), KYRTest::RandomView<PixelGray>(5, 2, 4)};
  for (int i = 0; i < 2; ++i) {
    std::ostringstream stream;
    {
      cereal::PortableBinaryOutputArchive archive(stream);
      archive(images[i]);
    }
    const std::string bytes = stream.str();
    corpus.add("record" + std::to_string(i), Bytes(bytes.begin(), bytes.end()));
  }
}

// One seed per file of the folder: the file's valid bytes behind its index.
void WriteFolderSeeds(const std::string& root, const std::string& entry, const std::vector<std::string>& files) {
  // The file index becomes the leading byte through std::uint8_t, so it stays exact only up to 255
  // files. The target folders here have four files and two.
  Corpus corpus(root, entry);
  for (std::size_t i = 0; i < files.size(); ++i)
    corpus.add("file" + std::to_string(i), KYRFuzz::ReplacementInput(std::uint8_t(i), KYRTest::ReadBytes(files[i])));
}

void WriteDescriptorDatabaseSeeds(const std::string& root, const KYRTest::TempDir& scratch) {
  Corpus corpus(root, "descriptor_database");
  // The generator has a fixed seed, so every run draws the same 2 × 40 descriptors and writes the
  // same database.
  std::mt19937 rng(5);
  BinarySearchTree tree;
  for (std::uint32_t image = 0; image < 2; ++image) {
    std::vector<BinaryDescriptor> descriptors(40);
    for (auto& descriptor : descriptors)
      for (auto& byte : descriptor.mBytes) byte = std::uint8_t(rng());
    tree.addDescriptors(descriptors, image);
  }
  // The tree is trained with the BalancedBit strategy before it is written, so the seed is a
  // trained tree holding descriptors from image ids 0 and 1.
  tree.train(srrg_hbst::BalancedBit);
  tree.write(scratch.file("tree.db"));
  corpus.addFile("tree.db", scratch.file("tree.db"));
}

// Records three 8 x 6 frames into the scratch folder. Only the data.csv the recorder leaves in its
// data folder becomes the seed.
void WriteSequenceIndexSeeds(const std::string& root, const KYRTest::TempDir& scratch) {
  Corpus corpus(root, "sequence_index");
  KYRSDK::Recorder recorder;
  KYRSDK::RecorderSettings settings;
  settings.mOutputFolder = scratch.path();
  settings.mThreaded = false;
  recorder.setSettings(settings);
  recorder.startRecording(Camera(8, 6, 10, 10, 4, 3, RadTanModel()));
  // The timestamps are 33.5 * i, that is 0, 33.5 and 67.
  for (int i = 0; i < 3; ++i) recorder.addFrame(KYRTest::RandomImage<PixelRGB>(8, 6, i), 33.5 * i);
  recorder.stopRecording();
  corpus.addFile("data.csv", recorder.getDataFolder() + "/data.csv");
}

// A cube as OBJ, its feature edges and the points sampled along them, and one
// triangle as PLY and as STL, each behind the byte that picks its reader.
void WriteModelSeeds(const std::string& root, const KYRTest::TempDir& scratch) {
  using KYRFuzz::ModelReader;
  Corpus corpus(root, "model_files");
  // The seed name is "seed" plus the reader's extension, so each reader gets one seed, and a
  // second add for the same reader would overwrite the first.
  const auto add = [&](ModelReader reader, const Bytes& file) {
    corpus.add(std::string("seed") + KYRFuzz::ModelFileExtension(reader),
               KYRFuzz::ReplacementInput(std::uint8_t(reader), file));
  };
  const auto addText = [&](ModelReader reader, const std::string& text) { add(reader, Bytes(text.begin(), text.end())); };

  const std::string cubeText = KYRTest::CubeObjText(Eigen::Vector3f::Zero(), 1.0f);
  KYRTest::WriteText(scratch.file("cube.obj"), cubeText);
  // The cube is read back from the written OBJ, so its feature edges come from the same loader the
  // model code uses. The edges are then taken at a 30-degree threshold; a cube's faces meet at 90
  // degrees, so twelve edges are expected.
  const MeshModel cube(scratch.file("cube.obj"), "", 1.0f);
  const std::vector<MeshEdge> edges = MeshModel::extractFeatureEdges(cube, 30.0f);
  Require(cube.mLoaded && edges.size() == 12, "the cube has not its twelve feature edges");
  Require(SaveEdgeFile(scratch.file("cube.edges"), edges), "edge file not written");
  Require(SavePointFile(scratch.file("cube.points"), SampleEdgePoints(edges, std::nullopt, 0.1f)),
          "point file not written");
  add(ModelReader::kEdges, KYRTest::ReadBytes(scratch.file("cube.edges")));
  add(ModelReader::kPoints, KYRTest::ReadBytes(scratch.file("cube.points")));
  addText(ModelReader::kObj, cubeText);
  addText(ModelReader::kPly, KYRTest::TrianglePlyText());
  addText(ModelReader::kStl, KYRTest::TriangleStlText());
}

// The data and configuration files of a small synthetic map target and of one without a map.
void WriteMapTargetSeeds(const std::string& root, const KYRTest::TempDir& scratch) {
  using namespace KYRSDK::TargetFileNames;
  Corpus data(root, "map_data");
  Corpus configs(root, "map_target_config");
  KYRTest::SyntheticMapLayout layout;
  layout.keyframes = 2;
  layout.pointsPerKeyframe = 3;
  layout.keypointsPerKeyframe = 2;
  layout.descriptorsPerElement = 1;
  layout.width = 32;
  layout.height = 24;
  // Two passes. "Map" has axis size 0.25, version 7 and a synthetic map of 2 keyframes. "Empty"
  // has zeros and no map. Each is written and read back before its files are copied, so a target
  // that fails to load stops the run.
  for (const bool withMap : {true, false}) {
    KYRSDK::MapTargetDetectableData target;
    target.mTargetName = withMap ? "Map" : "Empty";
    target.mAxisSize = withMap ? 0.25 : 0.0;
    // mVersion is set with store, so it is an atomic-style member rather than a plain field.
    target.mVersion.store(withMap ? 7 : 0);
    if (withMap) target.mMap = std::make_shared<KYRSDK::SLAM::Map>(KYRTest::MakeSyntheticMap(layout));
    KYRSDK::MapTargetDetectableData loaded;
    Require(KYRSDK::writeMapTarget(scratch.path(), target) &&
                KYRSDK::readMapTarget(scratch.path(), target.mTargetName, loaded),
            "map target does not read back");
    // The data and configuration files are copied from the target's folder as <name>.dat and
    // <name>.json, so the two targets do not collide within one corpus folder.
    const std::string folder = KYRSDK::TargetFolderPath(scratch.path(), target.mTargetName);
    data.addFile(target.mTargetName + ".dat",
                 KYRSDK::TargetFilePath(folder, kMapTargetStem, kDataSuffix, kDataExtension));
    configs.addFile(target.mTargetName + ".json",
                    KYRSDK::TargetFilePath(folder, kMapTargetStem, kConfigSuffix, kJsonExtension));
  }
}

// A rendered symbol on the test photograph, seen tilted, 160 x 120 pixels with
// three pixels a module: the marker search finds its three finder patterns.
// The detection's seed puts the symbol's pose in front of the same frame.
void WriteQRCodeSearchSeeds(const std::string& root) {
  // The principal point (79.5, 59.5) is the centre of a 160 x 120 pixel grid.
  const Camera camera(160, 120, 150.0, 150.0, 79.5, 59.5);
  const auto target = KYRTest::LoadedQRTarget(1);
  const SE3 pose = KYRTest::QRPoseAt(camera, Eigen::Vector2d(80, 60), 3.0, 20.0, 10.0);
  const ImageGray frame = KYRTest::RenderQRFrame(camera, {KYRTest::PlaceQRSymbol(*target, pose)}, 0.5, 2.0);

  KYRSDK::QRCodeDetectorImpl detector;
  detector.parameters.thresholds = {127, 177, 77};
  std::vector<KYRSDK::QRMarkerCandidate> candidates;
  detector.binaryThreshold(frame, detector.binaryImage, candidates);
  // With the thresholds set just above, the binarisation must yield at least three marker
  // candidates. Otherwise the seed would not exercise the search, and the run stops.
  Require(candidates.size() >= 3, "the rendered symbol shows no finder patterns");

  // The first byte is width - 1, here 159, which fits a byte. It is followed by the grey values
  // row by row: 160 * 120 = 19200 bytes, 19201 in all.
  Bytes frameInput{std::uint8_t(frame.width() - 1)};
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) frameInput.push_back(frame.at(x, y)[0]);
  Corpus(root, "qrcode_search").add("symbol", frameInput);

  const Eigen::Quaterniond& q = pose.mSO3;
  const Eigen::Vector3d& t = pose.mTranslation;
  const float poseValues[7] = {float(q.x()), float(q.y()), float(q.z()), float(q.w()),
                               float(t.x()), float(t.y()), float(t.z())};
  // The detect seed is seven floats (quaternion x, y, z, w, then translation x, y, z), 28 bytes
  // copied in native byte order. The 19201-byte frame input follows them.
  Bytes detectInput(sizeof(poseValues));
  std::memcpy(detectInput.data(), poseValues, sizeof(poseValues));
  detectInput.insert(detectInput.end(), frameInput.begin(), frameInput.end());
  Corpus(root, "qrcode_detect").add("tracked-symbol", detectInput);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the corpus root, is accepted. Any other count prints the usage line and
  // returns 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
    return 1;
  }
  const std::string root = argv[1];
  const KYRTest::TempDir scratch;
  WritePropertySeeds(root, scratch);
  WriteImageSeeds(root, scratch);
  WriteImageRecordSeeds(root);
  WriteFolderSeeds(root, "image_target", KYRFuzz::WriteValidImageTarget(scratch.path()));
  // Both folder writers create TRACK_Fuzz under the path they are given, so the QR-code target
  // goes into scratch/qr to keep it from overwriting the image target's folder.
  WriteFolderSeeds(root, "qrcode_target", KYRFuzz::WriteValidQRCodeTarget(scratch.path() + "/qr"));
  WriteDescriptorDatabaseSeeds(root, scratch);
  WriteSequenceIndexSeeds(root, scratch);
  WriteModelSeeds(root, scratch);
  WriteMapTargetSeeds(root, scratch);
  WriteQRCodeSearchSeeds(root);
  return 0;
}
