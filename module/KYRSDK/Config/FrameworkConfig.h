/*
 * Holds every setting of the object tracker as a property bound to a single registry. Each
 * property has a dotted key, a default and a description. The registry ties the members together:
 * copying and resetting go through its value copy rather than a member-wise copy. Settings are
 * grouped by key prefix: inputs and paths, USB camera, recorder, node switches, the detectors, the
 * image-target tracker, the pose smoother, and the relocator and map trackers. Several arrays must
 * keep lengths that agree with a related setting.
 */
#pragma once

#include "KYRVision/Config/PropertyRegistry.h"

namespace KYRSDK {

using KYRVision::BoolProperty;
using KYRVision::FloatArrayProperty;
using KYRVision::FloatProperty;
using KYRVision::IntArrayProperty;
using KYRVision::IntProperty;
using KYRVision::StringArrayProperty;
using KYRVision::StringProperty;

// The object tracker's settings. Every member starts at its default; readers
// take mValue directly, writers assign it. Member names are the key without
// dots, prefixed "m" ("Detect.QRCode.Enabled" is mDetectQRCodeEnabled).
//
// Copies and assignments build their own properties and take the source's
// values, so each instance's registry refers to its own members; assigning
// FrameworkConfig() resets to the defaults.
class FrameworkConfig {
 public:
  // Each property's initialiser binds it to mRegistry under its key, so a fresh instance already
  // carries every default.
  FrameworkConfig() = default;
  // Delegates to the default constructor first, so this instance's properties exist and are bound
  // to its own registry before the other's values are copied in.
  FrameworkConfig(const FrameworkConfig& other) : FrameworkConfig() { mRegistry.copyValuesFrom(other.mRegistry); }
  FrameworkConfig& operator=(const FrameworkConfig& other) {
    // Only values move; this instance keeps its own registry and bindings.
    mRegistry.copyValuesFrom(other.mRegistry);
    return *this;
  }

  // Declared before every property: members are initialised in declaration order and each property
  // is built with a reference to this registry, so moving it lower would hand them an
  // unconstructed registry.
  KYRVision::PropertyRegistry mRegistry;

  // Target and input
  StringProperty mConfigTargetPath{mRegistry, "Config.Target.Path", "../target/",
      "Path of the target to detect"};
  // The default is a list holding one empty name, not an empty list, so its size is 1 even when no
  // target is named.
  StringArrayProperty mConfigTargetNames{mRegistry, "Config.Target.Names", {""},
      "Indicating specific target name which locates inside target path"};
  // Empty by default, so no calibration file is named until one is set.
  StringProperty mCalibrationPath{mRegistry, "Calibration.Path", "",
      "Path of the calibration file"};
  // Takes one of the two words in its description; the default plays an image sequence.
  StringProperty mConfigSequencePlayMode{mRegistry, "Config.Sequence.PlayMode", "ImageSeq",
      "Camera or ImageSeq"};
  // Relative by default and ending in a slash, like the other folder defaults here.
  StringProperty mConfigSequenceImagePath{mRegistry, "Config.Sequence.ImagePath", "../../IMAGE/SEQUENCE/DIRECTORY/",
      "Path of Image sequence to load and play"};
  // Given as a resolution name rather than a width and height.
  StringProperty mConfigSequenceImageResolution{mRegistry, "Config.Sequence.ImageResolution", "VGA",
      "Resolution of image sequence"};
  BoolProperty mConfigSequenceLoopEnabled{mRegistry, "Config.Sequence.LoopEnabled", false,
      "Set true if you want to repeat the sequence endlessly, otherwise it plays once."};
  StringProperty mConfigDebugOutputPath{mRegistry, "Config.Debug.OutputPath", "../../bin/debugOut/",
      "Path to store/write debug output"};
  // Off by default, so nothing is drawn to the debug output path.
  BoolProperty mConfigDebugEnabled{mRegistry, "Config.Debug.Enabled", false,
      "Enable debug output (drawing) "};
  // Zero by default, so no extra sleep; its description rules it out in the normal mode.
  IntProperty mConfigCameraConstantTimeOffsetInMS{mRegistry, "Config.Camera.ConstantTimeOffsetInMS", 0,
      "Enforce the camera node to sleep for the given milliseconds. Disabled in the normal mode."};

