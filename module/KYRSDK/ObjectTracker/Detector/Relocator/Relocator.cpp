#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"

#include <utility>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"

namespace KYRSDK {

Relocator::Relocator(const RelocatorParameters& parameters) : mParameters(parameters) {}

Relocator::~Relocator() = default;

void Relocator::initialize(const TrackingModelTable& models, std::shared_ptr<KYRVision::Camera> camera,
                           double pyramidScale) {
  std::lock_guard<std::mutex> guard(mMutex);
  mCamera = std::move(camera);
  mPyramidScale = pyramidScale;
  mTargets.clear();
  for (const auto& [name, model] : models) mTargets.emplace(name, model.get());
}

std::size_t Relocator::registeredTargetCount() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mTargets.size();
}

double Relocator::pyramidScale() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mPyramidScale;
}

std::shared_ptr<Relocator::VisualizationData> Relocator::getVisualizationData() {
  std::lock_guard<std::mutex> guard(mMutex);
  if (!mVisualizationData) mVisualizationData = std::make_shared<VisualizationData>();
  return mVisualizationData;
}

}  // namespace KYRSDK
