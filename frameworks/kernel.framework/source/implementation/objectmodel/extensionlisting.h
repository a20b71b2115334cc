// The listing of every extension point and its extensions that
// "g_showExtensions" asks for after the entities are initialised.
#pragma once

namespace tarvo
{

// Diagnostic lines "Extension point @" and, per extension in id order,
// "  @ = @" (the value as text, "nullptr" for an empty value).
void PrintExtensionPoints();

} // namespace tarvo
