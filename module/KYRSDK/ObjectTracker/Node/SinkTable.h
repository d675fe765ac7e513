#pragma once

#include <fstream>
#include <list>
#include <locale>
#include <string>

namespace KYRSDK {

// Writes a sink table: a header line, then one line per entry of every
// record (records in order, entries in name order) with the frame id, the
// name, the pose (translation, then quaternion w first), inliers, RMSE and
// status. Numbers are written in the classic locale, doubles as %g would;
// a name holding a separator, quote or line break is quoted.
void WriteSinkTableHeader(std::ostream& stream);
void WriteSinkTableName(std::ostream& stream, const std::string& name);

template <typename Record>
bool WriteSinkTable(const std::string& path, const std::list<Record>& records) {
  std::ofstream stream(path, std::ios::out | std::ios::trunc);
  if (!stream) return false;
  stream.imbue(std::locale::classic());
  WriteSinkTableHeader(stream);
  for (const Record& record : records) {
    for (const auto& [name, entry] : record.mEntries) {
      const auto& t = entry.mPose.mTranslation;
      const auto& q = entry.mPose.mSO3;
      stream << record.mKey.mFrameId << ',';
      WriteSinkTableName(stream, name);
      stream << ',' << t.x() << ',' << t.y() << ',' << t.z() << ',' << q.w() << ',' << q.x() << ',' << q.y() << ','
             << q.z() << ',' << entry.mInlierCount << ',' << entry.mRMSE << ',' << entry.mStatus << '\n';
    }
  }
  stream.close();
  return !stream.fail();
}

}  // namespace KYRSDK
