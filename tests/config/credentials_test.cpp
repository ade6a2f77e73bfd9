// OpenSSL's Blowfish serves only as an independent implementation to compare with; OpenSSL 3
// marks it deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "config/credentials.h"

#include <gtest/gtest.h>
#ifdef QORVIN_TEST_WITH_OPENSSL
#include <openssl/blowfish.h>
#endif

#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "config/blowfish_cipher.h"
#include "config/credential_key.h"
#include "config/hex_text.h"
#include "fixtures/temporary_folder.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "support/exception.h"
#include "support/log_file.h"

namespace qorvin {
namespace {

namespace fs = std::filesystem;

using Record = std::pair<std::string, std::string>;

// Every record of a log text, as (level name, message).
std::vector<Record> Records(const std::string& text) {
    // Built once and reused by later calls. A record is a header line, one message line and an
    // empty line, with either kind of line end. The iterator skips text that does not fit, so a
    // message spread over several lines yields no record.
    static const std::regex record(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\] \[TID:\d+\] \[(\w+)\]\r?\n([^\r\n]*)\r?\n\r?\n)");
    std::vector<Record> records;
    // A default-constructed sregex_iterator is the end marker. The matches point into text, so the
    // strings are copied out while it is still alive.
    for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it) {
        records.emplace_back((*it)[1], (*it)[2]);
    }
    return records;
}

// Hexadecimal written independently of the code under test.
std::string PrintedHex(const std::string& bytes) {
    std::string text;
    // The unsigned type matters: a negative char would be sign-extended and 0xab would print as
    // ffffffab. With it, each byte fills exactly the two digits that the array has room for beside
    // its terminator.
    for (unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// Changes ASCII letters only and takes no notice of the locale, so digits and bytes above 0x7f
// pass through as they are.
std::string ToUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

const unsigned char* BytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The writable twin of the overload above, chosen for non-const strings so that a buffer can be
// ciphered in place. The pointer holds only until the string is resized.
unsigned char* BytesOf(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}

std::string ZeroFilled(std::string plain) {
    // Rounds up to whole 8-byte blocks: 46 bytes become 48, while 40 stay 40 and 0 stays 0. A text
    // that already fits gets no extra block.
    plain.resize((plain.size() + 7) / 8 * 8, '\0');
    return plain;
}

// The plain text a stored credential holds, before the zero fill.
std::string PlainText(const std::string& user, const std::string& password,
                      const std::string& marker) {
    // Hexadecimal digits never include the separator, so a user or password that contains "|"
    // cannot be mistaken for a field boundary. For example, "a|b" and "c" with an empty marker
    // give 617c62|63|.
    return PrintedHex(user) + "|" + PrintedHex(password) + "|" + PrintedHex(marker);
}

// What the stored text of a plain text is, made with our own cipher.
std::string StoredOf(const std::string& plain, const std::string& key) {
    // Takes any plain text, including malformed ones that EncryptCredentials would never produce.
    // The key is used exactly as given, so a caller must pass it without the line end its key file
    // may have.
    std::string buffer = ZeroFilled(plain);
    EncipherBlocks(BytesOf(key), key.size(), BytesOf(buffer), buffer.size());
    return BytesToHex(buffer);
}

#ifdef QORVIN_TEST_WITH_OPENSSL
std::string OpenSslEcb(const std::string& key, std::string buffer, int direction) {
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), BytesOf(key));
    // Each call handles one 8-byte block by itself, without chaining, and writes the result over
    // its input. The buffer must therefore be a whole number of blocks long, or the last call
    // would run past its end.
    for (std::size_t offset = 0; offset < buffer.size(); offset += 8) {
        BF_ecb_encrypt(BytesOf(buffer) + offset, BytesOf(buffer) + offset, &schedule, direction);
    }
    return buffer;
}
#endif

// Unsets a variable for the lifetime of the object and then restores it.
class ScopedEnvironmentVariable {
  public:
    explicit ScopedEnvironmentVariable(const char* name) : name_(name) {
        // The value has to be read before the removal, otherwise there would be nothing left to
        // restore.
        saved_ = platform::EnvironmentVariable(name);
        platform::RemoveEnvironmentVariable(name);
    }
    ~ScopedEnvironmentVariable() {
        // An empty optional means the variable did not exist before, so it is removed again, which
        // also undoes any Set made in between.
        if (saved_) {
            platform::SetEnvironmentValue(name_, *saved_);
        } else {
            platform::RemoveEnvironmentVariable(name_);
        }
    }
    // A copy would restore the variable a second time, possibly while the original object is still
    // in use.
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

