#pragma once

#include <Eigen/Core>

#include <sstream>
#include <string>

#include "support/TestSupport.h"

// Mesh files written by the tests, small enough to check by hand.
namespace KYRTest {

// The eight corners of an axis-aligned cube, numbered as in the OBJ below.
inline Eigen::Vector3f CubeCorner(const Eigen::Vector3f& origin, float edge, int i) {
  static const int kBits[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  return origin + edge * Eigen::Vector3f(kBits[i][0], kBits[i][1], kBits[i][2]);
}

// A cube as an OBJ: six outward, counter-clockwise quads, no texture
// coordinates and no normals.
inline std::string CubeObjText(const Eigen::Vector3f& origin, float edge) {
  std::ostringstream text;
  for (int i = 0; i < 8; ++i) {
    const Eigen::Vector3f p = CubeCorner(origin, edge, i);
    text << "v " << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
  }
  text << "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 3 4 8 7\nf 1 5 8 4\nf 2 3 7 6\n";
  return text.str();
}

// One triangle (0 0 0), (2 0 0), (0 2 0) as an ASCII PLY with normals +z and
// a full red, green and blue vertex.
inline std::string TrianglePlyText() {
  return "ply\nformat ascii 1.0\nelement vertex 3\n"
         "property float x\nproperty float y\nproperty float z\n"
         "property float nx\nproperty float ny\nproperty float nz\n"
         "property uchar red\nproperty uchar green\nproperty uchar blue\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0 0 0 1 255 0 0\n2 0 0 0 0 1 0 255 0\n0 2 0 0 0 1 0 0 255\n3 0 1 2\n";
}

// One triangle (0 0 0), (0 3 0), (3 0 0) as an ASCII STL with facet normal -z.
inline std::string TriangleStlText() {
  return "solid t\nfacet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 0 3 0\nvertex 3 0 0\n"
         "endloop\nendfacet\nendsolid t\n";
}

}  // namespace KYRTest
