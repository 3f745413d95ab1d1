/*
 * Both calls go straight to `app.platform.identity`, which must be set before either is made.
 */
#include "core/machine_identity.h"

namespace core::machine_identity {

std::string machine_name(const App& app) { return app.platform.identity->machine_name(); }

std::string machine_model(const App& app) { return app.platform.identity->machine_model(); }

}  // namespace core::machine_identity
