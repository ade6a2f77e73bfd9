#include "config/configuration_writer.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "config/parser_text.h"
#include "platform/file_system.h"

namespace qorvin {

namespace {

constexpr const char* kSettingsElement = "settings";
constexpr const char* kSettingElement = "setting";

// The line end of a text: that of its first line, or the platform's for a text of one line.
const char* LineEndOf(const std::string& text) {
    const std::string::size_type end = text.find_first_of("\r\n");
    if (end == std::string::npos) {
        return platform::kLineEnd;
    }
    return text.compare(end, 2, "\r\n") == 0 ? "\r\n" : "\n";
}

// A text of plain line ends ("\n") with the line end given; the editing works on plain ones.
std::string WithLineEnds(const std::string& plain, const char* lineEnd) {
    if (std::strcmp(lineEnd, "\n") == 0) {
        return plain;
    }
    std::string text;
    text.reserve(plain.size() + plain.size() / 16);
    for (const char character : plain) {
        if (character == '\n') {
            text += lineEnd;
        } else {
            text += character;
        }
    }
    return text;
}

std::string Print(const TiXmlDocument& document) {
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    return printer.Str();
}

// The settings as the loader sees them: the text parsed as a loaded file is, and every "setting"
// child of the first top-level "settings" element that has both attributes, the last one of a
// key winning; in the order in which each key first appears. Nothing when the text is not a
// document that the loader accepts.
std::optional<SettingList> LoadedSettingList(const std::string& text) {
    TiXmlDocument document;
    document.Parse(ParserText(text).c_str());
    if (document.Error()) {
        return std::nullopt;
    }
    SettingList list;
    std::map<std::string, std::size_t> places;
    const TiXmlElement* settings = document.FirstChildElement(kSettingsElement);
    for (const TiXmlElement* setting =
             settings != nullptr ? settings->FirstChildElement(kSettingElement) : nullptr;
         setting != nullptr; setting = setting->NextSiblingElement(kSettingElement)) {
        const std::string* key = setting->Attribute(std::string("key"));
        const std::string* value = setting->Attribute(std::string("value"));
        if (key == nullptr || value == nullptr) {
            continue;
        }
        const auto [place, added] = places.emplace(*key, list.size());
        if (added) {
            list.emplace_back(*key, *value);
        } else {
            list[place->second].second = *value;
        }
    }
    return list;
}

std::optional<std::map<std::string, std::string>> LoadedSettings(const std::string& text) {
    const std::optional<SettingList> list = LoadedSettingList(text);
    if (!list) {
        return std::nullopt;
    }
    return std::map<std::string, std::string>(list->begin(), list->end());
}

// Where, in a configuration text, the settings are: the byte range of the "value" attribute of
// every "setting" that has a key and a value, and where new settings go.
struct SettingsLayout {
    struct Setting {
        std::string key;
        std::string value;
        std::size_t attributeBegin = 0;  // the attribute's name
        std::size_t attributeEnd = 0;    // just after its value
    };
    TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN;
    std::vector<Setting> settings;
    bool hasSettingsElement = false;
    bool emptySettingsElement = false;  // "<settings/>": its "/>" begins at insertAt
    std::size_t insertAt = 0;           // before "</settings>", or where a new element goes
    // Whether the top level is that of a well-formed document whose one element, when it has
    // one, is "settings": a declaration first, a document type before the element, comments,
    // and nothing else. Only then can the settings be edited in place without the result
    // holding a second top-level element or whatever else the parser reads past.
    bool plainTopLevel = true;
};

// Walks a text the way TinyXML's document parser does, calling TinyXML's own parser for every
// node, so that its idea of where each node and attribute begins and ends is the library's. Only
// the loops that link the nodes are repeated here; they follow TiXmlDocument::Parse,
// TiXmlElement::Parse and TiXmlElement::ReadValue of TinyXML 2.6. Deriving from the document
// gives access to the library's scanning helpers, and makes this object the document that the
// nodes report their errors to.
class SettingsScanner : public TiXmlDocument {
  public:
    // Nothing when the walk fails where the loader's parse would not.
    std::optional<SettingsLayout> Scan(const char* text) {
        start_ = text;
        SettingsLayout layout;
        const char* p = text;
        if (p == nullptr || *p == '\0') {
            return std::nullopt;
        }
        TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN;
        const auto* bytes = reinterpret_cast<const unsigned char*>(p);
        if (bytes[0] == 0xefU && bytes[1] == 0xbbU && bytes[2] == 0xbfU) {
            encoding = TIXML_ENCODING_UTF8;
        }
        const char* const textEnd = text + std::strlen(text);
        // Where a new settings element goes: after the last node that the parser read whole,
        // so that a node it gives up on cannot hide the element.
        const char* insertAt = textEnd;
        int nodes = 0;
        int elements = 0;
        p = SkipWhiteSpace(p, encoding);
        while (p != nullptr && *p != '\0') {
            const char* nodeStart = p;
            insertAt = nodeStart;
            std::unique_ptr<TiXmlNode> node(Identify(p, encoding));
            if (!node) {
                layout.plainTopLevel = false;
                break;
            }
            p = node->Parse(p, nullptr, encoding);
            if (Error()) {
                return std::nullopt;
            }
            if (!PlainTopLevelNode(*node, nodes++, elements)) {
                layout.plainTopLevel = false;
            }
            if (!layout.hasSettingsElement && node->ToElement() != nullptr &&
                node->ValueStr() == kSettingsElement) {
                layout.hasSettingsElement = true;
                layout.encoding = encoding;
                if (p == nullptr || !ScanSettingsElement(nodeStart, encoding, layout) ||
                    layout.insertAt > Offset(p)) {
                    return std::nullopt;
                }
            }
            if (encoding == TIXML_ENCODING_UNKNOWN && node->ToDeclaration() != nullptr) {
                encoding = EncodingOf(*node->ToDeclaration());
            }
            // A node that ran to the end of the text without its closing mark would take in
            // whatever came after it.
            if (p == nullptr || p > textEnd ||
                (p == textEnd && !EndsWhole(*node, nodeStart, textEnd))) {
                p = nullptr;
                layout.plainTopLevel = false;
                break;
            }
            insertAt = p;
            p = SkipWhiteSpace(p, encoding);
        }
        if (p != nullptr && *p != '<') {
            insertAt = p;  // the end, or text that ends the document
            if (*p != '\0') {
                layout.plainTopLevel = false;
            }
        }
        if (!layout.hasSettingsElement) {
            layout.encoding = encoding;
            layout.insertAt = Offset(insertAt);
        }
        return layout;
    }

