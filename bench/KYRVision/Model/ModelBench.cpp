/*
 * Times the stages of mesh loading on a generated grid: Assimp import alone, flattening an
 * imported scene into a MeshModel, a full MeshModel load from file, and voxel thinning of a
 * million random points. GridMesh writes the OBJ into a temporary directory on its first use, and
 * the three mesh benchmarks share that file. The file stays until the program ends.
 */
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <fstream>
#include <random>
#include <vector>

#include "KYRVision/Model/EdgeSampling.h"
#include "KYRVision/Model/MeshModel.h"
#include "KYRVision/Model/MeshSceneImport.h"
#include "support/TestSupport.h"

namespace {

// A rippled 225 x 225 grid in millimetres as an OBJ: 100352 triangles.
class GridMesh {
 public:
  static const GridMesh& get() {
    // A function-local static, so the file is written once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static const GridMesh mesh;
    return mesh;
  }
  const std::string& path() const { return mPath; }

 private:
  // mPath can use mDir here only because mDir is declared before mPath, since members are
  // initialised in declaration order.
  GridMesh() : mPath(mDir.file("grid.obj")) {
    constexpr int kSide = 225;
    std::ofstream out(mPath);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        out << "v " << x << ' ' << y << ' ' << 5.0 * std::sin(0.1 * x) * std::cos(0.13 * y) << '\n';
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        // OBJ vertex indices start at 1, hence the +1. Each of the 224 x 224 cells splits into two
        // triangles, giving 100352.
        const int a = y * kSide + x + 1, b = a + 1, c = a + kSide, d = c + 1;
        out << "f " << a << ' ' << b << ' ' << d << "\nf " << a << ' ' << d << ' ' << c << '\n';
      }
  }

  KYRTest::TempDir mDir;
  std::string mPath;
};

void AssimpImport(benchmark::State& state) {
  const std::string& path = GridMesh::get().path();
  for (auto _ : state) {
    // A fresh importer on every iteration, so each one parses the file again.
    Assimp::Importer importer;
    benchmark::DoNotOptimize(importer.ReadFile(path, KYRVision::kMeshImportFlags));
  }
}
BENCHMARK(AssimpImport)->Unit(benchmark::kMillisecond);

void FlattenScene(benchmark::State& state) {
  Assimp::Importer importer;
  // The scene is imported once, outside the loop, so only the flattening is timed.
  const aiScene* scene = importer.ReadFile(GridMesh::get().path(), KYRVision::kMeshImportFlags);
  if (!scene) {
    state.SkipWithError("import failed");
    return;
  }
  std::size_t faces = 0;
  for (auto _ : state) {
    KYRVision::MeshModel mesh;
    KYRVision::FlattenScene(*scene, "", 0.001f, mesh);
    // Reports the face count of the last iteration.
    faces = mesh.mFaces.size();
  }
  state.counters["faces"] = double(faces);
}
BENCHMARK(FlattenScene)->Unit(benchmark::kMillisecond);

void MeshModelLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(KYRVision::MeshModel(GridMesh::get().path(), "", 0.001f).mLoaded);
}
BENCHMARK(MeshModelLoad)->Unit(benchmark::kMillisecond);

// A million points in a 1 m cube, thinned at 1 cm and at 5 cm.
void DownsamplePoints(benchmark::State& state) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coordinate(0.0f, 1.0f);
  std::vector<KYRVision::EdgePoint> points(1000000);
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i] = {Eigen::Vector3f(coordinate(rng), coordinate(rng), coordinate(rng)), i};
  // Argument 1 gives a 0.01 voxel and argument 5 gives 0.05.
  const float voxel = state.range(0) / 100.0f;
  std::size_t kept = 0;
  for (auto _ : state) kept = KYRVision::DownsamplePoints(points, voxel).size();
  state.counters["kept"] = double(kept);
  state.SetItemsProcessed(state.iterations() * points.size());
}
BENCHMARK(DownsamplePoints)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
