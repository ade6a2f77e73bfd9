#pragma once

#include <string>
#include <vector>

#include "history_grid.h"
#include "history_table.h"
#include "plugin_library.h"

namespace qorvin::bench {

using host::PluginLibrary;

// A connection of the plug-in, opened by name as a host opens it (which also connects to the
// database and lists the table's columns) and closed when the object goes.
class PluginConnection {
  public:
    PluginConnection(const PluginLibrary& library, const std::string& name);
    ~PluginConnection();
    PluginConnection(const PluginConnection&) = delete;
    PluginConnection& operator=(const PluginConnection&) = delete;

    // The handles of the table's tags v1..vk, in that order. Raises std::runtime_error when the
    // connection does not show them.
    std::vector<TagHandle> ValueTags(const HistoryTable& table) const;

    // One grid read of every tag, the host freeing each row it got; the seconds of the call
    // and of the freeing. Raises std::runtime_error when the call fails or the grid is not what
    // sample and hold makes of the table (checked between the two, untimed).
    double TimedGridRead(const std::vector<TagHandle>& tags, const HistoryTable& table,
                         const HistoryGrid& grid) const;

  private:
    NodeHandle TableNode(const HistoryTable& table) const;
    std::string TakeString(StringHandle string) const;
    void CheckGrid(const std::vector<VectorHandle>& rows, const HistoryTable& table,
                   const HistoryGrid& grid) const;
    void CheckRow(VectorHandle row, int64_t sourceRow, uint32_t columns) const;

    const PluginLibrary& library_;
    std::string name_;
    ConnectionHandle connection_ = nullptr;
};

}  // namespace qorvin::bench
