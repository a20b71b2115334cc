// The record of a static interface's implementation, with its function slots
// right before it, and its definition in the registering unit.
#pragma once

#include "tarvo/entity.h"
#include "tarvo/interfaceimplementation.h"

namespace tarvo
{

template <typename TABLE, Int COUNT>
struct StaticImplementation
{
	static constexpr Int SLOT_COUNT = COUNT;
	static_assert(sizeof(TABLE) == COUNT * sizeof(MethodSlot));

	TABLE _slots;
	InterfaceImplementation _record;
};

// What the unit says of one implementation besides its slots.
struct StaticImplementationInfo
{
	const char* _id;
	// The interface id without "#1".
	const char* _configurationKey;
	const char* _name;
	UInt32 _flags;
	InterfaceTypeBuilder _typeBuilder;
	DataType* _dataType;
	InterfaceStartFunction _start;
	InterfaceStopFunction _stop;
};

// Defines the filled implementation in `unit`, under the client's method hashes.
template <typename IMPLEMENTATION>
void DefineStaticImplementation(IMPLEMENTATION& implementation, const StaticImplementationInfo& info,
	const UInt (&hashes)[IMPLEMENTATION::SLOT_COUNT], TranslationUnitEntity* unit, const char* sourcePath)
{
	InterfaceImplementation& record = implementation._record;
	record._typeBuilder = info._typeBuilder;
	record._dataType = info._dataType;
	record._configurationKey = info._configurationKey;
	record._implementationName = info._name;
	record._functions = reinterpret_cast<MethodSlot*>(&implementation._slots);
	record._methodHashes = hashes;
	record._slotCount = IMPLEMENTATION::SLOT_COUNT;
	record._start = info._start;
	record._stop = info._stop;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(info._id), unit, sourcePath, info._flags);
}

} // namespace tarvo