  private:
    std::size_t Offset(const char* p) const { return static_cast<std::size_t>(p - start_); }

    // Whether a node may stand at the top level of a document of settings, as the node with the
    // index `index`, after `elements` elements (counted here).
    static bool PlainTopLevelNode(const TiXmlNode& node, int index, int& elements) {
        if (node.ToElement() != nullptr) {
            return ++elements == 1 && node.ValueStr() == kSettingsElement;
        }
        if (node.ToDeclaration() != nullptr) {
            return index == 0;
        }
        if (node.ToUnknown() != nullptr) {
            return elements == 0 && node.ValueStr().rfind("!DOCTYPE", 0) == 0;
        }
        return node.ToComment() != nullptr;
    }

    // Whether a node that the parser read up to the end of the text ends with its closing mark.
    static bool EndsWhole(const TiXmlNode& node, const char* begin, const char* end) {
        const std::string text(begin, end);
        const auto endsWith = [&](const std::string& mark, std::size_t shortest) {
            return text.size() >= shortest &&
                   text.compare(text.size() - mark.size(), mark.size(), mark) == 0;
        };
        if (node.ToElement() != nullptr) {
            return true;  // its end tag was found, or the parser reported an error
        }
        if (node.ToComment() != nullptr) {
            return endsWith("-->", 7);
        }
        if (node.ToText() != nullptr) {
            return endsWith("]]>", 12);
        }
        return endsWith(">", 2);
    }

