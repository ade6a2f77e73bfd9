#include "config/credentials.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "config/blowfish_cipher.h"
#include "config/credential_key.h"
#include "config/hex_text.h"
#include "support/format_text.h"

namespace qorvin {
namespace {

constexpr std::size_t kDigitsPerBlock = 2 * BlowfishCipher::kBlockSize;
constexpr char kFieldSeparator = '|';

const unsigned char* BytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* BytesOf(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}

// Moves the text before the next separator from the front of `rest` into `field`; false when
// no separator is left, and then the field is all of `rest` and nothing remains. An empty rest
// after a separator still counts as a field to come, so "a|b|c|" has four.
bool TakeField(std::string& rest, std::string& field) {
    const std::string::size_type separator = rest.find(kFieldSeparator);
    if (separator == std::string::npos) {
        field = std::move(rest);
        rest.clear();
        return false;
    }
    field = rest.substr(0, separator);
    rest.erase(0, separator + 1);
    return true;
}

std::string CouldNotParse(int field) {
    return FormatText("Could not parse string %1%", field);
}

// The plain text, or nothing with the reason in `failure`.
std::optional<std::string> Decipher(const std::string& stored, std::string& failure) {
    if (stored.size() % 2 != 0) {
        failure = FormatText("Stored text has an odd number of digits (%1%)", stored.size());
        return std::nullopt;
    }
    if (stored.size() % kDigitsPerBlock != 0) {
        failure = FormatText("Stored text of %1% digits is not a whole number of 8-byte blocks",
                             stored.size());
        return std::nullopt;
    }
    std::string bytes;
    if (!HexToBytes(stored, bytes)) {
        failure = "Stored text holds a character that is not a hexadecimal digit";
        return std::nullopt;
    }
    const std::optional<std::string> key = ReadCredentialKey(failure);
    if (!key) {
        return std::nullopt;
    }
    DecipherBlocks(BytesOf(*key), key->size(), BytesOf(bytes), bytes.size());
    // The writer's zero fill ends the text; a text of whole blocks has none and ends with them.
    return bytes.substr(0, bytes.find('\0'));
}

// Parses all three fields before decoding any, so that a text of the wrong shape is reported
// as such even when its fields are not hexadecimal either.
bool ParsePlainText(std::string plain, std::string (&decoded)[3], std::string& failure) {
    std::string fields[3];
    if (!TakeField(plain, fields[0])) {
        failure = CouldNotParse(1);
        return false;
    }
    if (!TakeField(plain, fields[1])) {
        failure = CouldNotParse(2);
        return false;
    }
    if (TakeField(plain, fields[2])) {
        failure = CouldNotParse(3);
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!HexToBytes(fields[i], decoded[i])) {
            failure = CouldNotParse(i + 1);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string EncryptCredentials(const std::string& userName, const std::string& password,
                               const std::string& marker) {
    const std::string key = ReadOrCreateCredentialKey();
    std::string buffer =
        FormatText("%1%|%2%|%3%", BytesToHex(userName), BytesToHex(password), BytesToHex(marker));
    const std::size_t blockSize = BlowfishCipher::kBlockSize;
    buffer.resize((buffer.size() + blockSize - 1) / blockSize * blockSize, '\0');
    EncipherBlocks(BytesOf(key), key.size(), BytesOf(buffer), buffer.size());
    return BytesToHex(buffer);
}

void DecryptCredentials(LogFile& log, const std::string& stored, std::string& userName,
                        std::string& password, std::string& marker) {
    std::string failure;
    std::string decoded[3];
    const std::optional<std::string> plain = Decipher(stored, failure);
    if (!plain || !ParsePlainText(*plain, decoded, failure)) {
        log.Log(kError, "Decrypt error (%1%)", failure);
        return;
    }
    userName = std::move(decoded[0]);
    password = std::move(decoded[1]);
    marker = std::move(decoded[2]);
}

}  // namespace qorvin
