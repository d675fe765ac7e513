/*
 * Writes the sink table's header line and a name cell, quoting any name that holds a comma, quote
 * or line break.
 */
#include "KYRSDK/ObjectTracker/Node/SinkTable.h"

namespace KYRSDK {

void WriteSinkTableHeader(std::ostream& stream) { stream << "mID,target,tx,ty,tz,qw,qx,qy,qz,Inliers,RMSE,Status\n"; }

void WriteSinkTableName(std::ostream& stream, const std::string& name) {
  if (name.find_first_of(",\"\r\n") == std::string::npos) {
    stream << name;
    return;
  }
  stream << '"';
  for (const char c : name) {
    // Each quote is doubled, so a"b is written as "a""b".
    if (c == '"') stream << '"';
    stream << c;
  }
  stream << '"';
}

}  // namespace KYRSDK
