// Proxy classes and objects: their interfaces' calls reach a handler that is
// installed at run time. Proxy classes made for one set of interfaces are
// kept in a process-wide cache.
#pragma once

#include "implementation/objectmodel/classimpl.h"
#include "tarvo/reflection.h"

namespace tarvo
{

// Adds the proxy (or class-proxy) components of the interface declarations,
// with their bases when asked; the index of the first one added (-1: none).
// A failure leaves the class with the components it had.
Result<Int> CreateProxyClass(ClassImpl* cls, Bool classProxy, const ValueBlock& interfaces, Bool withBases);
// Moves the handler into the object's or the class's proxy component at the
// index; a failure keeps the old handler and leaves the argument as it was.
[[nodiscard]] ErrorMarker SetObjectProxyHandler(void* object, Int componentIndex, reflection::ProxyHandler&& handler);
[[nodiscard]] ErrorMarker SetClassProxyHandler(ClassImpl* cls, Int componentIndex, reflection::ProxyHandler&& handler);
// The cached proxy class of the interfaces and their bases (a new reference),
// made on the first request.
Result<ClassImpl*> GetProxyClass(const ValueBlock& interfaces);
// A new object of the proxy class with the handler installed.
Result<void*> CreateProxyObject(ClassImpl* cls, reflection::ProxyHandler&& handler);
// Releases every cached proxy class.
void FreeProxyClassCache();

} // namespace tarvo
