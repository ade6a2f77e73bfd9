#pragma once

#include <map>
#include <optional>
#include <string>

class TiXmlElement;

namespace qorvin {

class LogFile;

// The settings of a configuration file, key to value, ordered bytewise by key.
using SettingsTable = std::map<std::string, std::string>;

// Reads every "setting" child that has both a "key" and a "value" attribute; a later setting of
// a key replaces an earlier one. Each accepted setting is traced in the log, a connection text's
// passwords masked. Without an element the table is empty.
SettingsTable ReadSettings(const TiXmlElement* settings, LogFile& log);

// The value of the key, or nothing when it is absent or empty.
std::optional<std::string> FindSetting(const SettingsTable& table, const std::string& key);

}  // namespace qorvin
