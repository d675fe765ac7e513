/*
 * Declares the fixed table of numbered messages that Logger::log formats. The level gives the
 * letter I, W or E, the code follows it, and each "{}" in the text is filled by the log call's
 * arguments in order. Codes cluster by the subject their texts name: 10000s general state, 12000s
 * initialization and configuration, 19000s benchmarks, 20000s processing and queries, 30000s
 * teardown, 41000s calibration files, 42000s image sources and 45000s recording.
 */
#pragma once

#include "MessageEntry.h"

// The numbered messages of the exported interface. Codes are not unique:
// three messages carry 12005.
namespace HALVORN {
namespace Messages {

// FrameworkContext::reset logs this before anything else, whether or not an initialised framework
// is deleted, so each reset leaves this line.
inline constexpr MessageEntry kDestructingFramework{LOG::Info, 30000, "Destructing tracking framework"};
// reset logs this last but one, just before the image source is released and after the settings
// and configuration are back to defaults.
inline constexpr MessageEntry kDestructingImageSource{LOG::Info, 30001, "Destructing image source"};
// While the history is empty, Logger returns this entry without formatting or storing it, as
// "[I10000] [No log message available yet]".
inline constexpr MessageEntry kNoLogMessage{LOG::Info, 10000, "No log message available yet"};
// checkFrameworkReady logs this when no framework was taken and 10002 when one exists but is
// uninitialised, in each case only when asked to log errors.
inline constexpr MessageEntry kFrameworkNotInstantiated{LOG::Error, 10001, "Framework is not instantiated"};
inline constexpr MessageEntry kFrameworkNotInitialized{LOG::Error, 10002, "Framework not initialized"};
inline constexpr MessageEntry kAlreadyInitialized{LOG::Error, 12001, "Could not initialize tracking framework, already initialized"};
inline constexpr MessageEntry kConfigurationRejected{LOG::Error, 12002, "Could not load framework configuration. Aborting initialization"};
inline constexpr MessageEntry kInitializing{LOG::Info, 12003, "Initializing tracking framework"};
inline constexpr MessageEntry kInitialized{LOG::Info, 12004, "Tracking framework successfully initialized"};
inline constexpr MessageEntry kInitializeFailed{LOG::Error, 12005, "Tracking framework could not be initialized - internal error"};
inline constexpr MessageEntry kPropertyAfterInitialization{LOG::Error, 12100, "Configuration Error: Can not set property after framework initialization"};
// One placeholder, filled with the rejected path, e.g. The target data path "/tmp/x" is no valid
// directory.
inline constexpr MessageEntry kInvalidTargetDataPath{LOG::Error, 12101, "Configuration Error: The target data path \"{}\" is no valid directory"};
inline constexpr MessageEntry kNoTargetNames{LOG::Error, 12102, "Configuration Error: no target names defined"};
// Two placeholders in order, target then path: "door" and "/data" give Target "door" does not
// exist in path "/data".
inline constexpr MessageEntry kTargetDoesNotExist{LOG::Error, 12103, "Configuration Error: Target \"{}\" does not exist in path \"{}\""};
// One placeholder, the target limit.
inline constexpr MessageEntry kTooManyTargets{LOG::Error, 12104, "Configuration Error: The maximum amount of targets is limited to {}"};
inline constexpr MessageEntry kExtendedTrackerOneTarget{LOG::Error, 12005, "Extended Tracker mode only supports one target"};
inline constexpr MessageEntry kExtendedTrackerNotOnIOS{LOG::Error, 12006, "Extended Tracker is currently not supported on iOS"};
inline constexpr MessageEntry kExtendedTrackerImageTargetsOnly{LOG::Error, 12007, "Extended Tracker is only supports image targets"};
// Three placeholders: width, height, then the supported resolutions.
inline constexpr MessageEntry kUnsupportedResolution{LOG::Error, 12201, "Calibration Error: The calibration resolution {}x{} is not supported! Supported resolutions are: {}"};
// Two placeholders joined by x, the principal point's x then y; 12203 below takes the focal
// lengths the same way.
inline constexpr MessageEntry kPrincipalPointOutside{LOG::Error, 12202, "Calibration Error: The principal point {}x{} is outside of the image plane"};
inline constexpr MessageEntry kInvalidFocalLength{LOG::Error, 12203, "Calibration Error: The focal length {}x{} is invalid"};
inline constexpr MessageEntry kCalibrationNotSet{LOG::Error, 12204, "Could not set camera calibration"};
inline constexpr MessageEntry kMapTargetResolution{LOG::Error, 12301, "Configuration Error: Map targets only supports 640 x 480 input resolution"};
inline constexpr MessageEntry kMapRecordingNeedsOneImageTarget{LOG::Error, 12302, "Configuration Error: Map recording requires exactly one image target"};
inline constexpr MessageEntry kInvalidMapTargetName{LOG::Error, 12303, "Configuration Error: Target name for new map target is invalid. Allowed characters are: 'a-z', 'A-Z', '0-9', '_'. Maximum length: 26"};
inline constexpr MessageEntry kMapTargetFolderMissing{LOG::Error, 12304, "Configuration Error: Folder to save map target does not exist"};
inline constexpr MessageEntry kMultipleMapTargets{LOG::Error, 12311, "Configuration Error: Multiple map targets are not supported"};
// Two placeholders: what was loaded, then the output path.
inline constexpr MessageEntry kBenchmarkProfiling{LOG::Info, 19001, "BENCHMARK: Profiling enabled. Loaded: {} Output path: {}"};
inline constexpr MessageEntry kBenchmarkConfigMissing{LOG::Info, 19002, "BENCHMARK: Could not load configuration file: {}"};
inline constexpr MessageEntry kFrameworkStarted{LOG::Info, 20000, "Tracking framework started"};
inline constexpr MessageEntry kNoImageSource{LOG::Error, 21100, "No Image Source set. Please provide a RGB image as parameter or set a image source with TOOLS::activateImageSourceUSBCamera() or TOOLS::activateImageSourceFileSequence()"};
inline constexpr MessageEntry kEmptyImage{LOG::Error, 21200, "Cannot process given image. Received empty image"};
// A warning: processFrame logs it with the frame's width and height after the frame was pushed and
// run, and still returns true. A 32 x 24 frame gives "[W21201] [Cannot track in given image. Image
// of 32x24 is too small, no target is tracked in it]".
inline constexpr MessageEntry kImageTooSmall{LOG::Warning, 21201, "Cannot track in given image. Image of {}x{} is too small, no target is tracked in it"};
// Two placeholders: the key's target name first, then the entity's.
inline constexpr MessageEntry kTargetNameMismatch{LOG::Error, 24000, "Mismatch: key target name {} does not match entity target name {}"};
inline constexpr MessageEntry kTargetDimensionNegative{LOG::Error, 24100, "One dimension of target {} is below zero"};
inline constexpr MessageEntry kCADTrackingDisabled{LOG::Error, 24500, "CAD Target tracking is not enabled"};
inline constexpr MessageEntry kCADModelInvalid{LOG::Error, 24501, "CAD model information is invalid"};
inline constexpr MessageEntry kNoLastImage{LOG::Error, 26100, "Cannot provide last image. No image processed yet, or error while processing last image"};
inline constexpr MessageEntry kFrameworkStopped{LOG::Info, 29000, "Tracking framework stopped"};
// A warning rather than an error: a source that runs dry is reported as the end of tracking.
inline constexpr MessageEntry kEmptySourceImage{LOG::Warning, 29001, "Received empty image from image source. Tracking finished"};
inline constexpr MessageEntry kLoadingCalibration{LOG::Info, 41000, "Loading calibration file from \"{}\""};
inline constexpr MessageEntry kCalibrationFileMissing{LOG::Error, 41001, "Cannot load camera calibration. File \"{}\" does not exist"};
inline constexpr MessageEntry kCalibrationFileInvalid{LOG::Error, 41002, "Could not read calibration file \"{}\". Please check JSON format"};
inline constexpr MessageEntry kFileSequenceInternalError{LOG::Error, 42100, "Could not initialize file sequence loader - internal error"};
// FileSequenceLoader::setupFromConfig fills it with the configured path whenever that path is not
// a directory, an empty path included.
inline constexpr MessageEntry kFileSequenceFolderMissing{LOG::Error, 42101, "Setup of file sequence loader failed: Directory \"{}\" does not exist"};
inline constexpr MessageEntry kFileSequenceInitialized{LOG::Info, 42102, "File sequence loader successfully initialized"};
// getImage logs this while no setup has created a reader, and then returns an empty image.
inline constexpr MessageEntry kFileSequenceNotInitialized{LOG::Error, 42103, "Cannot get next image. File sequence loader not initialized"};
// getImage logs this for an empty frame once the reader reports its end; otherwise it logs 42105
// below, with the file's path.
inline constexpr MessageEntry kFileSequenceEnd{LOG::Info, 42104, "End of file sequence reached"};
inline constexpr MessageEntry kFileSequenceImageCorrupt{LOG::Error, 42105, "Failed to load image \"{}\". File might be corrupted"};
inline constexpr MessageEntry kUSBCameraInternalError{LOG::Error, 42200, "Could not initialize USB camera - internal error"};
inline constexpr MessageEntry kUSBCameraNotOnAndroid{LOG::Error, 42201, "Usage of USB camera is not supported on android"};
inline constexpr MessageEntry kUSBCameraInitialized{LOG::Info, 42202, "USB camera successfully initialized"};
inline constexpr MessageEntry kUSBCameraNoImage{LOG::Error, 42203, "Could not retrieve image from USB camera - internal error"};
inline constexpr MessageEntry kUSBCameraAutoControlLocked{LOG::Error, 42210, "Could not set USB camera auto control value. Image source already initialized."};
inline constexpr MessageEntry kRecordingStarted{LOG::Info, 45101, "Recording started"};
inline constexpr MessageEntry kRecordingStopped{LOG::Info, 45102, "Recording stopped"};
inline constexpr MessageEntry kRecordingStartFailed{LOG::Error, 45103, "Recording could not be started. Unknown error."};
inline constexpr MessageEntry kRecordingStopFailed{LOG::Error, 45104, "Recording could not be stopped. Unknown error."};
inline constexpr MessageEntry kRecordingAlreadyActive{LOG::Error, 45105, "Could not start recording. Recording is already active."};
inline constexpr MessageEntry kRecordingNotActive{LOG::Error, 45106, "Could not stop recording. Recording is not active."};
// One placeholder, the root folder that is about to be created; logged as a warning.
inline constexpr MessageEntry kRecordingRootCreated{LOG::Warning, 45107, "Root folder does not exist, \"{}\" will be created."};
inline constexpr MessageEntry kCADNotSupportedMessage{LOG::Error, 12005, "CAD targets are currently not supported on Apple devices"};

}  // namespace Messages
}  // namespace HALVORN
