// The edge, point and mesh readers: the input's first byte picks the reader
// (and the mesh file's extension), the rest is the file.
#include "KYRVision/Model/EdgeFiles.h"
#include "KYRVision/Model/MeshModel.h"
#include "fuzz/FuzzModelReaders.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace KYRFuzz;
  if (size == 0) return 0;
  const ModelReader reader = ModelReader(data[0] % kModelReaderCount);
  const std::string path = ScratchFolder() + "/input" + ModelFileExtension(reader);
  KYRTest::WriteBytes(path, data + 1, size - 1);
  if (reader == ModelReader::kEdges) {
    std::vector<KYRVision::MeshEdge> edges;
    KYRVision::LoadEdgeFile(path, edges);
  } else if (reader == ModelReader::kPoints) {
    std::vector<KYRVision::EdgePoint> points;
    KYRVision::LoadPointFile(path, points);
  } else {
    const KYRVision::MeshModel mesh(path, "", 1.0f);
  }
  return 0;
}
