#pragma once

// The texts that the configuration editor shows, in the dialog and in the terminal alike.
namespace qorvin::editor_texts {

inline constexpr const char* kCaption = "ODBC Data Source Credentials";
inline constexpr const char* kPurpose =
    "Provide the user name and password to use in the ODBC connection string used to connect "
    "to the database.";
inline constexpr const char* kLeaveBlank =
    "Leave blank if you are using Windows authentication or if the credentials are provided "
    "elsewhere, such as in ODBC data sources or in the database connection from the provider.";
inline constexpr const char* kUserNameLabel = "User name:";
inline constexpr const char* kPasswordLabel = "Password:";
inline constexpr const char* kSaved =
    "Please open the file %1% as a text file to edit the rest of the settings for this Qorvin. "
    "Refer to the user guide to learn how to further set up your connection.";
inline constexpr const char* kAccessError =
    "An error occurred accessing the configuration file:\n\n%1%";
// The title of the message boxes.
inline constexpr const char* kMessageTitle = "KestrovaQorvin";

// Said when an entered user name or password holds a zero byte: the connection text would end
// there, so that a shorter password than the one stored would log in.
inline constexpr const char* kZeroByte = "The user name and the password cannot hold a zero byte.";

// Each field takes at most this many characters.
inline constexpr int kFieldCharacters = 64;

}  // namespace qorvin::editor_texts
