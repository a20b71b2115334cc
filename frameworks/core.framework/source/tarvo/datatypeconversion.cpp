// Conversions into a type: its own copy, similar indirect types, the
// conversion list in insertion order, then the type's parametric type.
#include <new>

#include "tarvo/basearray.h"
#include "tarvo/data.h"
#include "tarvo/entity.h"
#include "tarvo/parametrictype.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"

// Finds and runs the conversion for a source value, and stores the conversions it can find.
// Convert is a chain of early returns: the first rule that applies decides the result, its error
// included, and later rules are not tried. AddConversion fills the array that Convert scans.
// Neither takes a lock, and growing moves the entries and frees the old buffer, so no thread may
// convert into a type while conversions are added to it.
TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

ErrorMarker DataType::Convert(void* destination, const ConstDataPtr& source, Int32 level) const
{
	const DataType* target = Strip();
	const DataType* srcType = source._type;
	if (!srcType)
		return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, "Illegal argument: Condition srcType != nullptr not fulfilled. ");
	// Strip gives null when a wrapper has no underlying type; the wrapper itself is then the
	// target.
	if (!target)
		target = this;
	if (target == srcType || target->Has(VALUEKIND::GENERIC))
		return srcType->_operations.CopyFrom(srcType, destination, source._value, 1);
	if (IndirectElementTypesMatch(target, srcType))
		return target->_operations.CopyFrom(target, destination, source._value, 1);
	const DataTypeConversionArray& conversions = target->_conversions;
	for (Int i = 0; i < conversions._count; ++i)
	{
		DataTypeConversionEntry& entry = conversions._entries[i];
		// Insertion order decides between entries of one source: with levels 0 and 2 added in that
		// order, a request for 1 takes the second, but a request for 0 takes the first.
		if (entry._source == srcType && entry._level >= level)
			return entry._delegate({target, destination}, source);
	}
	if (target->_parametricType)
		return target->_parametricType->ConvertFrom({target, destination}, source, level);
	return CreateFormattedError(TEXTERROR::UNSUPPORTED_ARGUMENT, TARVO_SOURCE_LOCATION, "No known conversion from %s to %s.", GetTypeText(srcType),
		GetTypeText(target));
}

ErrorMarker DataType::AddConversion(const DataType* source, Int32 level, ConversionDelegate&& delegate)
{
	// Owning the delegate from the start means that the early return below destroys it.
	ConversionDelegate taken(std::move(delegate));
	DataTypeConversionArray& conversions = _conversions;
	if (conversions._count == conversions._capacity)
	{
		const Int capacity = GrowArrayCapacity(conversions._capacity, 1, 16);
		auto* entries = static_cast<DataTypeConversionEntry*>(
			systemMethodTable.Alloc(capacity * Int(sizeof(DataTypeConversionEntry)), TARVO_SOURCE_LOCATION));
		if (!entries)
			return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
		for (Int i = 0; i < conversions._count; ++i)
		{
			DataTypeConversionEntry& old = conversions._entries[i];
			new (entries + i) DataTypeConversionEntry{old._source, old._level, std::move(old._delegate)};
			old.~DataTypeConversionEntry();
		}
		if (conversions._capacity > 0)
			systemMethodTable.Free(conversions._entries);
		conversions._entries = entries;
		conversions._capacity = capacity;
	}
	// The slot is raw memory, so the entry is constructed in place, not assigned.
	new (conversions._entries + conversions._count) DataTypeConversionEntry{source, level, std::move(taken)};
	++conversions._count;
	return nullptr;
}

} // namespace tarvo