    void Set(const std::string& value) { platform::SetEnvironmentValue(name_, value); }
    void Unset() { platform::RemoveEnvironmentVariable(name_); }

  private:
    // Only the pointer is kept, so the name must outlive the object, as a string constant does.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(HexTextTest, EveryByteIsTwoLowerCaseDigitsAndReadsBackInEitherCase) {
    for (int value = 0; value < 256; ++value) {
        // Built from a count and a character so that the value 0 gives a string of one zero byte,
        // not an empty one.
        const std::string byte(1, static_cast<char>(value));
        const std::string digits = PrintedHex(byte);
        EXPECT_EQ(BytesToHex(byte), digits);
        for (const std::string& text : {digits, ToUpper(digits)}) {
            std::string read;
            EXPECT_TRUE(HexToBytes(text, read)) << text;
            EXPECT_EQ(read, byte) << text;
        }
    }

    struct Case {
        std::string bytes;
        std::string hex;
    };
    // The last row needs its explicit length, because its first byte is zero and would otherwise
    // end the string at once.
    const Case cases[] = {
        {"", ""},
        {"\x07\xab", "07ab"},
        {"sa", "7361"},
        {std::string("\x00\x0f\x10\xff", 4), "000f10ff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BytesToHex(BytesOf(c.bytes), c.bytes.size()), c.hex);
        EXPECT_EQ(BytesToHex(c.bytes), c.hex);
        for (const std::string& text : {c.hex, ToUpper(c.hex)}) {
            // The old content shows that a successful read replaces the destination and does not
            // append to it. For the empty text this means that the destination must be emptied.
            std::string read = "previous";
            EXPECT_TRUE(HexToBytes(text, read)) << text;
            EXPECT_EQ(read, c.bytes) << text;
        }
    }
}

TEST(HexTextTest, MalformedTextFailsAndLeavesTheDestinationAlone) {
    // Texts of even length, such as "12 4" or "0x12", can only be refused for their characters;
    // "abc" and "000f10f" contain valid digits only and fail for their odd length. The explicit
    // length in one row keeps its zero byte in the text.
    const std::string cases[] = {
        "0",
        "abc",
        "0g",
        "g0",
        "zz",
        "12 4",
        " 012",
        "0x12",
        "12-3",
        "\xc3\xa9",
        "\xff\xff",
        "1\xff",
        std::string("0\0", 2),
        "G0",
        "000f10f",
        "000f10ff0",
    };
    for (const std::string& text : cases) {
        std::string destination = "untouched";
        EXPECT_FALSE(HexToBytes(text, destination)) << PrintedHex(text);
        EXPECT_EQ(destination, "untouched") << PrintedHex(text);
    }
}

class CredentialsTest : public ::testing::Test {
  protected:
    // The outputs start with recognisable text, so a failed decryption that clears or partly fills
    // one of them shows up in a comparison with a fresh object.
    struct Outputs {
        std::string user = "previous user";
        std::string password = "previous password";
        std::string marker = "previous marker";
    };

    std::string KeyPath() const {
        return data.DataFolder() + platform::kPathSeparator + kCredentialKeyFileName;
    }

    void WriteKey(const std::string& content) {
        // A test may write its key before anything else has made the data folder; an existing
        // folder is no error here.
        fs::create_directories(data.DataFolder());
        test::WriteFile(KeyPath(), content);
    }

    Outputs Decrypt(const std::string& stored) {
        Outputs outputs;
        DecryptCredentials(log, stored, outputs.user, outputs.password, outputs.marker);
        return outputs;
    }

    // The records written since the last call. The log stays where it is: a file removed while
    // the log holds it open lingers under Windows until the log lets go of it.
    std::vector<Record> TakeRecords() {
        const std::string text = test::ReadFile(log.Path());
        // If the file is now shorter than the offset already read, the offset no longer applies
        // and the whole text is parsed.
        const std::vector<Record> records =
            Records(text.size() >= taken_ ? text.substr(taken_) : text);
        taken_ = text.size();
        return records;
    }
    // How many bytes of the log file earlier calls have consumed.
    std::size_t taken_ = 0;

