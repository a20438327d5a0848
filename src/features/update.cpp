// The version check is not built yet: it says so and finds nothing.
#include "features/update.hpp"

#include "util/log.hpp"

namespace nuvra {

void checkUpdate() {}
std::string pendingUpdate() { return {}; }

}  // namespace nuvra
