// A host of the Windows DLL for the dialog test, which a script drives from outside Wine:
//
//   qorvin_editor_host update NAME        calls qorvin2_updateConfiguration and prints
//                                         "RESULT NAME" with the name handed back
//   qorvin_editor_host credentials NAME   prints the stored "USER|PASSWORD" as a connection
//                                         deciphers them (the file is made when missing)
//
// The arguments are taken in UTF-16 and used in UTF-8, as a host hands names over.
#include <windows.h>

#include <boost/locale/encoding_utf.hpp>
#include <cstdio>
#include <string>

#include "config/connection_configuration.h"
#include "qorvin2.h"

namespace {

std::string Narrow(const wchar_t* text) {
    return boost::locale::conv::utf_to_utf<char>(std::wstring(text));
}

int Update(const std::string& name) {
    const HMODULE library = LoadLibraryW(
        boost::locale::conv::utf_to_utf<wchar_t>(std::string(QORVIN_LIBRARY_PATH)).c_str());
    if (library == nullptr) {
        std::fprintf(stderr, "the library does not load\n");
        return 1;
    }
    const auto update = reinterpret_cast<decltype(&qorvin2_updateConfiguration)>(
        reinterpret_cast<void*>(GetProcAddress(library, "qorvin2_updateConfiguration")));
    const auto copy = reinterpret_cast<decltype(&qorvin2_stringCopy)>(
        reinterpret_cast<void*>(GetProcAddress(library, "qorvin2_stringCopy")));
    const auto release = reinterpret_cast<decltype(&qorvin2_stringFree)>(
        reinterpret_cast<void*>(GetProcAddress(library, "qorvin2_stringFree")));
    StringHandle handed = nullptr;
    const ResultCode result = update(name.c_str(), &handed);
    std::string text;
    if (handed != nullptr) {
        uint32_t length = 0;
        copy(handed, nullptr, &length);
        text.resize(length);
        copy(handed, text.data(), &length);
        release(handed);
    }
    std::printf("%d %s\n", static_cast<int>(result), text.c_str());
    return 0;
}

int Credentials(const std::string& name) {
    const qorvin::ConnectionConfiguration configuration(name);
    std::printf("%s|%s\n", configuration.UserName().c_str(), configuration.Password().c_str());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qorvin_editor_host update|credentials NAME\n");
        return 2;
    }
    const std::string command = Narrow(argv[1]);
    const std::string name = Narrow(argv[2]);
    try {
        if (command == "update") {
            return Update(name);
        }
        if (command == "credentials") {
            return Credentials(name);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
}
