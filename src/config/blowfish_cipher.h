#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qorvin {

// Blowfish with 16 rounds, keyed once at construction. The configuration files keep credentials
// enciphered with it, so its output must never change between releases.
class BlowfishCipher {
  public:
    static constexpr std::size_t kBlockSize = 8;
    static constexpr std::size_t kMinimumKeyLength = 1;
    static constexpr std::size_t kMaximumKeyLength = 56;

    // Raises Exception when the key length is outside 1 to 56 bytes.
    BlowfishCipher(const unsigned char* key, std::size_t keyLength);

    void EncryptBlock(uint32_t& left, uint32_t& right) const;
    void DecryptBlock(uint32_t& left, uint32_t& right) const;

  private:
    static constexpr std::size_t kRounds = 16;

    uint32_t Round(uint32_t half) const;

    std::array<uint32_t, kRounds + 2> p_;
    std::array<std::array<uint32_t, 256>, 4> s_;
};

// Enciphers or deciphers a buffer in place, block by block with no chaining and no IV, under a
// cipher keyed afresh for the call. Each 8-byte block holds the left half in bytes 0-3 and the
// right half in bytes 4-7, both most significant byte first. Raises Exception when the length
// is not a multiple of 8 or the key length is outside 1 to 56 bytes.
void EncipherBlocks(const unsigned char* key, std::size_t keyLength, unsigned char* buffer,
                    std::size_t length);
void DecipherBlocks(const unsigned char* key, std::size_t keyLength, unsigned char* buffer,
                    std::size_t length);

}  // namespace qorvin
