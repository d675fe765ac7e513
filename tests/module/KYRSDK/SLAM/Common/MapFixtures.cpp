/*
 * Builds deterministic synthetic SLAM maps and compares two maps field by field for the map tests.
 * MakeSyntheticMap drives one mt19937 from the seed through keypoints, point positions and
 * descriptors, so the same layout and seed repeat every random draw; each keyframe's pyramid takes
 * its own seed. ExpectSameMap checks the name, the version and the id generators, then walks every
 * table through ExpectSameTable. ExpectSameTable checks the sizes, looks up each expected id in
 * the actual table and hands the pair to a comparer. The comparers are built from ExpectSameId
 * and, for keyframes, ExpectSamePyramid.
 */
#include "MapFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/TestSupport.h"

namespace KYRTest {
namespace {

using KYRSDK::MapElementId;
using KYRSDK::SLAM::Map;

// Camera at `centre` looking at the world origin.
KYRVision::SE3 LookAtOrigin(const Eigen::Vector3d& centre) {
  // z is the unit direction from the centre to the origin, the camera's viewing axis. x comes from
  // a cross product with world y, which is zero for a centre on the y axis, so the centre must lie
  // off that axis; MakeSyntheticMap's centres are at horizontal radius 2.
  const Eigen::Vector3d z = -centre.normalized();
  const Eigen::Vector3d x = Eigen::Vector3d::UnitY().cross(z).normalized();
  Eigen::Matrix3d cameraToWorld;
  // Columns x, z×x, z form a right-handed rotation, since x × (z × x) = z for perpendicular unit x
  // and z. With the centre this is the camera-to-world pose, so the inverse returned is
  // world-to-camera.
  cameraToWorld << x, z.cross(x), z;
  return KYRVision::SE3(cameraToWorld, centre).inverse();
}

// Each descriptor is seeded by one draw of the shared generator, so descriptors follow from the
// map seed and differ from element to element.
std::vector<KYRVision::BinaryDescriptor> Descriptors(int count, std::mt19937& rng) {
  std::vector<KYRVision::BinaryDescriptor> descriptors;
  for (int i = 0; i < count; ++i) descriptors.push_back(MakeDescriptor(rng()));
  return descriptors;
}

// Both tables hold the same ids; `compare(actual entry, expected entry)` checks each pair.
template <typename Table, typename Compare>
void ExpectSameTable(const Table& actual, const Table& expected, const char* what, Compare compare) {
  // Equal sizes plus every expected id found in actual mean both tables hold the same ids. An
  // ASSERT failure returns from this helper only, so the caller still compares the remaining
  // tables.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (const auto& [id, want] : expected) {
    SCOPED_TRACE(std::string(what) + " " + std::to_string(id.mId));
    const auto it = actual.find(id);
    ASSERT_NE(it, actual.end());
    compare(it->second, want);
  }
}

// Overload for tables whose entries compare directly with operator==.
template <typename Table>
void ExpectSameTable(const Table& actual, const Table& expected, const char* what) {
  ExpectSameTable(actual, expected, what, [](const auto& got, const auto& want) { EXPECT_EQ(got, want); });
}

// Ids match only when both the counter and the tag match.
void ExpectSameId(const MapElementId& actual, const MapElementId& expected) {
  EXPECT_EQ(actual.mId, expected.mId);
  EXPECT_EQ(actual.mTag, expected.mTag);
}

void ExpectSamePyramid(const KYRVision::ImagePyramid& a, const KYRVision::ImagePyramid& b) {
  ASSERT_EQ(a.getNumLevels(), b.getNumLevels());
  EXPECT_EQ(a.getDownSamplingFactor(), b.getDownSamplingFactor());
  EXPECT_EQ(a.getScales(), b.getScales());
  for (int level = 0; level < b.getNumLevels(); ++level) {
    const KYRVision::ImageGray& x = a.getImage(level);
    const KYRVision::ImageGray& y = b.getImage(level);
    ASSERT_EQ(x.width(), y.width()) << level;
    ASSERT_EQ(x.height(), y.height()) << level;
    // Mismatches are counted so that a level reports one failure rather than one per pixel; only
    // channel 0 of each pixel is compared.
    int differing = 0;
    for (int row = 0; row < y.height(); ++row)
      for (int col = 0; col < y.width(); ++col) differing += x.at(col, row)[0] != y.at(col, row)[0];
    EXPECT_EQ(differing, 0) << "level " << level;
  }
}

void ExpectSameKeyframe(const KYRSDK::SLAM::Keyframe& got, const KYRSDK::SLAM::Keyframe& want) {
  ExpectSameId(got.mID, want.mID);
  // World-to-camera must match exactly, while camera-to-world only has to agree within a relative
  // tolerance of 1e-12, so rounding differences there do not fail.
  EXPECT_EQ(got.mPoseWorldToCamera.mSO3.coeffs(), want.mPoseWorldToCamera.mSO3.coeffs());
  EXPECT_EQ(got.mPoseWorldToCamera.mTranslation, want.mPoseWorldToCamera.mTranslation);
  EXPECT_TRUE(got.mPoseCameraToWorld.mSO3.coeffs().isApprox(want.mPoseCameraToWorld.mSO3.coeffs(), 1e-12));
  EXPECT_TRUE(got.mPoseCameraToWorld.mTranslation.isApprox(want.mPoseCameraToWorld.mTranslation, 1e-12));
  ASSERT_EQ(got.mKeypoints.size(), want.mKeypoints.size());
  for (std::size_t i = 0; i < want.mKeypoints.size(); ++i) {
    EXPECT_EQ(got.mKeypoints[i].mPos, want.mKeypoints[i].mPos);
    EXPECT_EQ(got.mKeypoints[i].mScore, want.mKeypoints[i].mScore);
    EXPECT_EQ(got.mKeypoints[i].mIsObservation, want.mKeypoints[i].mIsObservation);
    EXPECT_EQ(got.mKeypoints[i].mDescriptors, want.mKeypoints[i].mDescriptors);
  }
  // Either both keyframes carry a pyramid or neither does; pyramids are compared by content, not
  // by pointer.
  ASSERT_EQ(bool(got.mImagePyramid), bool(want.mImagePyramid));
  if (want.mImagePyramid) ExpectSamePyramid(*got.mImagePyramid, *want.mImagePyramid);
}

void ExpectSameMapPoint(const KYRSDK::SLAM::MapPoint& got, const KYRSDK::SLAM::MapPoint& want) {
  ExpectSameId(got.mID, want.mID);
  EXPECT_EQ(got.mPos, want.mPos);
  EXPECT_EQ(got.mConstant, want.mConstant);
  EXPECT_EQ(got.mTrackable, want.mTrackable);
  ExpectSameId(got.mReferenceKfId, want.mReferenceKfId);
  ExpectSameId(got.mReferenceObs, want.mReferenceObs);
}

void ExpectSameObservation(const KYRSDK::SLAM::MapPointObservation& got,
                           const KYRSDK::SLAM::MapPointObservation& want) {
  ExpectSameId(got.mID, want.mID);
  ExpectSameId(got.mMapPointID, want.mMapPointID);
  ExpectSameId(got.mKeyframeID, want.mKeyframeID);
  EXPECT_EQ(got.mPosInImage, want.mPosInImage);
  EXPECT_EQ(got.mPosInCam, want.mPosInCam);
  EXPECT_EQ(got.mConstant, want.mConstant);
  EXPECT_EQ(got.mDescriptors, want.mDescriptors);
}

}  // namespace

