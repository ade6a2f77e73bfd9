// Prints the credentials that a connection's configuration file holds, as "USER|PASSWORD",
// deciphered as a connection deciphers them (the file is made with the defaults when it is
// missing), for the dialog test, which drives the editor from outside Wine:
//
//   qorvin_stored_credentials NAME
//
// The name is taken in UTF-16 and used in UTF-8, as a host hands names over.
#include <boost/locale/encoding_utf.hpp>
#include <cstdio>
#include <exception>
#include <string>

#include "config/connection_configuration.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qorvin_stored_credentials NAME\n");
        return 2;
    }
    try {
        const qorvin::ConnectionConfiguration configuration(
            boost::locale::conv::utf_to_utf<char>(std::wstring(argv[1])));
        std::printf("%s|%s\n", configuration.UserName().c_str(), configuration.Password().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
