// Installing for the current user and uninstalling.
#pragma once

namespace nuvra {

// Runs the whole install (or update) of this executable, then starts the installed copy.
// `automatic` skips every question.
void install(bool automatic);

// Runs the whole removal dialogue.
void uninstall();

}  // namespace nuvra