    // Expects the text to be refused with one error record and no output changed; returns the
    // record's message.
    std::string ExpectDecryptError(const std::string& stored) {
        // Drops whatever earlier steps logged, so that the count below concerns this one
        // decryption.
        TakeRecords();
        const Outputs outputs = Decrypt(stored);
        const Outputs untouched;
        EXPECT_EQ(outputs.user, untouched.user);
        EXPECT_EQ(outputs.password, untouched.password);
        EXPECT_EQ(outputs.marker, untouched.marker);
        const std::vector<Record> records = TakeRecords();
        // Guards the index below. The failure does not stop the test, and the empty string
        // returned lets the caller's own comparisons go on without a crash.
        if (records.size() != 1) {
            ADD_FAILURE() << records.size() << " records";
            return {};
        }
        EXPECT_EQ(records[0].first, "Error");
        // The whole message has to match, and the reason in parentheses may not be empty.
        EXPECT_TRUE(std::regex_match(records[0].second, std::regex(R"(Decrypt error \(.+\))")))
            << records[0].second;
        return records[0].second;
    }

    // Success must also be silent: any record written since the last TakeRecords fails the check,
    // including one left by a step before this call.
    void ExpectReadsBack(const std::string& stored, const std::string& user,
                         const std::string& password, const std::string& marker) {
        const Outputs outputs = Decrypt(stored);
        EXPECT_EQ(outputs.user, user);
        EXPECT_EQ(outputs.password, password);
        EXPECT_EQ(outputs.marker, marker);
        EXPECT_TRUE(TakeRecords().empty());
    }

    // Members are built in this order and destroyed in reverse. The variable is thus unset before
    // the data folder and the log are set up, and gets its old value back after both are gone.
    ScopedEnvironmentVariable keyFileVariable{kCredentialKeyFileVariable};
    test::PrivateDataFolder data;
    LogFile log{"Kestrova_Credentials", LogFile::kDefaultSizeLimit, kDebug};
};

TEST_F(CredentialsTest, EveryKindOfCredentialRoundTrips) {
    struct Case {
        std::string user;
        std::string password;
        std::string marker;
        bool wholeBlocks;  // the plain text needs no zero fill
    };
    // The rows cover separators inside fields, blanks, bytes that are not ASCII, an embedded zero,
    // empty fields and markers other than the usual one. "abc" with "defg" gives 6 + 8 + 2 + 24 =
    // 40 bytes, five whole blocks without any fill.
    const Case cases[] = {
        {"sa", "Passw0rd", CredentialMarker, false},
        {"user|name", "|pass|word|", CredentialMarker, false},
        {" ", "  spaced out ", CredentialMarker, false},
        {"\xc3\xa9t\xc3\xa9", "\xff\xfe\x80", CredentialMarker, false},
        {"nul", std::string("a\0b", 3), CredentialMarker, false},
        {"", "onlyPassword", CredentialMarker, false},
        {"onlyUser", "", CredentialMarker, false},
        {"", "", CredentialMarker, false},
        {"abc", "defg", CredentialMarker, true},
        {"administrator", "s3cret", CredentialMarker, true},
        {std::string(100, 'u'), std::string(61, 'p'), CredentialMarker, false},
        {"sa", "Passw0rd", "", false},
        {"sa", "Passw0rd", "||", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PrintedHex(c.user) + " / " + PrintedHex(c.password));
        // Two digits for each byte of the three fields, plus the two separators.
        const std::size_t plainSize =
            2 * c.user.size() + 2 * c.password.size() + 2 + 2 * c.marker.size();
        // Checks the table itself, so that an edited row cannot quietly lose the case without zero
        // fill.
        ASSERT_EQ(plainSize % 8 == 0, c.wholeBlocks) << "the table is wrong";
        const std::string stored = EncryptCredentials(c.user, c.password, c.marker);
        // Fill to whole blocks, then two digits per byte: "sa" with "Passw0rd" takes 46 bytes,
        // filled to 48, stored as 96 digits.
        EXPECT_EQ(stored.size(), 2 * ((plainSize + 7) / 8 * 8));
        EXPECT_TRUE(std::regex_match(stored, std::regex("[0-9a-f]*"))) << stored;
        ExpectReadsBack(stored, c.user, c.password, c.marker);
    }
}

TEST_F(CredentialsTest, TheSameCredentialsAlwaysGiveTheSameText) {
    // Plain text of 4 + 1 + 16 + 1 + 24 = 46 bytes: six blocks, 96 digits.
    const std::string stored = EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    EXPECT_EQ(stored.size(), 96u);
    EXPECT_EQ(EncryptCredentials("sa", "Passw0rd", CredentialMarker), stored);
    // The longer password makes 48 bytes of plain text, still six blocks, so the two stored texts
    // have the same length and must differ in their digits.
    EXPECT_NE(EncryptCredentials("sa", "Passw0rd!", CredentialMarker), stored);
    EXPECT_NE(EncryptCredentials("sb", "Passw0rd", CredentialMarker), stored);
}

TEST_F(CredentialsTest, UpperCaseDigitsReadTheSame) {
    const std::string stored = EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    ExpectReadsBack(ToUpper(stored), "sa", "Passw0rd", CredentialMarker);
}

TEST_F(CredentialsTest, ATextOfTheWrongShapeNamesTheFieldThatFailed) {
    const std::string key = "Shape-Key-0123456789";
    // The key is fixed here because StoredOf has to encipher with the same one that the decryption
    // reads from the file.
    WriteKey(key);
    struct Case {
        std::string plain;
        int field;
    };
    // With fewer than two separators, the number is that of the last field present: "6162" fails
    // at 1 and "61|62" at 2. With more than two it is 3. With exactly two, it is the first field
    // that is not valid hexadecimal, as in "61|6G|63", which gives 2.
    const Case cases[] = {
        {"", 1},
        {"6162", 1},
        {"61|62", 2},
        {"zz|62", 2},  // the shape is judged before any field is decoded
        {"a|b|c|d", 3},
        {"61|62|63|64", 3},
        {"61|62|63|", 3},  // a fourth, empty field
        {"6|62|63", 1},
        {"6g|62|63", 1},
        {"61|6G|63", 2},
        {"61|62|636", 3},
        {"61|62|6\xff", 3},
        {"61|62|63 ", 3},
        {"0102030405060708|0910111213141516|a", 3},  // two whole blocks and one more byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(ExpectDecryptError(StoredOf(c.plain, key)),
                  "Decrypt error (Could not parse string " + std::to_string(c.field) + ")");
    }
}

