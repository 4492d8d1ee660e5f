#pragma once

namespace Quillnest {

// What the picker's choice asks for: type the password into the captured field, or copy it.
enum class PasswordAction { type, copy };

}  // namespace Quillnest
