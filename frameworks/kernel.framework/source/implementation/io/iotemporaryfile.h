// Private files in the temporary folder: a unique name that is reserved
// before anything writes to it, so that no copy goes through a link or a
// file planted under that name.
#pragma once

#include "tarvo/errorlocation.h"

namespace tarvo
{

class String;
class UrlObject;

// A new Url (one reference) of a unique name in the temporary folder, ending
// with the suffix when one is given, whose file has been created empty with
// mode 0600; the first error otherwise, nothing left behind.
Result<UrlObject*> ReserveTemporaryFile(const String* suffix = nullptr);

} // namespace tarvo
