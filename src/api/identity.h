#pragma once

namespace qorvin {

// "KestrovaQorvin (Mmm dd yyyy hh:mm:ss)", fixed when this library was built.
const char* IdentityText();

}  // namespace qorvin
