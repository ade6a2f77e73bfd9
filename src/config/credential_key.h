#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qorvin {

// The key that enciphers stored credentials is a setting of each installation, kept in a file:
// the one this variable names when it is set and not empty, else kCredentialKeyFileName in the
// data folder. The file's bytes less one trailing line end ("\n" or "\r\n") are the key.
inline constexpr char kCredentialKeyFileVariable[] = "KESTROVA_CREDENTIAL_KEY_FILE";
inline constexpr char kCredentialKeyFileName[] = "KestrovaCredentialKey";
inline constexpr std::size_t kMinimumCredentialKeyLength = 1;
inline constexpr std::size_t kMaximumCredentialKeyLength = 56;
// A created key: that many characters of the base64 alphabet, 264 bits.
inline constexpr std::size_t kCreatedCredentialKeyLength = 44;

// The key file in effect now; empty when the data folder is unknown.
std::string CredentialKeyPath();

// The key, for deciphering: nothing when the file is missing, unreadable or of a wrong length,
// with the reason in `failure`. No reason ever holds key bytes.
std::optional<std::string> ReadCredentialKey(std::string& failure);

// The key, for enciphering: a missing key file is first created, readable by its owner only,
// with a fresh random key; when another process creates it meanwhile, that one's key is used.
// Raises Exception, without key bytes in the message, when no valid key can be had.
std::string ReadOrCreateCredentialKey();

}  // namespace qorvin
