#include "config/settings_table.h"

#include <tinyxml.h>

#include "support/log_file.h"
#include "support/secret_masking.h"

namespace qorvin {

SettingsTable ReadSettings(const TiXmlElement* settings, LogFile& log) {
    SettingsTable table;
    if (settings == nullptr) {
        return table;
    }
    for (const TiXmlElement* setting = settings->FirstChildElement("setting"); setting != nullptr;
         setting = setting->NextSiblingElement("setting")) {
        const std::string* key = setting->Attribute(std::string("key"));
        const std::string* value = setting->Attribute(std::string("value"));
        if (key == nullptr || value == nullptr) {
            continue;
        }
        table[*key] = *value;
        if (log.Enabled(kDebug)) {
            const std::string shown = *key == "DSN" ? MaskConnectionTextPasswords(*value) : *value;
            log.Log(kDebug, "Configuration: Key:%1%, Value:%2%", *key, shown);
        }
    }
    return table;
}

std::optional<std::string> FindSetting(const SettingsTable& table, const std::string& key) {
    const auto found = table.find(key);
    if (found == table.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace qorvin
