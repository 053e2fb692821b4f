// The one place that knows which layout this build was configured for.
#include "setup/build_layout_kind.h"
#include "setup/internal/layout.h"

namespace ovra::setup {

const Layout& buildLayout() {
  static_assert(kBuildLayoutKind == LayoutKind::macos || kBuildLayoutKind == LayoutKind::freedesktop);
  return kBuildLayoutKind == LayoutKind::freedesktop ? freedesktopLayout() : macosLayout();
}

}  // namespace ovra::setup
