#pragma once

#include <string>

namespace KYRVision {

// The mesh importer hangs or aborts the process on some malformed PLY
// headers (an unterminated header, a misspelt keyword, binary bytes in a
// property line), so PLY files are checked before they reach it. A file is a
// PLY file when it starts with "ply" or is named .ply; it passes when its
// header is "ply", a "format" line, then only "comment", "obj_info",
// "element <name> <count>" and "property" lines with known types, ending in
// "end_header", all within 64 KiB. Files of other kinds always pass.
bool PassesPlyHeaderCheck(const std::string& path);

}  // namespace KYRVision