std::shared_ptr<const KYRVision::ImagePyramid> MakePyramid(int width, int height, std::uint8_t levels,
                                                           std::uint32_t seed) {
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(levels, 0.5);
  pyramid->build(RandomImage<KYRVision::PixelGray>(width, height, seed));
  return pyramid;
}

KYRVision::BinaryDescriptor MakeDescriptor(std::uint32_t seed) {
  std::mt19937 rng(seed);
  KYRVision::BinaryDescriptor descriptor;
  // Each byte takes the low 8 bits of one draw from a generator seeded by `seed`, so equal seeds
  // give equal descriptors.
  for (auto& byte : descriptor.mBytes) byte = std::uint8_t(rng());
  return descriptor;
}

Map MakeSyntheticMap(const SyntheticMapLayout& layout, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-0.5, 0.5);
  Map map;
  map.mName = "synthetic";
  std::vector<MapElementId> keyframes;
  for (int k = 0; k < layout.keyframes; ++k) {
    // Keyframes are spread evenly by angle around the y axis on a circle of radius 2, rising 0.1
    // per keyframe. With 3 keyframes the angles are 0, 120 and 240 degrees, and keyframe 0 sits at
    // (0, 0, -2).
    const double angle = 2.0 * kPi * k / std::max(1, layout.keyframes);
    const Eigen::Vector3d centre(2.0 * std::sin(angle), 0.1 * k, -2.0 * std::cos(angle));
    const MapElementId id =
        map.addKeyframe(LookAtOrigin(centre), MakePyramid(layout.width, layout.height, 3, seed + 7 * k));
    for (int i = 0; i < layout.keypointsPerKeyframe; ++i) {
      KYRSDK::SLAM::Keypoint keypoint;
      // unit(rng) + 0.5 lies in [0, 1), so every keypoint falls inside the image; each
      // even-indexed keypoint is flagged as an observation.
      keypoint.mPos = Eigen::Vector2d(layout.width * (unit(rng) + 0.5), layout.height * (unit(rng) + 0.5));
      keypoint.mScore = 10.0 + i;
      keypoint.mIsObservation = i % 2 == 0;
      keypoint.mDescriptors = Descriptors(layout.descriptorsPerElement, rng);
      map.mKeyframes.at(id).mKeypoints.push_back(keypoint);
    }
    keyframes.push_back(id);
  }
  // Pinhole intrinsics used only to make pixel positions: with width 64, the focal length is 51.2
  // and the principal point is (32, 24).
  const double focal = 0.8 * layout.width;
  const Eigen::Vector2d principal(0.5 * layout.width, 0.5 * layout.height);
  for (std::size_t k = 0; k < keyframes.size(); ++k) {
    for (int i = 0; i < layout.pointsPerKeyframe; ++i) {
      KYRSDK::SLAM::MapPoint point;
      // Points lie in the cube of half-side 0.5 around the origin, and every fifth is constant.
      // The stored copy is read back to get its position, edited, and then written back by
      // updateMapPoint.
      point.mID = map.addMapPoint(Eigen::Vector3d(unit(rng), unit(rng), unit(rng)), i % 5 == 0);
      point = map.mMapPoints.at(point.mID);
      point.mTrackable = i % 3 == 0;
      // Each point is seen from its own keyframe and from the next, with the last keyframe
      // wrapping to the first; with a single keyframe both indices are 0.
      for (std::size_t seen : {k, (k + 1) % keyframes.size()}) {
        // Depth is the centre's distance (at least 2) plus the point's offset along the viewing
        // axis (at most 0.87 in size). So z is positive for every point and camera, and the stored
        // normalised coordinates are an exact projection.
        const Eigen::Vector3d inCamera = map.mKeyframes.at(keyframes[seen]).mPoseWorldToCamera * point.mPos;
        const Eigen::Vector2d normalised = inCamera.head<2>() / inCamera.z();
        const MapElementId observation =
            map.addObservation(keyframes[seen], point.mID, principal + focal * normalised, normalised);
        map.mObservations.at(observation).mDescriptors = Descriptors(layout.descriptorsPerElement, rng);
        // Only the observation from the point's own keyframe becomes its reference.
        if (seen == k) {
          point.mReferenceKfId = keyframes[seen];
          point.mReferenceObs = observation;
        }
      }
      map.updateMapPoint(point);
    }
  }
  // The version depends on the keyframe count: 43 for the default layout.
  map.mVersion = 40 + keyframes.size();
  return map;
}

