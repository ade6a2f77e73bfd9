#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qorvin {

using SettingList = std::vector<std::pair<std::string, std::string>>;

// The text of a new configuration file that holds exactly these settings, in order, printed as
// TinyXML prints a document.
std::string NewConfigurationText(const SettingList& settings);

// The text of an existing configuration file with these settings brought up to date: each key
// that the file already holds gets the new value in place, each one that it lacks is appended,
// and every other setting, comment and node stays as it was. Nothing when the existing text is
// not a document that can be read.
std::optional<std::string> UpdatedConfigurationText(const std::string& existing,
                                                    const SettingList& settings);

}  // namespace qorvin
