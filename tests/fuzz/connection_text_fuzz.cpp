// The connection texts for arbitrary data-source texts, user names and passwords: the display
// text never holds the password, and a connect text made from a well-formed data-source text
// holds exactly its attributes followed by the user name and the password.
#include <strings.h>

#include <optional>
#include <utility>
#include <vector>

#include "db/open_connection.h"
#include "fuzz/fuzz_support.h"
#include "support/secret_masking.h"

using namespace qorvin;

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The attributes of a connect text as the driver manager reads it: "name=value" separated by
// ";", a value in braces running to its closing brace, in which "}}" stands for "}". Nothing
// when the text is not of that form (a brace left open, text after a closing brace).
std::optional<Attributes> ParseAttributes(const std::string& text) {
    Attributes attributes;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t equals = text.find('=', at);
        const std::size_t semicolon = text.find(';', at);
        if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
            return std::nullopt;
        }
        std::string name = text.substr(at, equals - at);
        std::string value;
        at = equals + 1;
        if (at < text.size() && text[at] == '{') {
            ++at;
            for (;;) {
                if (at >= text.size()) {
                    return std::nullopt;
                }
                if (text[at] == '}') {
                    if (at + 1 < text.size() && text[at + 1] == '}') {
                        value += '}';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                value += text[at++];
            }
            if (at < text.size() && text[at] != ';') {
                return std::nullopt;
            }
        } else {
            const std::size_t end = semicolon == std::string::npos ? text.size() : semicolon;
            value = text.substr(at, end - at);
            if (value.find_first_of("{}") != std::string::npos) {
                return std::nullopt;
            }
            at = end;
        }
        if (at < text.size()) {
            ++at;  // the ";"
        }
        attributes.emplace_back(std::move(name), std::move(value));
    }
    return attributes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::InputBytes input(data, size);
    const std::string dataSource = input.ShortText();
    const std::string userName = input.ShortText();
    const std::string password = input.Rest();
    const ConnectionTexts texts = BuildConnectionTexts(dataSource, userName, password);

    // A byte of the password that nothing else of the display could have brought in proves a
    // leak wherever the password shows.
    const std::string others = dataSource + userName + "DSN=;Uid{}*";
    const bool traceable = password.find_first_not_of(others) != std::string::npos;
    if (!userName.empty() && traceable && texts.display.find(password) != std::string::npos) {
        fuzz::Broken("the display text never holds the password", texts.display);
    }

    const std::string prefix =
        dataSource.compare(0, 4, "DSN=") == 0 ? dataSource : "DSN=" + dataSource + ";";
    const std::optional<Attributes> intended = ParseAttributes(prefix);
    if (!intended || userName.empty()) {
        return 0;
    }
    Attributes expected = *intended;
    expected.emplace_back("Uid", userName);
    expected.emplace_back("Pwd", password);
    const std::optional<Attributes> connect = ParseAttributes(texts.connect);
    if (!connect || *connect != expected) {
        fuzz::Broken("the connect text holds exactly the intended attributes", texts.connect);
    }
    return 0;
}
