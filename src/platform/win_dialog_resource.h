#pragma once

// The numbers of the credentials dialog's resources, shared by the resource script and the code.
#define QORVIN_CREDENTIALS_DIALOG 101
#define QORVIN_USER_NAME_FIELD 1001
#define QORVIN_PASSWORD_FIELD 1003
