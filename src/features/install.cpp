// Install and uninstall are not built yet: they say so and return.
#include "features/install.hpp"

#include "util/log.hpp"

namespace nuvra {

void install(bool) { stderrLog("instalação ainda não disponível nesta versão"); }
void uninstall() { stderrLog("desinstalação ainda não disponível nesta versão"); }

}  // namespace nuvra
