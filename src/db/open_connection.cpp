#include "db/open_connection.h"

#include "db/database_error.h"
#include "db/database_session.h"
#include "support/exception.h"
#include "support/log_file.h"
#include "support/secret_masking.h"

namespace qorvin {

namespace {

// Whether a value written bare could end its attribute, start another or lose its blanks.
bool NeedsBraces(const std::string& value) {
    if (value.empty()) {
        return false;
    }
    if (value.find_first_of(";{}=") != std::string::npos) {
        return true;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return blank(value.front()) || blank(value.back());
}

// A value as an attribute of a connect text: bare when it is plain, else in braces with every
// closing brace doubled, which the driver manager and drivers read back as the value itself.
std::string AttributeValue(const std::string& value) {
    if (!NeedsBraces(value)) {
        return value;
    }
    std::string braced = "{";
    for (const char c : value) {
        braced += c;
        if (c == '}') {
            braced += '}';
        }
    }
    braced += '}';
    return braced;
}

}  // namespace

ConnectionTexts BuildConnectionTexts(const std::string& dataSource, const std::string& userName,
                                     const std::string& password) {
    ConnectionTexts texts;
    texts.connect =
        dataSource.compare(0, 4, "DSN=") == 0 ? dataSource : FormatText("DSN=%1%;", dataSource);
    texts.display = MaskConnectionTextPasswords(texts.connect);
    if (!userName.empty()) {
        // A connection text written without its last ";" would take the user name into the
        // value of its last attribute.
        if (!texts.connect.empty() && texts.connect.back() != ';') {
            texts.connect += ';';
            texts.display += ';';
        }
        const std::string user = AttributeValue(userName);
        texts.connect += FormatText("Uid=%1%;Pwd=%2%;", user, AttributeValue(password));
        texts.display += FormatText("Uid=%1%;", user);
    }
    return texts;
}

bool OpenDBConnection(LogFile& log, DatabaseSession& session, const std::string& dataSource,
                      const std::string& userName, const std::string& password) {
    if (session.IsOpen()) {
        return true;
    }
    log.Log(kDebug, "OpenDBConnection: Connecting...");
    const ConnectionTexts texts = BuildConnectionTexts(dataSource, userName, password);
    try {
        if (session.Open(texts.connect)) {
            log.Log(kDebug, "OpenDBConnection: Connected.");
        } else {
            log.Log(kError, "OpenDBConnection: Unable to open database connection with query: %1%",
                    texts.display);
        }
    } catch (const DatabaseError& error) {
        throw Exception(
            "OpenDBConnection: Unable to open database connection with connection string: %1%: "
            "%2%.",
            texts.display, error.Text());
    }
    return session.IsOpen();
}

}  // namespace qorvin
