#pragma once

#include <string>

#include "support/log_file.h"

namespace qorvin {

// Stored as the third field of every credential text, so that a reader can tell a text it
// deciphered under the right key from one that merely parsed.
inline constexpr char CredentialMarker[] = "QrvCredMk.02";
static_assert(sizeof(CredentialMarker) - 1 == 12, "the marker has 12 characters");

// The stored form of a user name and password: the three texts in hexadecimal joined by "|",
// zero-filled to whole 8-byte blocks, enciphered block by block under the installation's
// credential key and written as hexadecimal digits. The same inputs always give the same text.
// Creates the key file when there is none; raises Exception when no key can be had.
std::string EncryptCredentials(const std::string& userName, const std::string& password,
                               const std::string& marker);

// Reads a text that EncryptCredentials made. Sets the three outputs only when the whole text
// reads; otherwise leaves them as they were and logs one "Decrypt error (reason)" record at
// level kError. Never raises for a malformed text.
void DecryptCredentials(LogFile& log, const std::string& stored, std::string& userName,
                        std::string& password, std::string& marker);

}  // namespace qorvin
