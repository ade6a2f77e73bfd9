// The SQL writers of every dialect: an identifier, however hostile, ends its quoting exactly where
// the writer meant it to, and reads back as itself, by a small tokenizer of the quoting rules.
// Text values never enter the SQL text: they are bound as parameters.
#include <optional>

#include "db/sql_settings.h"
#include "db/sql_text.h"
#include "fuzz/fuzz_support.h"

using namespace qorvin;

namespace {

class Settings : public SqlSettings {
  public:
    Settings(SqlDialect dialect, std::string left, std::string right)
        : dialect_(dialect), left_(std::move(left)), right_(std::move(right)) {}
    SqlDialect Dialect() const override { return dialect_; }
    const std::string& Schema() const override { return schema_; }
    const std::string& LeftPunctuation() const override { return left_; }
    const std::string& RightPunctuation() const override { return right_; }

  private:
    SqlDialect dialect_;
    std::string schema_;
    std::string left_;
    std::string right_;
};

// The content of a token that opens at text[0] with `open` and closes with `close`, in which a
// doubled `close` stands for one; nothing unless the closing character is the last of the text.
std::optional<std::string> ReadQuoted(const std::string& text, char open, char close) {
    if (text.empty() || text[0] != open) {
        return std::nullopt;
    }
    std::string content;
    for (std::size_t at = 1; at < text.size(); ++at) {
        if (text[at] == close) {
            if (at + 1 < text.size() && text[at + 1] == close) {
                content += close;
                ++at;
            } else {
                return at + 1 == text.size() ? std::optional<std::string>(content) : std::nullopt;
            }
        } else {
            content += text[at];
        }
    }
    return std::nullopt;
}

constexpr SqlDialect kDialects[] = {
    SqlDialect::kStandard, SqlDialect::kPostgresql, SqlDialect::kDb2,
    SqlDialect::kMssql,    SqlDialect::kMysql,      SqlDialect::kOracle,
    SqlDialect::kAccess,   SqlDialect::kDenodo,     SqlDialect::kTeradata,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::InputBytes input(data, size);
    const SqlDialect dialect = kDialects[input.Byte() % (sizeof kDialects / sizeof kDialects[0])];
    static const char* const kPunctuation[][2] = {{"[", "]"}, {"\"", "\""}, {"`", "`"}};
    const auto& punctuation = kPunctuation[input.Byte() % 3];
    const Settings settings(dialect, punctuation[0], punctuation[1]);
    const std::string value = input.Rest();

    // A name ends at the one closing mark that is not doubled, which is the last character.
    // Brackets outside T-SQL hold none of the characters SQLite and its driver read there as
    // SQL; a name with one of them is written between double quotes instead.
    const std::string quoted = QuoteIdentifier(settings, value);
    const bool brackets = punctuation[0][0] == '[';
    const bool doubleQuoted = brackets && !quoted.empty() && quoted[0] == '"';
    const char open = doubleQuoted ? '"' : punctuation[0][0];
    const char close = doubleQuoted ? '"' : punctuation[1][0];
    const std::optional<std::string> name = ReadQuoted(quoted, open, close);
    if (!name || *name != value) {
        fuzz::Broken("a quoted name ends where the writer meant and reads back", quoted);
    }
    const bool tsql = dialect == SqlDialect::kMssql || dialect == SqlDialect::kAccess;
    if (brackets && !tsql && !doubleQuoted && value.find_first_of("]'\";?") != std::string::npos) {
        fuzz::Broken("brackets outside T-SQL carry no closing bracket, quote, ';' or '?'", quoted);
    }
    if (doubleQuoted && (tsql || value.find_first_of("]'\";?") == std::string::npos)) {
        fuzz::Broken("only a name the brackets cannot carry goes between double quotes", quoted);
    }

    return 0;
}