  // USB camera
  BoolProperty mUSBCameraSettingAuto{mRegistry, "USBCamera.Setting.Auto", true,
      "Initiate the USB camera setting to auto"};
  // Signed: the default exposure level is negative.
  IntProperty mUSBCameraExposure{mRegistry, "USBCamera.Exposure", -7,
      "Camera exposure level"};
  // Focus and gain are plain integer levels, like the exposure.
  IntProperty mUSBCameraFocus{mRegistry, "USBCamera.Focus", 30,
      "Camera focus level"};
  IntProperty mUSBCameraGain{mRegistry, "USBCamera.Gain", 0,
      "Camera gain level"};

  // Recorder
  BoolProperty mRecorderEnabled{mRegistry, "Recorder.Enabled", true,
      "Initiates the raw image sequence recording"};
  // With this off, recording waits for a trigger signal, per its description.
  BoolProperty mRecorderStartFromBegin{mRegistry, "Recorder.StartFromBegin", false,
      "True then the recording starts when the app starts. False, waiting for the triggering signal."};
  BoolProperty mRecorderThreadedMode{mRegistry, "Recorder.ThreadedMode", true,
      "True then the recording/saving is running on the background. False then flushing images when app exits."};
  // Off by default, so colour images are saved.
  BoolProperty mRecorderSaveGrayImage{mRegistry, "Recorder.SaveGrayImage", false,
      "True for saving gray images, False for saving color image"};
  BoolProperty mRecorderSaveCSV{mRegistry, "Recorder.SaveCSV", true,
      "If true a CSV file will be generated and saved."};
  StringProperty mRecorderOutputFolderPath{mRegistry, "Recorder.OutputFolderPath", "../../bin/",
      "Default folder path to save the image sequences."};
  // Used only when frames carry no time stamp; 30 per second spaces generated stamps about 33.3 ms
  // apart.
  FloatProperty mRecorderFixedFrameRate{mRegistry, "Recorder.FixedFrameRate", 30.0,
      "Frame rate used for time stamp generation if no time stamp is given."};

  // Node switches
  BoolProperty mDetectThreadedMode{mRegistry, "Detect.ThreadedMode", false,
      "True for making the detection runs on the background thread."};
  // Every detector and tracker switch in this group defaults to off, so a fresh config enables no
  // detector or tracker node.
  BoolProperty mDetectImageTargetEnabled{mRegistry, "Detect.ImageTarget.Enabled", false,
      "Enable detector node"};
  BoolProperty mDetectSinkNodeEnabled{mRegistry, "Detect.SinkNode.Enabled", false,
      "Enable detector sink node"};
  // The Detect.QRCode settings below tune this detector; the QR-code tracker has its own switch.
  BoolProperty mDetectQRCodeEnabled{mRegistry, "Detect.QRCode.Enabled", false,
      "Enable Detect QRCode"};
  BoolProperty mDetectCADTargetEnabled{mRegistry, "Detect.CADTarget.Enabled", false,
      "Enable CAD detection in the detector node"};
  BoolProperty mTrackerImageTargetEnabled{mRegistry, "Tracker.ImageTarget.Enabled", false,
      "Enable image target tracker node"};
  BoolProperty mTrackerQRCodeTargetEnabled{mRegistry, "Tracker.QRCodeTarget.Enabled", false,
      "Enable QRCode target tracker node"};

  // Image-target detector
  IntProperty mDetectImageTargetDescriptorMinDist{mRegistry, "Detect.ImageTarget.DescriptorMinDist", 70,
      "Feature binary descriptor minimal distance to filter out outliers quickly"};
  IntProperty mDetectImageTargetFASTThreshold{mRegistry, "Detect.ImageTarget.FASTThreshold", 20,
      "Response threshold of FAST corner detection"};
  // 15 inliers mark a good detection, fewer than the tracker's per-level minimums of 50 and 20.
  IntProperty mDetectImageTargetMinInlierForGoodDetect{mRegistry, "Detect.ImageTarget.MinInlierForGoodDetect", 15,
      "Minimum inlier number for determining good detection"};
  BoolProperty mDetectImageTargetGuidedMatchingEnabled{mRegistry, "Detect.ImageTarget.GuidedMatchingEnabled", false,
      "Enable guided matching"};
  // 2500 corners by default, with at least 2 pixels between corners as set below.
  IntProperty mDetectImageTargetFASTExpectedRawCorners{mRegistry, "Detect.ImageTarget.FASTExpectedRawCorners", 2500,
      "A number of corners to detect and query"};
  IntProperty mDetectImageTargetMinDistanceBetweenCorners{mRegistry, "Detect.ImageTarget.MinDistanceBetweenCorners", 2,
      "Minimum distance between corners in pixels"};
  // Two entries, both 2 by default.
  IntArrayProperty mDetectImageTargetFASTGridBinSize{mRegistry, "Detect.ImageTarget.FASTGridBinSize", {2, 2},
      "Grid bin size when to run fast corner detector"};
  BoolProperty mDetectImageTargetWriteImageEnabled{mRegistry, "Detect.ImageTarget.WriteImageEnabled", false,
      "Enable image writing"};

