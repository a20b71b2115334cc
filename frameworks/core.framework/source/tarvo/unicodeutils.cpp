/*
 * Defines the shared table, zeroed at constant initialization, before dynamic initializers run.
 */
#include "tarvo/unicodeutils.h"

namespace tarvo
{

constinit UnicodeUtilsTable unicodeUtilsTable{};

} // namespace tarvo