void ExpectSameMap(const Map& actual, const Map& expected) {
  EXPECT_EQ(actual.mName, expected.mName);
  // mVersion is atomic, so each value is loaded before comparing.
  EXPECT_EQ(actual.mVersion.load(), expected.mVersion.load());
  ExpectSameId(actual.mMapPointIdGenerator, expected.mMapPointIdGenerator);
  ExpectSameId(actual.mKeyframeIdGenerator, expected.mKeyframeIdGenerator);
  ExpectSameId(actual.mObservationIdGenerator, expected.mObservationIdGenerator);
  ExpectSameTable(actual.mKeyframes, expected.mKeyframes, "keyframe", ExpectSameKeyframe);
  ExpectSameTable(actual.mMapPoints, expected.mMapPoints, "map point", ExpectSameMapPoint);
  ExpectSameTable(actual.mObservations, expected.mObservations, "observation", ExpectSameObservation);
  // The three index tables are compared with plain equality of their entries.
  ExpectSameTable(actual.mMapPointKeyframeObservations, expected.mMapPointKeyframeObservations,
                  "map point keyframe observations");
  ExpectSameTable(actual.mKeyframeObservations, expected.mKeyframeObservations, "keyframe observations");
  ExpectSameTable(actual.mKeyframeMapPoints, expected.mKeyframeMapPoints, "keyframe map points");
}

}  // namespace KYRTest
