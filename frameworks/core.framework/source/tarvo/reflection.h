// Proxies: classes and objects whose interface calls reach a handler
// installed at run time. A proxy component's data is one word followed by
// its handler; all proxy components of one class share that data.
#pragma once

#include "tarvo/delegatebase.h"

namespace tarvo::reflection
{

// Moved in with operation 3 of its manager, destroyed with operation 1.
using ProxyHandler = DelegateBase;

struct ProxyComponentData
{
	void* _word;
	ProxyHandler _handler;
};

// Class building checks proxy and class-proxy components for this size.
static_assert(sizeof(ProxyHandler) == 64);
static_assert(sizeof(ProxyComponentData) == 72);

} // namespace tarvo::reflection
