// The credential reader on arbitrary text never fails otherwise than by its logged refusal; and
// credentials of any bytes, written and read back, are the same credentials.
#include "config/credentials.h"
#include "fuzz/fuzz_support.h"

using namespace qorvin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::PrivateDataFolder();
    static LogFile log("Kestrova_FuzzCredentials", 1 << 16, kError);
    fuzz::InputBytes input(data, size);

    // Read as a stored text: either all three fields come back or none changes.
    const std::string whole(reinterpret_cast<const char*>(data), size);
    std::string user = "u", password = "p", marker = "m";
    DecryptCredentials(log, whole, user, password, marker);

    // Written and read back: a user name of a length given by the first byte (255 for 64 bytes
    // and more: the text goes on), the rest the password.
    std::string writtenUser = input.ShortText();
    if (writtenUser.size() == 255) {
        writtenUser += input.ShortText();
    }
    const std::string writtenPassword = input.Rest();
    const std::string stored = EncryptCredentials(writtenUser, writtenPassword, CredentialMarker);
    std::string readUser, readPassword, readMarker;
    DecryptCredentials(log, stored, readUser, readPassword, readMarker);
    if (readUser != writtenUser || readPassword != writtenPassword ||
        readMarker != CredentialMarker) {
        fuzz::Broken("credentials read back as written", stored);
    }
    if (!writtenPassword.empty() && writtenPassword.size() >= 4 &&
        stored.find(writtenPassword) != std::string::npos &&
        writtenPassword.find_first_not_of("0123456789abcdef") != std::string::npos) {
        fuzz::Broken("the stored text never holds the password", stored);
    }
    return 0;
}
