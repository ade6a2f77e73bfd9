#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin_session.h"

namespace qorvin::host {

// The events of one batch as the plug-in lays them out: one time per distinct event time, and
// for each requested tag its cells at those times.
struct BatchEvents {
    int32_t reference = 0;
    // What the reference is: "given", "the batch's start" or "the first event".
    std::string referenceOrigin;
    // The event times, ascending; -1 for events without a time.
    std::vector<int64_t> times;
    // One row per requested tag, with a cell per event time (none for tags of other nodes).
    std::vector<std::vector<Cell>> rows;
};

// Reads the events of the batch for the tags through qorvin2_connectionReadDiscreteData. The
// ages count from the reference when one is given, else from the batch's start as a node of the
// connection knows it (qorvin2_nodeGetBatchTimes), else from the first event. The event times
// come from the node's "$BatchAge(s)" tag, read beside the tags; they are exact while they lie
// less than 2^24 s (194 days) from the reference, as the ages are single-precision floats.
// A plug-in without the function, or a connection without a discrete node, is a HostError.
BatchEvents ReadBatchEvents(PluginSession& session, const std::vector<TagHandle>& tags,
                            const std::string& batch, std::optional<int32_t> reference);

}  // namespace qorvin::host
