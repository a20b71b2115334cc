// Dot segments are resolved by rebuilding the path name by name with the
// Url's AppendName and RemoveName, so each scheme's naming rules apply.
#include "implementation/io/urlresolve.h"

#include <iterator>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The destructor callback that Free gives to FreeObject; it does no work of its own on the object.
void DestroyNothing(void*)
{
}

enum class SEGMENT
{
	NAME,
	CURRENT,
	PARENT,
};

// Only the exact segments "." and ".." are special: "..." and ".a" are names, and so is an empty
// segment, which AppendSegment then drops. Testing count first keeps CharAt inside the segment.
SEGMENT KindOf(const String* path, Int start, Int count)
{
	if (count == 1 && CharAt(path, start) == '.')
		return SEGMENT::CURRENT;
	if (count == 2 && CharAt(path, start) == '.' && CharAt(path, start + 1) == '.')
		return SEGMENT::PARENT;
	return SEGMENT::NAME;
}

// Appends the count characters of the path from start; an empty segment appends nothing.
ErrorMarker AppendSegment(IoHandlerObject* naming, UrlObject* result, const String* path, Int start, Int count)
{
	if (count == 0)
		return nullptr;
	String* name = PartOf(path, start, count);
	if (!name)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	const ErrorMarker error = AppendUrlNameThrough(naming, result, name);
	ReleaseStringRef(name);
	return error;
}

// The segments between the '/'s, the end of the path closing the last one.
ErrorMarker RebuildPath(UrlObject* result, const UrlObject* url)
{
	const String* path = url->_path;
	const Int length = LengthOf(path);
	IoHandlerObject* const naming = FindNamingHandler(result);
	Int start = 0;
	// i runs up to and including length so that the last segment is closed without a trailing '/',
	// and the i < length test keeps CharAt from reading past the end. For "a/./b/../c" the loop
	// appends a, skips ".", appends b, removes it again and appends c.
	for (Int i = 0; i <= length; ++i)
	{
		if (i < length && CharAt(path, i) != '/')
			continue;
		const Int count = i - start;
		switch (KindOf(path, start, count))
		{
		case SEGMENT::PARENT:
			// The naming's own complaint says less than this one.
			if (RemoveUrlNameThrough(naming, result))
				return IoError(TARVO_SOURCE_LOCATION, url, GetStringLiteral("can't go higher in hierarchy than root"));
			break;
		case SEGMENT::CURRENT:
			break;
		case SEGMENT::NAME:
			if (const ErrorMarker error = AppendSegment(naming, result, path, start, count))
				return error;
			break;
		}
		start = i + 1;
	}
	return nullptr;
}

} // namespace

namespace ResolveImpl
{

void Free(ResolveObject* object)
{
	if (object)
		systemMethodTable.FreeObject(object, &DestroyNothing);
}

Result<UrlObject*> Resolve(const UrlObject* url)
{
	// Null gives a null result without an error. An empty path gives the input with one more
	// reference, so the caller releases the result in the same way as a newly made Url.
	if (!url || LengthOf(url->_path) == 0)
	{
		if (url)
			AddReference(url);
		return {nullptr, const_cast<UrlObject*>(url)};
	}
	UrlObject* result = CloneUrl(TARVO_SOURCE_LOCATION, url);
	if (!result)
		return {PrivateGetNullReturnError(0), nullptr};
	// This reference is the one passed to the caller on success and dropped on failure.
	AddReference(result);
	// RebuildPath appends to whatever the result holds, so the copied path has to go first; the
	// segments are read from the input, which stays unchanged.
	StoreString(&result->_path, nullptr);
	ErrorMarker error = RebuildPath(result, url);
	// Appending to an empty path gives a scheme-less Url "relative".
	if (!error)
		error = SetUrlScheme(result, url->_scheme);
	if (error)
	{
		ReleaseUrlRef(result);
		return {error, nullptr};
	}
	return {nullptr, result};
}

} // namespace ResolveImpl

Result<UrlObject*> NormalizeUrlByDefault(const UrlObject* url, NORMALIZEFLAGS flags)
{
	UrlObject* normalized = nullptr;
	// After this choice normalized is either null or holds one reference owned here: to a
	// lower-cased copy with CASE, to the input itself without it. A null input with CASE becomes a
	// newly allocated Url, not null.
	if (HasFlag(flags, NORMALIZEFLAGS::CASE))
	{
		normalized = url ? CloneUrl(TARVO_SOURCE_LOCATION, url) : AllocUrl(TARVO_SOURCE_LOCATION);
		if (!normalized)
			return {PrivateGetNullReturnError(0), nullptr};
		AddReference(normalized);
		String* lower = url && url->_path ? stringInterfaceTable.ToLowerCopy(url->_path) : nullptr;
		// A null lower is an error only when there was a path to convert; a Url without a path
		// simply gets a null path.
		ErrorMarker error = url && url->_path && !lower ? PrivateGetNullReturnError(0) : nullptr;
		if (!error)
			error = SetUrlPath(normalized, lower);
		if (lower)
			ReleaseStringRef(lower);
		if (error)
		{
			ReleaseUrlRef(normalized);
			return {error, nullptr};
		}
	}
	else if (url)
	{
		normalized = const_cast<UrlObject*>(url);
		AddReference(normalized);
	}
	if (!HasFlag(flags, NORMALIZEFLAGS::RESOLVE_DOT_SEGMENTS))
		return {nullptr, normalized};
	const Result<UrlObject*> resolved = ResolveImpl::Resolve(normalized);
	// Resolve's result has its own reference, even when it is normalized itself because the path
	// is empty, so the reference held here can go, also after an error.
	if (normalized)
		ReleaseUrlRef(normalized);
	return resolved;
}

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.ResolveInterface#1";
// Sizes the slot array below: a further function without raising this does not compile, and a
// larger number leaves null slots at the end.
constexpr Int SLOT_COUNT = 2;
// Reference kind 3: counted objects of the interface.
constexpr UInt32 INTERFACE_FLAGS = 0x300000;

constinit ServiceEntityReferences serviceReferences{};

// The function slots lie right before the implementation record.
StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> resolveImplementation{
	{reinterpret_cast<MethodSlot>(&ResolveImpl::Free), reinterpret_cast<MethodSlot>(&ResolveImpl::Resolve)}, {}};

// Constant initialisation makes this ready before the registration below, which runs as dynamic
// initialisation, takes its address.
constinit DataType resolveType{};

void FillResolveOperations(DataTypeOperations& operations)
{
	CountObjectReferences<ResolveObject, &ResolveImpl::Free>(operations);
	FillServiceOperations(operations);
}

void BuildResolveType(DataType* type, const Id& id, InterfaceImplementation* implementation)
{
	BuildInterfaceType(type, id, implementation, &FillResolveOperations);
}

// The variable exists to run the lambda during static initialisation. It has to stay below
// resolveImplementation, because dynamic initialisers within a unit run in the order of definition
// and the slots must be filled before they are registered.
const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/ioconnection", &PRIVATE_TARVO_UNIT);
	DefineStaticImplementation(resolveImplementation,
		{INTERFACE_ID, "tarvo.ResolveInterface", "ResolveImpl", INTERFACE_FLAGS, &BuildResolveType, &resolveType, nullptr, nullptr},
		resolveInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

} // namespace

} // namespace tarvo
