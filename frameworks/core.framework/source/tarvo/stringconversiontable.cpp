/*
 * Defines the number and text conversion table, constant-initialised before dynamic initialisers
 * run.
 */
#include "tarvo/stringconversion.h"

namespace tarvo
{

constinit StringConversionTable stringConversionTable{};

} // namespace tarvo
