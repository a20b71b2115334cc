// Factories: objects that implement "tarvo.FactoryInterface#1" and create
// through the delegate they hand out.
#pragma once

#include "tarvo/coreclienttables.h"
#include "tarvo/delegatebase.h"

namespace tarvo
{

class FactoryObject;

// The value a cached factory keeps for one argument dictionary: one word and
// the function that ends it (none for a word that needs no ending).
struct CachedFactoryValue
{
	using Handler = void (*)(UInt value);

	Handler _handler;
	UInt _value;
};

// Makes the value for a key the cache of a cached factory lacks: out, the
// factory object, the key reference and the factory's cache delegate. It may
// run on several threads for one key; the cache keeps one value and ends the
// others through their handlers.
using CachedValueCreator = Result<CachedFactoryValue>& (*)(Result<CachedFactoryValue>& out, void* factory, DataDictionaryRecord* const* key,
	const DelegateBase* cacheDelegate);

// The factory's delegate, or null for a null factory or one that has none.
const DelegateBase* GetFactoryDelegate(const FactoryObject* factory);
// The null-pointer error "Factory is nullptr.", handed to the thread.
[[nodiscard]] ErrorMarker CreateMissingFactoryError();

template <typename RESULT, typename... ARGS>
struct Factory
{
	// The delegate's function: out, the delegate as bound context, the factory, the arguments.
	using Function = Result<RESULT>& (*)(Result<RESULT>& out, const DelegateBase* context, const FactoryObject* factory, ARGS... args);

	static Result<RESULT>& Create(Result<RESULT>& out, const FactoryObject* factory, ARGS... args)
	{
		const DelegateBase* delegate = GetFactoryDelegate(factory);
		if (!delegate || !delegate->_payload[0])
		{
			out = {CreateMissingFactoryError(), RESULT()};
			return out;
		}
		return reinterpret_cast<Function>(delegate->_payload[0])(out, delegate, factory, args...);
	}
};

} // namespace tarvo
