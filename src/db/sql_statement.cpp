#include "db/sql_statement.h"

namespace qorvin {

std::string TraceText(const SqlStatement& statement) {
    if (statement.parameters.empty()) {
        return statement.text;
    }
    std::string trace = statement.text;
    trace.append(" -- parameters: ");
    bool first = true;
    for (const std::string& value : statement.parameters) {
        trace.append(first ? "'" : ", '");
        first = false;
        for (const char c : value) {
            trace.push_back(c);
            if (c == '\'') {
                trace.push_back(c);
            }
        }
        trace.push_back('\'');
    }
    return trace;
}

}  // namespace qorvin