  // QR-code detector
  IntArrayProperty mDetectQRCodeBinaryThresholdVal{mRegistry, "Detect.QRCode.BinaryThresholdVal", {127, 177, 77},
      "Threshold values to get binary image"};
  // 2.5 by default; unlike LineSlopeThresholdRad, its description gives no unit.
  FloatProperty mDetectQRCodeRectThetaThresh{mRegistry, "Detect.QRCode.RectThetaThresh", 2.5,
      "Rectangle theta threshold value"};
  // Side length of a QR-code target; half of it bounds the target's box.
  FloatProperty mDetectQRCodePhysicalLength{mRegistry, "Detect.QRCode.PhysicalLength", 1.0,
      "Object length of reference QRCode"};
  StringProperty mDetectQRCodeTempString{mRegistry, "Detect.QRCode.TempString", "Purpose: HALVORN AR SDK test 1",
      "Temp string.."};
  // Scanned rows lie this many apart per the description, so a larger value scans fewer rows.
  IntProperty mDetectQRCodeScanLineStrideInterval{mRegistry, "Detect.QRCode.ScanLineStrideInterval", 64,
      "Scan line(row) stride interval to find contour"};
  // Both distances are in pixels: 5 between vertex candidates, 3 between approximated contour
  // points.
  IntProperty mDetectQRCodeMinContourVertexDist{mRegistry, "Detect.QRCode.MinContourVertexDist", 5,
      "Minimum distance(pixel) between contour vertex candidates"};
  IntProperty mDetectQRCodeMinApproxContourDist{mRegistry, "Detect.QRCode.MinApproxContourDist", 3,
      "Minimum distance(pixel) between contour points(vertices)"};
  // By default a contour needs at least 20 points.
  IntProperty mDetectQRCodeMinNumContourPoint{mRegistry, "Detect.QRCode.MinNumContourPoint", 20,
      "Minimum number of points to form a contour"};
  // Rectangles whose longest diagonal is under 14 pixels are rejected by default.
  IntProperty mDetectQRCodeMinRectDiagonalLength{mRegistry, "Detect.QRCode.MinRectDiagonalLength", 14,
      "Minimum length(pixel) of the longest diagonal to reject small rectangle"};
  // Counts the slope changes that the radian threshold below measures; 8 is the default limit.
  IntProperty mDetectQRCodeNumSlopeChangeThreshold{mRegistry, "Detect.QRCode.NumSlopeChangeThreshold", 8,
      "Threshold for the number of changes in the slope to reject polygon contour"};
  // The single-precision 0.61 widened, as the detector was tuned with it.
  FloatProperty mDetectQRCodeLineSlopeThresholdRad{mRegistry, "Detect.QRCode.LineSlopeThresholdRad", double(0.61f),
      "Threshold(radian) to count the slope changes of the line segments of contour"};

  // Image-target detector: homography estimation
  FloatProperty mDetectImageTargetHomographyErrThreshold{mRegistry, "Detect.ImageTarget.HomographyErrThreshold", 3.0,
      "Homography reprojection threshold in image coordinate system"};
  // RANSAC runs at least 800 iterations by default.
  IntProperty mDetectImageTargetHomographyMinIter{mRegistry, "Detect.ImageTarget.HomographyMinIter", 800,
      "Minimum iteration number of RANSAC algorithm"};
  IntProperty mDetectImageTargetHomographyMethod{mRegistry, "Detect.ImageTarget.HomographyMethod", 1,
      "Homography estimation method"};
  BoolProperty mDetectImageTargetHomographyNormalizationEnabled{mRegistry, "Detect.ImageTarget.HomographyNormalizationEnabled", false,
      "Enable homography normalization"};

