#pragma once
// The program's icon: the panel's five keys, lit. Drawn rather than shipped as an image so
// that every size is sharp.
#include <QIcon>

namespace tm84d {

QIcon application_icon();

}  // namespace tm84d
