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
// become "\n", as the loader reads them). A text that cannot be edited so that the loader reads
// exactly the old settings with these new values (a malformed part that the loader tolerates),
// or whose top level is not that of a well-formed document with "settings" as its one element
// (another root element, a second one, text, an unfinished node, bytes behind a zero byte), is
// written anew instead: the settings the loader reads, in their order, with the new values, and
// none of its comments or other nodes; so that a save never adds a second top-level element.
// Nothing when the existing text is not a document that the loader accepts, or when not even a new
// document would read back as meant.
std::optional<std::string> UpdatedConfigurationText(const std::string& existing,
                                                    const SettingList& settings);

}  // namespace qorvin
