/*
 * Makes the temporary folder behind the fuzz targets, with the environment variables that lead to
 * it, and cuts counted texts from the input without reading past its end.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

namespace qorvin::fuzz {

namespace {

struct Folder {
    std::string common;
    std::string data;
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qorvin-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            Broken("a temporary folder can be made");
        }
        common = pattern;
        data = common + "/Halvren/Qorvin";
        std::filesystem::create_directories(data);
        ::setenv("QORVIN_COMMON_APPDATA", common.c_str(), 1);
        ::unsetenv("KESTROVA_CREDENTIAL_KEY_FILE");
    }
    ~Folder() {
        // Takes an error code because an exception leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(common, ignored);
    }
};

}  // namespace

const std::string& PrivateDataFolder() {
    // Built on the first call. Statics are destroyed in reverse order, so a static log made after
    // this call is gone before its folder is removed.
    static Folder folder;
    return folder.data;
}

std::string InputBytes::Text(std::size_t count) {
    const std::size_t available = at_ < size_ ? size_ - at_ : 0;
    const std::size_t taken = std::min(count, available);
    std::string text(reinterpret_cast<const char*>(data_ + at_), taken);
    at_ += taken;
    return text;
}

}  // namespace qorvin::fuzz