TEST_F(CredentialsTest, ThePlainTextEndsAtItsFirstZeroByte) {
    const std::string key = "Zero-Key";
    WriteKey(key);
    // The explicit length carries the bytes behind the zero into the cipher. The zero is at offset
    // 16, the start of the third block; if the rest were read too, the extra separators would make
    // the text fail at field 3.
    ExpectReadsBack(StoredOf(std::string("616263|7071|6d6b\0|zz|junk", 26), key), "abc", "pq",
                    "mk");
}

TEST_F(CredentialsTest, ATextFromAnotherKeyIsRefused) {
    WriteKey("The first key");
    const std::string stored = EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    WriteKey("The other key");
    // The wrong key is noticed only because the deciphered bytes do not have the expected shape.
    // Which field fails depends on those bytes, so any of the three numbers is accepted.
    EXPECT_TRUE(std::regex_match(ExpectDecryptError(stored),
                                 std::regex(R"(Decrypt error \(Could not parse string [123]\))")));
}

TEST_F(CredentialsTest, UnreadableTextsAreReportedAndChangeNothing) {
    // This call also creates the key file, so the failures below come from the texts and not from
    // a missing key.
    const std::string valid = EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    std::string withG = valid;
    withG[5] = 'g';
    // Odd lengths come first, then 24 digits, which are 12 bytes and so not a whole number of
    // blocks. The next three keep the full length and fail for a character that is no digit.
    const std::string cases[] = {
        valid + "0",
        valid.substr(0, 17),
        std::string(24, '0'),
        valid.substr(0, 24),
        withG,
        valid.substr(0, valid.size() - 2) + "\xc3\xa9",
        valid.substr(0, valid.size() - 1) + " ",
        "",
    };
    for (const std::string& stored : cases) {
        SCOPED_TRACE(stored);
        ExpectDecryptError(stored);
    }
}

