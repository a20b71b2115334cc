// The client table of "tarvo.UrlInterface#1" (tarvo/coreclienttables.h).
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/id.h"

namespace tarvo
{

// The options a Url reads and writes itself, each a String: the user and
// password of a host authority and the text after '?'.
extern InternedId& urlUserNameKey;
extern InternedId& urlUserPasswordKey;
extern InternedId& urlQueryKey;

} // namespace tarvo