  // Image-target tracker and pyramid
  FloatProperty mTrackerImageTargetPyramidDownScale{mRegistry, "Tracker.ImageTarget.PyramidDownScale", 0.5,
      "Image pyramid down scale factor"};
  // Four levels by default; the per-level arrays below each hold four entries and must change
  // length with this value.
  IntProperty mTrackerImageTargetPyramidLevel{mRegistry, "Tracker.ImageTarget.PyramidLevel", 4,
      "Image pyramid level used in tracker"};
  // Search radii of 3, 5, 5 and 5, one per pyramid level.
  IntArrayProperty mTrackerImageTargetNCCSearchRange{mRegistry, "Tracker.ImageTarget.NCCSearchRange", {3, 5, 5, 5},
      "Searching radius used in finding corner correspondences at each level"};
  // Budgets of 200, 50, 25 and 25 corners, 300 over the four levels.
  IntArrayProperty mTrackerImageTargetMaxPointsToTrack{mRegistry, "Tracker.ImageTarget.MaxPointsToTrack", {200, 50, 25, 25},
      "Setting how many corners to be tracked (tried) at each level"};
  // NCC scores lie between -1 and 1; matches scoring below 0.75 do not count as good.
  FloatProperty mTrackerImageTargetNCCMinThreshold{mRegistry, "Tracker.ImageTarget.NCCMinThreshold", 0.75,
      "Minimum NCC score to determine a good match"};
  // Each minimum (50, 20, 20, 20) stays below that level's corner budget (200, 50, 25, 25), as it
  // must for the test to be passable.
  IntArrayProperty mTrackerImageTargetMinInliersForGoodTrack{mRegistry, "Tracker.ImageTarget.MinInliersForGoodTrack", {50, 20, 20, 20},
      "Tracker should have this inliers per image level at least for successful tracking"};
  // Reprojection RMSE allowance, 3 pixels by default.
  FloatProperty mTrackerImageTargetMaxRMSEInPixel{mRegistry, "Tracker.ImageTarget.MaxRMSEInPixel", 3.0,
      "Minimum RMSE error for good point, i.e., reprojection error allowance"};
  // Off by default, so no lens lookup table is requested for unprojection.
  BoolProperty mTrackerImageTargetUseLensDistortionLookup{mRegistry, "Tracker.ImageTarget.UseLensDistortionLookup", false,
      "Enables camera lens model lookup table for unproject"};
  // Off by default, like the detector's sink node and CAD switches.
  BoolProperty mTrackerSinkNodeEnabled{mRegistry, "Tracker.SinkNode.Enabled", false,
      "Enable tracker sink node"};
  BoolProperty mTrackerCADTargetEnabled{mRegistry, "Tracker.CADTarget.Enabled", false,
      "Enable Track CADTarget"};

  // CAD detector
  FloatArrayProperty mDetectorCADTargetDefaultPose{mRegistry, "Detector.CADTarget.DefaultPose", {0.382, 0.822, -0.404, 0.12, 0.075, 0.142, 0.482},
      "Quaternion (w,x,y,z), Translation (x, y, z)"};
  // Three sides in metres, a 0.15 m cube by default. DefaultPose above packs seven numbers: a
  // quaternion w, x, y, z whose squares sum to about 0.999, then a translation.
  FloatArrayProperty mDetectorCADTargetSampleCubeSize{mRegistry, "Detector.CADTarget.SampleCubeSize", {0.15, 0.15, 0.15},
      "Cube sample size in meter, (width, height, depth) "};

  // Relocator
  BoolProperty mDetectRelocatorEnabled{mRegistry, "Detect.Relocator.Enabled", false,
      "Enable Relocator"};
  // Both off; they add statistics or visualisation to the relocator, per their descriptions.
  BoolProperty mDetectRelocatorLogStats{mRegistry, "Detect.Relocator.LogStats", false,
      "Enable Relocator Statistics"};
  BoolProperty mDetectRelocatorVisualize{mRegistry, "Detect.Relocator.Visualize", false,
      "Enable Relocator Visualization"};

