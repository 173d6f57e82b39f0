#pragma once
// Message boxes without an owner. On this platform they are a text sink:
// standard error by default, the host's own box when it lends one.
#include <string>

namespace tessbus {

// A box without an icon, or with the warning sign.
enum class BoxIcon { None, Warning };

void showMessageBox(const std::string& text, const std::string& caption, BoxIcon icon = BoxIcon::None);

}  // namespace tessbus
