// File-format handlers ("tarvo.FileFormatHandlerInterface#1"): objects in the
// registry "tarvo.FileFormatHandlers" that each belong to one file format and
// open a Url of it as an object of their kind. The detection
// ("tarvo.FileFormatDetectionInterface#1", fileFormatDetectionInterfaceTable)
// gives the handlers whose formats recognise a Url, highest priority first.
#pragma once

#include <type_traits>
#include <utility>

#include "tarvo/coreinterfacetypes.h"
#include "tarvo/delegatebase.h"
#include "tarvo/interfacevalues.h"

namespace tarvo
{

inline constexpr char FILE_FORMAT_HANDLERS[] = "tarvo.FileFormatHandlers";

// The methods of "tarvo.FileFormatHandlerInterface#1" in slot order, each
// called with the implementing component's address first.
struct FileFormatHandlerMethods
{
	static constexpr Int GET_FILE_FORMAT = 0;
	static constexpr Int GET_HANDLER_TYPE = 1;
	static constexpr Int CREATE_HANDLER = 2;
	static constexpr Int GET_DEPENDENDS = 3;
	static constexpr Int COUNT = 4;

	// A new reference to the format the handler belongs to; null when that
	// format is not registered.
	using GetFileFormatMethod = void* (*)(void* self);
	// The type of what CreateHandler makes; null, without an error, when that
	// type is not registered.
	using GetHandlerTypeMethod = Result<const DataType*> (*)(void* self);
	// A new object (one reference) that gives access to the Url's content.
	using CreateHandlerMethod = Result<void*> (*)(void* self, const UrlObject* url);
	// The priority: a higher one is tried first.
	using GetDependendsMethod = Int32 (*)(void* self);
};

// The callback of a detection: asked about every handler whose format
// recognised the Url. False takes the handler and goes on, true takes it and
// ends the detection; an error does not take it. The invoker sits in the
// first payload word, so any delegate carrying it can be passed as
// DelegateBase.
struct FileFormatDetectionCallback : DelegateBase
{
	using Invoke = Result<Bool> (*)(DelegateBase* self, const UrlObject* url, FileFormatHandlerObject* handler);

	// F: Result<Bool>(const UrlObject* url, FileFormatHandlerObject* handler).
	template <typename F>
	static FileFormatDetectionCallback Make(F&& callable)
	{
		FileFormatDetectionCallback delegate;
		delegate.EmplaceCallable(std::forward<F>(callable));
		delegate._payload[0] = reinterpret_cast<void*>(&CallStored<std::decay_t<F>>);
		return delegate;
	}

	// False for no delegate or one without a callable.
	static Bool IsSet(const DelegateBase* delegate) { return delegate && delegate->_payload[0] != nullptr; }

	static Result<Bool> Call(const DelegateBase& delegate, const UrlObject* url, FileFormatHandlerObject* handler)
	{
		return reinterpret_cast<Invoke>(delegate._payload[0])(const_cast<DelegateBase*>(&delegate), url, handler);
	}

private:
	template <typename Callable>
	static Result<Bool> CallStored(DelegateBase* self, const UrlObject* url, FileFormatHandlerObject* handler)
	{
		return self->GetCallable<Callable>()(url, handler);
	}
};

// The system's entries of "tarvo.FileFormatHandlers" have these priorities.
inline constexpr Int32 DOCUMENT_HANDLER_PRIORITY = 30000;
inline constexpr Int32 GENERIC_HANDLER_PRIORITY = 20000;

} // namespace tarvo
