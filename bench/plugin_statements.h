#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history_grid.h"
#include "history_table.h"

namespace qorvin::bench {

// What the plug-in sends for a connection, made by the plug-in's own code from the connection's
// configuration file, so that the bare reads run the very text the plug-in runs.
struct PluginStatements {
    std::string connectText;
    uint32_t queryTimeout = 0;
    // The range statement of a grid read over every column of the table, in column order.
    std::string rangeQuery;
    // The dialect's time literals and quoted names, for the statements that fill the table.
    std::string quotedTable;
    std::string quotedTime;
    std::vector<std::string> quotedValueColumns;  // v1..vk
    std::string firstTimeLiteral;
    std::string lastTimeLiteral;
};

// Reads "<data folder>/Kestrova_<connection>Configuration.xml". Raises on a file that cannot be
// read.
PluginStatements PluginStatementsFor(const std::string& connection, const HistoryTable& table,
                                     const HistoryGrid& grid);

}  // namespace qorvin::bench
