#include "config/configuration_writer.h"

#include <tinyxml.h>

namespace qorvin {

namespace {

constexpr const char* kSettingsElement = "settings";
constexpr const char* kSettingElement = "setting";

void AppendSetting(TiXmlElement& settings, const std::string& key, const std::string& value) {
    TiXmlElement setting(kSettingElement);
    setting.SetAttribute(std::string("key"), key);
    setting.SetAttribute(std::string("value"), value);
    settings.InsertEndChild(setting);
}

// Sets the value of every setting of the key; false when the element holds none.
bool UpdateSetting(TiXmlElement& settings, const std::string& key, const std::string& value) {
    bool found = false;
    for (TiXmlElement* setting = settings.FirstChildElement(kSettingElement); setting != nullptr;
         setting = setting->NextSiblingElement(kSettingElement)) {
        const std::string* settingKey = setting->Attribute(std::string("key"));
        if (settingKey != nullptr && *settingKey == key) {
            setting->SetAttribute(std::string("value"), value);
            found = true;
        }
    }
    return found;
}

// TinyXML reads a file with its line ends made plain; a text parsed directly gets the same.
std::string WithUnixLineEnds(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::string::size_type at = 0; at < text.size(); ++at) {
        if (text[at] == '\r') {
            plain.push_back('\n');
            if (at + 1 < text.size() && text[at + 1] == '\n') {
                ++at;
            }
        } else {
            plain.push_back(text[at]);
        }
    }
    return plain;
}

std::string Print(const TiXmlDocument& document) {
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    return printer.Str();
}

}  // namespace

std::string NewConfigurationText(const SettingList& settings) {
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "", ""));
    TiXmlElement element(kSettingsElement);
    for (const auto& [key, value] : settings) {
        AppendSetting(element, key, value);
    }
    document.InsertEndChild(element);
    return Print(document);
}

std::optional<std::string> UpdatedConfigurationText(const std::string& existing,
                                                    const SettingList& settings) {
    TiXmlDocument document;
    document.Parse(WithUnixLineEnds(existing).c_str());
    if (document.Error()) {
        return std::nullopt;
    }
    TiXmlElement* element = document.FirstChildElement(kSettingsElement);
    if (element == nullptr) {
        element = document.InsertEndChild(TiXmlElement(kSettingsElement))->ToElement();
    }
    for (const auto& [key, value] : settings) {
        if (!UpdateSetting(*element, key, value)) {
            AppendSetting(*element, key, value);
        }
    }
    return Print(document);
}

}  // namespace qorvin
