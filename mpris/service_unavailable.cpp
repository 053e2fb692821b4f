#include "mpris/service.h"

namespace ovra::mpris {

// Only a Linux desktop has a session bus with MPRIS players to join.
int runService(const ServiceSettings& settings) {
  settings.log("this build has no MPRIS service: it needs a Linux desktop's session bus");
  return 1;
}

}  // namespace ovra::mpris