    static TiXmlEncoding EncodingOf(const TiXmlDeclaration& declaration) {
        const char* name = declaration.Encoding();
        if (*name == '\0' || StringEqual(name, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
            StringEqual(name, "UTF8", true, TIXML_ENCODING_UNKNOWN)) {
            return TIXML_ENCODING_UTF8;
        }
        return TIXML_ENCODING_LEGACY;
    }

    // Skips "<", the name and the attributes of a start tag, handing each attribute with its
    // range to the visitor; gives the "/" or ">" that ends the tag, or nothing.
    template <typename Visit>
    const char* WalkStartTag(const char* p, TiXmlEncoding encoding, Visit&& visit) {
        p = SkipWhiteSpace(p, encoding);
        if (p == nullptr || *p != '<') {
            return nullptr;
        }
        std::string name;
        p = ReadName(SkipWhiteSpace(p + 1, encoding), &name, encoding);
        while (p != nullptr && *p != '\0') {
            p = SkipWhiteSpace(p, encoding);
            if (p == nullptr || *p == '\0') {
                return nullptr;
            }
            if (*p == '/' || *p == '>') {
                return p;
            }
            TiXmlAttribute attribute;
            const char* attributeStart = p;
            p = attribute.Parse(p, nullptr, encoding);
            if (p == nullptr || *p == '\0') {
                return nullptr;
            }
            visit(attribute, attributeStart, p);
        }
        return nullptr;
    }

    bool ScanSettingsElement(const char* p, TiXmlEncoding encoding, SettingsLayout& layout) {
        p = WalkStartTag(p, encoding, [](const TiXmlAttribute&, const char*, const char*) {});
        if (p == nullptr) {
            return false;
        }
        if (*p == '/') {
            layout.emptySettingsElement = true;
            layout.insertAt = Offset(p);
            return true;
        }
        // The content, as TiXmlElement::ReadValue reads it.
        ++p;
        const char* withWhiteSpace = p;
        p = SkipWhiteSpace(p, encoding);
        while (p != nullptr && *p != '\0') {
            if (*p != '<') {
                TiXmlText text("");
                p = text.Parse(IsWhiteSpaceCondensed() ? p : withWhiteSpace, nullptr, encoding);
            } else if (StringEqual(p, "</", false, encoding)) {
                layout.insertAt = Offset(p);
                return true;
            } else {
                const char* nodeStart = p;
                std::unique_ptr<TiXmlNode> node(Identify(p, encoding));
                if (!node) {
                    return false;
                }
                p = node->Parse(p, nullptr, encoding);
                if (node->ToElement() != nullptr && node->ValueStr() == kSettingElement &&
                    !ScanSetting(nodeStart, encoding, layout)) {
                    return false;
                }
            }
            if (Error()) {
                return false;
            }
            withWhiteSpace = p;
            p = SkipWhiteSpace(p, encoding);
        }
        return false;
    }

    bool ScanSetting(const char* p, TiXmlEncoding encoding, SettingsLayout& layout) {
        SettingsLayout::Setting setting;
        bool hasKey = false;
        bool hasValue = false;
        const char* end = WalkStartTag(
            p, encoding,
            [&](const TiXmlAttribute& attribute, const char* begin, const char* after) {
                if (attribute.NameTStr() == "key") {
                    setting.key = attribute.ValueStr();
                    hasKey = true;
                } else if (attribute.NameTStr() == "value") {
                    setting.value = attribute.ValueStr();
                    setting.attributeBegin = Offset(begin);
                    setting.attributeEnd = Offset(after);
                    hasValue = true;
                }
            });
        if (end == nullptr) {
            return false;
        }
        if (hasKey && hasValue) {
            layout.settings.push_back(std::move(setting));
        }
        return true;
    }

    const char* start_ = nullptr;
};

// The value as the text of a double-quoted attribute that TinyXML reads back as exactly these
// bytes. In a UTF-8 document the parser takes a lead byte together with the bytes that its
// sequence length claims, whatever they are, so such a group is written as it stands; every
// other byte is written plainly or, where the parser would read it otherwise, as a reference.
std::string AttributeText(const std::string& value, TiXmlEncoding encoding) {
    std::string text;
    std::size_t at = 0;
    while (at < value.size()) {
        const auto byte = static_cast<unsigned char>(value[at]);
        const int length = encoding == TIXML_ENCODING_UTF8 ? TiXmlBase::utf8ByteTable[byte] : 1;
        if (length > 1) {
            text.append(value, at, static_cast<std::size_t>(length));
            at += static_cast<std::size_t>(length);
            continue;
        }
        switch (byte) {
            case '\0':
                // What "&#;" and "&#0;" are read as.
                text += "&#0;";
                break;
            case '&':
                text += "&amp;";
                break;
            case '<':
                text += "&lt;";
                break;
            case '"':
                text += "&quot;";
                break;
            case '\r':
                text += "&#13;";
                break;
            default:
                text.push_back(static_cast<char>(byte));
                break;
        }
        ++at;
    }
    return text;
}

std::string SettingText(const std::string& key, const std::string& value, TiXmlEncoding encoding) {
    return "    <" + std::string(kSettingElement) + " key=\"" + AttributeText(key, encoding) +
           "\" value=\"" + AttributeText(value, encoding) + "\" />\n";
}

}  // namespace

std::string NewConfigurationText(const SettingList& settings) {
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "", ""));
    TiXmlElement element(kSettingsElement);
    for (const auto& [key, value] : settings) {
        TiXmlElement setting(kSettingElement);
        setting.SetAttribute(std::string("key"), key);
        setting.SetAttribute(std::string("value"), value);
        element.InsertEndChild(setting);
    }
    document.InsertEndChild(element);
    return WithLineEnds(Print(document), platform::kLineEnd);
}