TEST_F(CredentialsTest, TheFirstSaveCreatesAPrivateRandomKeyThatLaterSavesReuse) {
    ASSERT_FALSE(fs::exists(KeyPath()));
    const std::string stored = EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    const std::string key = test::ReadFile(KeyPath());
    // The whole file must be these 44 characters, with no line end. On failure only the size is
    // printed, not the key.
    EXPECT_TRUE(std::regex_match(key, std::regex("[A-Za-z0-9+/]{44}"))) << key.size();
#ifndef _WIN32
    // The Windows form, an access list, has a test of its own.
    EXPECT_EQ(fs::status(KeyPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
#ifdef QORVIN_TEST_WITH_OPENSSL
    std::string storedBytes;
    ASSERT_TRUE(HexToBytes(stored, storedBytes));
    // The characters of the file are themselves the key bytes; they are not decoded first. The
    // other implementation confirms this, along with the field layout and the zero fill.
    EXPECT_EQ(OpenSslEcb(key, storedBytes, BF_DECRYPT),
              ZeroFilled(PlainText("sa", "Passw0rd", CredentialMarker)));
#endif

    EXPECT_EQ(EncryptCredentials("sa", "Passw0rd", CredentialMarker), stored);
    EXPECT_EQ(test::ReadFile(KeyPath()), key);
    ExpectReadsBack(stored, "sa", "Passw0rd", CredentialMarker);

    // Without its file the old key is gone, and the next save has to make a new random one rather
    // than arrive at the same key again.
    fs::remove(KeyPath());
    EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    EXPECT_NE(test::ReadFile(KeyPath()), key);
}

TEST_F(CredentialsTest, TheKeyFileVariableNamesTheKeyFile) {
    test::TemporaryFolder elsewhere;
    const std::string named = elsewhere.Path() + "/plant.key";
    test::WriteFile(named, "Named-Key-File");
    keyFileVariable.Set(named);
    const std::string stored = EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    // Equality with a text enciphered under the named file's content shows which key was used; a
    // round trip alone would succeed with any key.
    EXPECT_EQ(stored, StoredOf(PlainText("sa", "Passw0rd", CredentialMarker), "Named-Key-File"));
    EXPECT_FALSE(fs::exists(KeyPath()));
    ExpectReadsBack(stored, "sa", "Passw0rd", CredentialMarker);

    // The default key file was never created, so reading falls back to a path where nothing exists
    // and has to report that.
    keyFileVariable.Unset();
    EXPECT_NE(ExpectDecryptError(stored).find("missing"), std::string::npos);

    // An empty variable counts as unset.
    keyFileVariable.Set("");
    // The result is not needed: what counts is that this save creates the key file at the default
    // path, which was absent until now.
    EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    EXPECT_TRUE(fs::exists(KeyPath()));

    // A named file that is missing is created where it is named.
    const std::string fresh = elsewhere.Path() + "/fresh.key";
    keyFileVariable.Set(fresh);
    const std::string freshStored = EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    EXPECT_TRUE(std::regex_match(test::ReadFile(fresh), std::regex("[A-Za-z0-9+/]{44}")));
#ifndef _WIN32
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    ExpectReadsBack(freshStored, "sa", "Passw0rd", CredentialMarker);
}

TEST_F(CredentialsTest, OneTrailingLineEndIsNotPartOfTheKey) {
    const std::string key = "0123456789abcdef";
    const std::string plain = PlainText("sa", "Passw0rd", CredentialMarker);
    struct Case {
        std::string content;
        std::string effectiveKey;
    };
    // Only a final "\n" or "\r\n" is removed, and only once: two line feeds leave one in the key.
    // A lone carriage return, a trailing blank and a leading line feed all belong to the key.
    const Case cases[] = {
        {key, key},
        {key + "\n", key},
        {key + "\r\n", key},
        {key + "\n\n", key + "\n"},
        {key + "\r", key + "\r"},
        {key + " ", key + " "},
        {"\n" + key, "\n" + key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PrintedHex(c.content));
        WriteKey(c.content);
        const std::string stored = EncryptCredentials("sa", "Passw0rd", CredentialMarker);
        EXPECT_EQ(stored, StoredOf(plain, c.effectiveKey));
        ExpectReadsBack(stored, "sa", "Passw0rd", CredentialMarker);
    }
}

TEST_F(CredentialsTest, KeysOfOneTo56BytesAreTakenAndOthersRefusedWithoutShowingThem) {
    const std::string material = "TopSecretKeyMaterial-TopSecretKeyMaterial-TopSecretKeyMat";
    // One byte over the limit, so that the table can test both sides of it.
    ASSERT_EQ(material.size(), 57u);
    struct Case {
        std::string content;
        bool valid;
    };
    // The length counts after the line end is removed: 56 bytes and "\r\n" are 58 in the file yet
    // valid, while a file with nothing but a line end counts as an empty key.
    const Case cases[] = {
        {"k", true},
        {material.substr(0, 56), true},
        {material.substr(0, 56) + "\r\n", true},
        {material, false},
        {material + "\n", false},
        {"", false},
        {"\n", false},
        {"\r\n", false},
    };
    WriteKey("Good-Key");
    // Made while the key was good, so the decryption errors further down can be blamed on the key
    // file alone.
    const std::string storedUnderGoodKey = EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    for (const Case& c : cases) {
        SCOPED_TRACE(PrintedHex(c.content));
        WriteKey(c.content);
        if (c.valid) {
            ExpectReadsBack(EncryptCredentials("sa", "Passw0rd", CredentialMarker), "sa",
                            "Passw0rd", CredentialMarker);
            continue;
        }
        try {
            EncryptCredentials("sa", "Passw0rd", CredentialMarker);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            // The message must say which file to look at, but must not quote what is in it.
            EXPECT_NE(e.Message().find(KeyPath()), std::string::npos) << e.Message();
            EXPECT_EQ(e.Message().find("TopSecret"), std::string::npos) << e.Message();
        }
        // A refused key file is left as it is. Replacing it with a new key would make everything
        // stored under the intended key unreadable.
        EXPECT_EQ(test::ReadFile(KeyPath()), c.content);
        const std::string message = ExpectDecryptError(storedUnderGoodKey);
        EXPECT_EQ(message.find("TopSecret"), std::string::npos) << message;
    }
}

TEST_F(CredentialsTest, AMissingKeyFileAtReadTimeIsADecryptError) {
    const std::string stored = EncryptCredentials("sa", "Passw0rd", CredentialMarker);
    // Read before the removal, so that the error message can be searched for it.
    const std::string key = test::ReadFile(KeyPath());
    fs::remove(KeyPath());
    const std::string message = ExpectDecryptError(stored);
    EXPECT_NE(message.find("missing"), std::string::npos) << message;
    EXPECT_EQ(message.find(key), std::string::npos);
    // Unlike a save, a read must not create a key, since a new one could not decipher the existing
    // text.
    EXPECT_FALSE(fs::exists(KeyPath()));
}

#ifdef QORVIN_TEST_WITH_OPENSSL
TEST_F(CredentialsTest, AgreesWithAnIndependentBlowfishBothWays) {
    struct Case {
        std::string key;
        std::string user;
        std::string password;
    };
    // The keys run from 1 to 56 bytes, the two limits. The longest has a zero byte inside, which
    // shows that its length counts and not a terminator; the 44-character key is as long as a
    // generated one.
    const Case cases[] = {
        {"CrossCheck-Key-0123456789", "sa", "Passw0rd"},
        {"k", "user|name", "\xc3\xa9\xff"},
        {std::string(56, '\x5a').replace(10, 3, "\x00\xff\x01", 3), std::string(70, 'u'), ""},
        {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR", "", "onlyThePassword"},
        {"WholeBlocks", "abc", "defg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PrintedHex(c.key));
        WriteKey(c.key);
        const std::string padded = ZeroFilled(PlainText(c.user, c.password, CredentialMarker));

        // One direction: the other implementation enciphers and DecryptCredentials must read it. A
        // round trip through our own code alone would not reveal an error made the same way in
        // both directions.
        const std::string byOpenSsl = PrintedHex(OpenSslEcb(c.key, padded, BF_ENCRYPT));
        ExpectReadsBack(byOpenSsl, c.user, c.password, CredentialMarker);

        const std::string ours = EncryptCredentials(c.user, c.password, CredentialMarker);
        std::string bytes;
        ASSERT_TRUE(HexToBytes(ours, bytes));
        // The opposite direction compares the filled plain text byte for byte, so a wrong fill or
        // field order would show even if our own reader accepted it.
        EXPECT_EQ(OpenSslEcb(c.key, bytes, BF_DECRYPT), padded);
    }
}
#endif

}  // namespace
}  // namespace qorvin
