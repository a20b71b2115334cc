// A counted reference to a Url record; null stands for the empty Url.
#pragma once

#include "tarvo/baseref.h"

namespace tarvo
{

class Url : public CountedReference<UrlObject, &ReleaseUrlRef>
{
public:
	using CountedReference::CountedReference;
};

static_assert(sizeof(Url) == sizeof(UrlObject*));

} // namespace tarvo