namespace {

// The loaded settings with the new values, as a new document: for a file whose bytes cannot be
// edited in place so that the loader reads them back as meant. Everything the loader reads
// survives; comments and other nodes do not.
std::optional<std::string> RegeneratedText(const SettingList& loaded, const SettingList& settings,
                                           const std::map<std::string, std::string>& expected) {
    SettingList merged = loaded;
    for (const auto& setting : settings) {
        const auto found = std::find_if(merged.begin(), merged.end(), [&](const auto& old) {
            return old.first == setting.first;
        });
        if (found != merged.end()) {
            found->second = setting.second;
        } else {
            merged.push_back(setting);
        }
    }
    // Written as the in-place update writes a setting, which also keeps a zero byte. In a
    // UTF-8 document a value that holds a broken UTF-8 sequence cannot be written so that it is
    // read back as it is; in a document of a single-byte encoding every byte stands for itself.
    for (const TiXmlEncoding encoding : {TIXML_ENCODING_UTF8, TIXML_ENCODING_LEGACY}) {
        std::string text = encoding == TIXML_ENCODING_UTF8
                               ? "<?xml version=\"1.0\" ?>\n"
                               : "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n";
        text += "<" + std::string(kSettingsElement) + ">\n";
        for (const auto& [key, value] : merged) {
            text += SettingText(key, value, encoding);
        }
        text += "</" + std::string(kSettingsElement) + ">\n";
        if (LoadedSettings(text) == expected) {
            return text;
        }
    }
    return std::nullopt;
}

// The in-place update; nothing where the layout of the text cannot be told or the edited text
// would not read back as meant.
std::optional<std::string> EditedText(const std::string& text, const SettingList& settings,
                                      const std::map<std::string, std::string>& expected) {
    // The parser, like the loader, stops at a zero byte.
    const std::size_t parsedLength = std::strlen(text.c_str());
    SettingsScanner scanner;
    const std::string parsed = ParserText(text);
    const std::optional<SettingsLayout> layout = scanner.Scan(parsed.c_str());
    // Bytes behind a zero byte, which no XML document holds, are only dropped by a new
    // document.
    if (!layout || layout->insertAt > parsedLength || !layout->plainTopLevel ||
        parsedLength != text.size()) {
        return std::nullopt;
    }

    // Replacements in the order of the text: each (begin, end, new text).
    struct Edit {
        std::size_t begin;
        std::size_t end;
        std::string replacement;
    };
    std::vector<Edit> edits;
    std::string appended;
    for (const auto& [key, value] : settings) {
        bool present = false;
        for (const SettingsLayout::Setting& setting : layout->settings) {
            if (setting.key != key) {
                continue;
            }
            present = true;
            if (setting.value != value) {
                edits.push_back({setting.attributeBegin, setting.attributeEnd,
                                 "value=\"" + AttributeText(value, layout->encoding) + "\""});
            }
        }
        if (!present) {
            appended += SettingText(key, value, layout->encoding);
        }
    }
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.begin < b.begin; });

    std::string updated;
    std::size_t copied = 0;
    for (const Edit& edit : edits) {
        updated.append(text, copied, edit.begin - copied);
        updated += edit.replacement;
        copied = edit.end;
    }
    updated.append(text, copied, layout->insertAt - copied);
    copied = layout->insertAt;
    if (!appended.empty() || !layout->hasSettingsElement) {
        const bool atLineStart = updated.empty() || updated.back() == '\n';
        if (!layout->hasSettingsElement) {
            updated += std::string(atLineStart ? "" : "\n") + "<" + kSettingsElement + ">\n" +
                       appended + "</" + kSettingsElement + ">\n";
        } else if (layout->emptySettingsElement) {
            // "<settings/>" becomes a start tag, the new settings and an end tag.
            updated += ">\n" + appended + "</" + kSettingsElement + ">";
            copied += 2;
        } else {
            updated += (atLineStart ? "" : "\n") + appended;
        }
    }
    updated.append(text, copied, std::string::npos);

    // The text must give the loader exactly the settings intended.
    if (LoadedSettings(updated) != expected) {
        return std::nullopt;
    }
    return updated;
}

}  // namespace

std::optional<std::string> UpdatedConfigurationText(const std::string& existing,
                                                    const SettingList& settings) {
    const std::string text = WithPlainLineEnds(existing);
    const std::optional<SettingList> loaded = LoadedSettingList(text);
    if (!loaded) {
        return std::nullopt;
    }
    std::map<std::string, std::string> expected(loaded->begin(), loaded->end());
    for (const auto& [key, value] : settings) {
        expected[key] = value;
    }
    // A file keeps its line ends, whoever edited it last and on which system.
    const char* lineEnd = LineEndOf(existing);
    if (std::optional<std::string> edited = EditedText(text, settings, expected)) {
        return WithLineEnds(*edited, lineEnd);
    }
    const std::optional<std::string> regenerated = RegeneratedText(*loaded, settings, expected);
    if (!regenerated) {
        return std::nullopt;
    }
    return WithLineEnds(*regenerated, lineEnd);
}

}  // namespace qorvin
