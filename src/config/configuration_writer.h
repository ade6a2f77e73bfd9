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

// The text of an existing configuration file with these settings brought up to date: each
// setting of a key that the file already holds gets the new value in place, each key that it
// lacks is appended to the settings, and every other byte of the file stays as it was (line ends
// become "\n", as the loader reads them). Nothing when the existing text is not a document that
// the loader accepts, or when the new text would not give the loader exactly the old settings
// with these new values.
std::optional<std::string> UpdatedConfigurationText(const std::string& existing,
                                                    const SettingList& settings);

}  // namespace qorvin