  // Pose smoother
  BoolProperty mTrackerPoseSmootherEnabled{mRegistry, "Tracker.PoseSmoother.Enabled", false,
      "Enable Pose smoother"};
  // Default AEMA; the MA, EMA and AEMA settings below each belong to the method in their name.
  StringProperty mTrackerPoseSmootherMethod{mRegistry, "Tracker.PoseSmoother.Method", "AEMA",
      "Pose smoother method to use"};
  // Moving-average window of 5 by default.
  IntProperty mTrackerPoseSmootherWindowSizeMA{mRegistry, "Tracker.PoseSmoother.WindowSizeMA", 5,
      "Window size of MA filter"};
  // 0.4 by default.
  FloatProperty mTrackerPoseSmootherCoeffEMA{mRegistry, "Tracker.PoseSmoother.CoeffEMA", 0.4,
      "Filter coefficient for EMA"};
  // Twist differences use a window of 5 by default.
  IntProperty mTrackerPoseSmootherDiffWindowSizeAEMA{mRegistry, "Tracker.PoseSmoother.DiffWindowSizeAEMA", 5,
      "Window size for twist difference for AEMA"};
  // In degrees.
  FloatArrayProperty mTrackerPoseSmootherRotCriteria{mRegistry, "Tracker.PoseSmoother.RotCriteria", {0.5, 1.0, 5.0},
      "Rotational criteria to apply AEMA"};
  // Three coefficients, the same count as RotCriteria's 0.5, 1 and 5 degrees; they fall from 0.95
  // to 0.4 as those thresholds rise.
  FloatArrayProperty mTrackerPoseSmootherRotCoeffs{mRegistry, "Tracker.PoseSmoother.RotCoeffs", {0.95, 0.55, 0.4},
      "Rotational coefficients to apply AEMA"};
  // Thresholds of 0.0005, 0.001 and 0.01, rising like the rotational ones.
  FloatArrayProperty mTrackerPoseSmootherTransCriteria{mRegistry, "Tracker.PoseSmoother.TransCriteria", {0.0005, 0.001, 0.01},
      "Translational criteria to apply AEMA"};
  // Coefficients 0.9, 0.6 and 0.1, the same count as TransCriteria.
  FloatArrayProperty mTrackerPoseSmootherTransCoeffs{mRegistry, "Tracker.PoseSmoother.TransCoeffs", {0.9, 0.6, 0.1},
      "Translational coefficients to apply AEMA"};

  // Motion prediction, extended tracking and map targets
  BoolProperty mTrackerImageTargetMotionPredictionEnabled{mRegistry, "Tracker.ImageTarget.MotionPrediction.Enabled", true,
      "Enable motion prediction method."};
  // Motion prediction above is the only switch in this last group that defaults to on.
  BoolProperty mConfigObjectTargetStatic{mRegistry, "Config.ObjectTargetStatic", false,
      "Set true if the tracking target is static. i.e., they are not moving."};
  BoolProperty mConfigExtendedTrackerEnabled{mRegistry, "Config.ExtendedTrackerEnabled", false,
      "Enables the extended tracker."};
  // Empty by default; names the SLAM configuration for the extended tracker.
  StringProperty mConfigExtendedTrackerConfigFile{mRegistry, "Config.ExtendedTrackerConfigFile", "",
      "SLAM configuration used for the extended tracker purpose"};
  BoolProperty mConfigMapTargetCreatorEnabled{mRegistry, "Config.MapTargetCreator.Enabled", false,
      "Enables the map target creator."};
  // The description asks for a unique name, but the default is the same on every run unless
  // changed.
  StringProperty mConfigMapTargetCreatorTargetName{mRegistry, "Config.MapTargetCreator.TargetName", "Default_Map_Target",
      "Unique name to save the map target."};
  // Relative output folder by default.
  StringProperty mConfigMapTargetCreatorOutputPath{mRegistry, "Config.MapTargetCreator.OutputPath", "../",
      "Path for the saving map target."};
  // Off by default, like the map target creator.
  BoolProperty mConfigMapTargetTrackerEnabled{mRegistry, "Config.MapTargetTracker.Enabled", false,
      "Enables the map target tracker."};
};

}  // namespace KYRSDK
