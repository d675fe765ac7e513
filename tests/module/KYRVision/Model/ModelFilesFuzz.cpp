#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Model/EdgeFiles.h"
#include "KYRVision/Model/MeshModel.h"

// libFuzzer entry for the mesh, edge and point readers. The first byte picks
// the reader (and the mesh file's extension); the rest is the file. A crash,
// a hang, a sanitizer report or an allocation beyond the input's size is a
// finding; the result itself is not.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kExtensions[] = {".edges", ".points", ".obj", ".ply", ".stl"};
  if (size == 0) return 0;
  const std::size_t reader = data[0] % 5;
  const std::string path = KYRVision::JoinPath(KYRVision::GetTempDirectory(),
                                               "kyr_model_fuzz_" + std::to_string(getpid()) + kExtensions[reader]);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  if (reader == 0) {
    std::vector<KYRVision::MeshEdge> edges;
    KYRVision::LoadEdgeFile(path, edges);
  } else if (reader == 1) {
    std::vector<KYRVision::EdgePoint> points;
    KYRVision::LoadPointFile(path, points);
  } else {
    const KYRVision::MeshModel mesh(path, "", 1.0f);
  }
  return 0;
}
