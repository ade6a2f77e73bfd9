#pragma once

#include <cstdint>
#include <string>

namespace qorvin {

// Writes one record to "<data folder>/<word>QorvinLog.log" under one process-wide lock, with no
// threshold and a size limit of 10 MiB. The exported functions log their failures here with
// the word "Kestrova". The data folder is looked up anew for every record.
void LogToNamedFile(int32_t level, const char* message, const std::string& word);

}  // namespace qorvin
