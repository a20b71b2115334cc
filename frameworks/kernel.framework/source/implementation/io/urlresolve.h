// Removing "." and ".." segments from a Url's path ("tarvo.ResolveInterface#1")
// and the normalisation that connections do by default.
#pragma once

#include "tarvo/ioconnection.h"
#include "tarvo/url.h"

namespace tarvo
{

namespace ResolveImpl
{

// The implementation makes no objects of the interface; one handed in is freed.
void Free(ResolveObject* object);
// A new Url with the input's scheme, authority and options and the path
// rebuilt through the Url's own naming; the input itself when its path is
// empty. ".." above the first name fails with an I/O error for the input.
Result<UrlObject*> Resolve(const UrlObject* url);

} // namespace ResolveImpl

// What a connection's Normalize does unless it has its own: lower-cases the
// path (NORMALIZEFLAGS::CASE), then resolves the dot segments
// (NORMALIZEFLAGS::RESOLVE_DOT_SEGMENTS); other bits change nothing. A new
// reference.
Result<UrlObject*> NormalizeUrlByDefault(const UrlObject* url, NORMALIZEFLAGS flags);

} // namespace tarvo
